#pragma once
// Facts about a first set-up that the set-up report carries. Shared by every thread that learns one, so each
// read and write takes the one lock.
#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace jev {

namespace SetupReportFacts {

// Where a first set-up stopped: `at` a stage ("unpack", or one of installStages), `kind` what stopped it
// ("quit" when the operator quit).
struct Stop {
    std::string at;
    std::string kind;
    bool operator==(const Stop&) const = default;
};

// The install's stages by index.
inline constexpr std::array<const char*, 5> installStages = {"runtime", "database", "api", "engine", "wake"};

}  // namespace SetupReportFacts

class SetupFactsState {
public:
    std::optional<SetupReportFacts::Stop> stop() const;
    // Records the stop fact unless one is held already (the first stop is the one that counts). Answers
    // whether it was recorded.
    bool recordStopIfNone(const SetupReportFacts::Stop& stop);
    // Forgets every fact (a set-up that starts again).
    void clear();

private:
    mutable std::mutex lock_;
    std::optional<SetupReportFacts::Stop> stop_;
};

// The process's one record.
SetupFactsState& setupFacts();

}  // namespace jev
