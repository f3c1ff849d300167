#pragma once
// The engine-state poll: every 12 s the application asks the runtime whether it answers. A healthy answer starts
// the periodic side work and reads the extraction status and the engine state, from which it sets the engine
// state, the menu's texts, the dream-health snapshot and the record of a crashed dream. A failed one counts the
// failure, marks the runtime stopped, asks once for an automatic revival and, from the third failure in a row,
// posts the down notice (not within 180 s of a wake, never after an operator stop, at most one in 1800 s).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/jev_state.h"

namespace jev {

using Json = nlohmann::json;

inline constexpr double kEngineStateInterval = 12.0;
inline constexpr double kDownNoticeWakeGrace = 180.0;
inline constexpr double kDownNoticeSpacing = 1800.0;
inline constexpr int kDownNoticeFailures = 3;

// What one extraction-status answer says for the menu. `answer` null: the request failed (the defaults).
struct ExtractionReading {
    bool extracting = false;
    bool notCatchUp = true;
    std::optional<std::string> generatingText;
    std::optional<std::string> snagText;
};
ExtractionReading readExtraction(const Json* answer);

// What a healthy tick makes of its two answers: the next engine state and the menu's texts.
struct EngineStateInput {
    ExtractionReading extraction;
    // The engine-state answer; none when the request failed.
    const Json* state = nullptr;
    std::string name;              // the display name
    bool busy = false;             // the shell is busy (a start, a revival, an install)
    bool setupBusy = false;        // the set-up wizard has a busy line
};
struct EngineStateReading {
    JevState next = JevState::healthy;
    bool dreaming = false;
    std::optional<std::string> dreamingText;
    std::optional<std::string> importingText;
    std::optional<std::string> importFailedText;
    bool operator==(const EngineStateReading&) const = default;
};
EngineStateReading readEngineState(const EngineStateInput& in);

// The engine state's "dream_health" object as the menu reads it; none when `health` is null or not an object.
std::optional<DreamHealth> dreamHealthOf(const Json* health);

// What a failed tick does, given the state before it and the outage so far.
struct FailedTickInput {
    JevState before = JevState::unknown;
    bool busy = false;
    int failsBefore = 0;
    bool armedBefore = false;
    // The machine woke less than 180 s ago.
    bool justWoke = false;
};
struct FailedTickDecision {
    JevState next = JevState::stopped;
    int fails = 0;
    // Ask once for an automatic revival (the tick that first sees a running runtime down).
    bool askRevival = false;
    // Post the down notice now (subject to the operator stop and the 1800 s spacing).
    bool postNotice = false;
    // A down notice is still owed after this tick.
    bool armedAfter = false;
    bool operator==(const FailedTickDecision&) const = default;
};
FailedTickDecision decideFailedTick(const FailedTickInput& in);

// Whether a due down notice goes out: never after an operator stop, at most one in 1800 s.
bool downNoticeAllowed(bool operatorStopped, const std::optional<std::chrono::system_clock::time_point>& lastPosted,
                       std::chrono::system_clock::time_point now);

// The down notice. The runtime runs on this computer either as its own service or, in Docker mode, needing the
// Docker engine, which the operator may have stopped: the body says what can be done in that mode.
struct DownNotice {
    std::string title;
    std::string body;
    bool operator==(const DownNotice&) const = default;
};
DownNotice downNotice(const std::string& name, bool dockerMode);

// "dream cycle crashed: <first cause type that is 1 to 80 characters of [A-Za-z_][A-Za-z0-9_.]*>", else
// "dream cycle crashed".
namespace JevCrashWords {
std::string dreamDetail(const std::optional<std::vector<std::string>>& causeTypes);
}  // namespace JevCrashWords

// The extra fields a crash record keeps from the engine's dream-failure object, each only with its expected type:
// "stack_version", "dream" {phase, resumed, step, phase_ms, cycle_ms}, "cause_types", "frames" (entries with a
// file, func and line, reduced to them), "frames_elsewhere", "sql", "sql_params", "corpus" {memories,
// memories_embedded, memory_edges}. Keys of another type, and empty objects, are left out.
Json crashRecordFields(const Json& failure);

}  // namespace jev
