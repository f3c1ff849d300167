#pragma once
// How long each of the five install steps of a runtime update took, kept per runtime mode in
// <support>/update-sky/update-timing.json so that the updating page can say how long a step took on this machine
// before. The clock, the sample it turns into, the file's rules (history of at most 8 per mode, medians) as pure
// functions over values; and the one guarded write both update-sky files go through.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev {

namespace UpdateProgress {

inline constexpr int kTimingProtocol = 2;
inline constexpr std::size_t kSamplesPerMode = 8;

// One recorded run.
struct Sample {
    std::string at;  // ISO 8601 UTC, whole seconds
    std::string kind;
    std::vector<int> stages;  // seconds per step
    int protocolVersion = kTimingProtocol;

    // None when the object does not fit: "at" and "kind" strings, "stages" an array of numbers only (fractions
    // rounded half away from zero). "protocol" when it is an integer, else 1. The number of stages is not tested.
    static std::optional<Sample> fromDictionary(const nlohmann::json& object);
    nlohmann::json dictionary() const;
    bool usable() const { return protocolVersion == kTimingProtocol && stages.size() == 5; }
    bool operator==(const Sample&) const = default;
};

// The stage clock of one update run.
struct StageTiming {
    using TimePoint = std::chrono::system_clock::time_point;
    std::optional<TimePoint> startedAt;
    std::array<double, 5> durations{};
    std::string kind = "upgrade";  // "rerun" or "upgrade"

    // Adds the time since startedAt to the step's duration (index clamped to 0-4; a step entered twice
    // accumulates); the clock then runs on (movingOn) or stops. Nothing while the clock is stopped.
    void closeStage(int index, bool movingOn, TimePoint now = std::chrono::system_clock::now());
    // Each duration rounded half away from zero and raised to at least 1.
    Sample sample(TimePoint now = std::chrono::system_clock::now()) const;
};

// The usable samples of `list` (protocol 2, five stages) followed by `sample`, at most the last 8.
std::vector<Sample> appending(const Sample& sample, const std::vector<Sample>& list);
// Middle value; the mean of the two middle ones (rounded half away from zero) for an even count; 0 when empty.
int median(std::vector<int> values);
// Per stage, the median over the usable samples of `kind` (over all usable ones when none is of that kind),
// raised to at least 1; none without usable samples.
std::optional<std::array<int, 5>> estimate(const std::vector<Sample>& samples, const std::string& kind);

namespace TimingFile {
// The mode's samples in the file's object, those that do not fit skipped.
std::vector<Sample> history(const nlohmann::json& file, const std::string& mode);
// The file's object with the sample recorded for the mode; keys it does not know and the other mode stay.
nlohmann::json recording(const Sample& sample, const std::string& mode, nlohmann::json file);
// {"measured": {mode: estimate} or {}, "kind", "runs": the mode's samples read}.
nlohmann::json pagePayload(const nlohmann::json& file, const std::string& mode, const std::string& kind);
}  // namespace TimingFile

}  // namespace UpdateProgress

// Records the sample under the mode in <support>/update-sky/update-timing.json (a file that is missing or not a
// JSON object starts again from {"measured": {}}); a failure logs "[update-sky] timing write failed: ..." and
// leaves the earlier file as it was.
void writeUpdateTimingPayload(const std::filesystem::path& support, const std::string& mode,
                              const UpdateProgress::Sample& sample);
// The page's timing object for the mode and kind, from the same file (or the same fallback).
nlohmann::json updateTimingPayloadForPage(const std::filesystem::path& support, const std::string& mode,
                                          const std::string& kind);

namespace UpdateSky {
// <support>/update-sky and its two files.
std::filesystem::path folder(const std::filesystem::path& support);
std::filesystem::path timingFile(const std::filesystem::path& support);
std::filesystem::path snapshotFile(const std::filesystem::path& support);
// The file's JSON object; none when it is missing, unreadable or not an object.
std::optional<nlohmann::json> readObject(const std::filesystem::path& file);
// The one write of both files: through the path's link chain to its final destination, which must be a regular
// file or absent and whose parent folder must exist; written atomically, pretty-printed with sorted keys, 0600.
// Throws an exception whose what() says why; an earlier file then stays as it was.
void write(const std::filesystem::path& target, const nlohmann::json& object);
}  // namespace UpdateSky

}  // namespace jev
