#pragma once
#include <cstdint>
#include <optional>

namespace jev {

// The engine's state as the application last saw it.
enum class JevState { starting, importing, dreaming, stopped, healthy, unknown };

// The runtime's dream-health record as the application reads it: "consecutive_failures" when an integer and
// "last_completed_age_days" when a number.
struct DreamHealth {
    std::optional<std::int64_t> consecutiveFailures;
    std::optional<double> lastCompletedAgeDays;
    bool operator==(const DreamHealth&) const = default;
};

const char* jevStateName(JevState state);

}  // namespace jev
