#pragma once
// Reading install.sh's streamed output as progress: line splitting across pipe reads, the marker lines the
// runtime's scripts print (JEV_STAGE, JEV_PROGRESS, JEV_NOTE), the phrase fallback for scripts that print no
// markers, the texts of the five-step stepper and the progress state the
// installing and updating pages are given. Pure functions, callable from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

namespace UpdateProgress {

struct Step {
    std::string title;
    std::string detail;
};
extern const std::array<Step, 5> steps;
extern const std::array<const char*, 5> stageSlugs;

// The text received after the last line feed; feed() returns the complete lines, without their line feeds.
struct LineBuffer {
    std::string partial;
    std::vector<std::string> feed(std::string_view chunk);
};

struct Event {
    enum class Kind { stage, note, part };
    Kind kind = Kind::stage;
    int stage = 0;          // stage: 0-4
    std::string text;       // note: non-empty; part: the part's name
    std::int64_t done = 0;  // part
    std::int64_t total = 0;
    bool operator==(const Event&) const = default;
};

// One line of output to an event, or none (the marker grammar).
std::optional<Event> event(std::string_view line);

int stepperPercent(int current);

// The whole progress state of the installing or updating page, as the page's progress function takes it.
struct InstallProgressView {
    std::string step;          // "Step n of 5"
    int index = 0;             // the current step, which also marks the stepper's rows
    std::string stage;         // the current step's marker name
    std::int64_t elapsed = 0;  // whole seconds since the run began
    std::string note;
    std::string detail;
    int percent = 0;
    bool operator==(const InstallProgressView&) const = default;
};
InstallProgressView installProgressView(int current, const std::string& note, const std::string& detail,
                                        double elapsedSeconds);

}  // namespace UpdateProgress

namespace UpdatePolicy {

struct StageMarker {
    int stage;
    std::vector<std::string> phrases;  // lower case
};
// The table is never destroyed: install output is read on a script's own thread, which may still be running
// while the process exits.
const std::vector<StageMarker>& stageMarkers();

// The highest stage whose phrases occur in the lower-cased chunk, or none.
std::optional<int> installStage(std::string_view output);

}  // namespace UpdatePolicy

}  // namespace jev
