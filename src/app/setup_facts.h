#pragma once
// Facts about a first set-up that the set-up report carries. Shared by every thread that learns one, so each
// read and write takes the one lock, and nothing is called while it is held.
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace jev {

namespace SetupReportFacts {

// Where a first set-up stopped: `at` a stop place (stoppedAt), `kind` what stopped it ("quit" when the operator
// quit).
struct Stop {
    std::string at;
    std::string kind;
    bool operator==(const Stop&) const = default;
};

// The install's stages by index.
inline constexpr std::array<const char*, 5> installStages = {"runtime", "database", "api", "engine", "wake"};

// The places a stop may be reported at, and the kinds it may be reported as.
inline constexpr std::array<const char*, 9> stoppedAt = {"check",  "unpack", "runtime",      "database",   "api",
                                                         "engine", "wake",   "first-answer", "first-steps"};
inline constexpr std::array<const char*, 17> stopKinds = {
    "download-offline", "download-stalled", "download-blocked", "download-failed", "download-damaged", "no-space",
    "wrong-mac",        "in-the-way",       "memory-store",     "app-incomplete",  "setup-stopped",    "unpack-failed",
    "no-answer",        "jev-quiet",        "setup-not-saved",  "quit",            "other"};

// The report funnel, in order: a later step is further.
inline constexpr std::array<const char*, 9> funnel = {"welcome",      "about-you",  "restoring-a-backup",
                                                      "getting-ready", "use-jev-with", "your-model",
                                                      "recovery-key", "getting-to-know-you", "hello"};

// The set-up pages whose visits the report records.
inline constexpr std::array<const char*, 23> setupPages = {
    "welcome",  "intro",    "introduce",         "soul",   "restore-preview", "restore-account",
    "restore-password",     "getting-ready",     "installing", "use-with",    "use-with-restored",
    "detecting", "connect", "areas",             "surfaces", "telegram",      "api-key",
    "surface-failures",     "recovery-key",      "birth-conversation",        "indexing",
    "ready",    "restored"};

// The steps whose pages are reported one by one.
inline constexpr std::array<const char*, 2> pageStepsReported = {"use-jev-with", "your-model"};

// The funnel step of a set-up page id; none for pages outside the funnel.
std::optional<std::string> step(std::string_view forPage);
// The further of two steps in funnel order; a text that is not a step counts as absent.
std::optional<std::string> furthest(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The position of a step in the funnel; none for any other text.
std::optional<std::size_t> funnelIndex(std::string_view step);

}  // namespace SetupReportFacts

// The facts themselves.
struct SetupFactsHeld {
    std::optional<std::string> step;           // furthest funnel step reached
    std::optional<SetupReportFacts::Stop> stop;  // where and how the first set-up last stopped
    bool healthRead = false;
    bool reportQueued = false;                 // a set-up report is queued and not yet sent
    std::optional<int> toolsFound;
    bool toolsContinued = false;
    std::optional<std::string> page;           // last set-up page noted
    std::set<std::string> pagesReported;
    std::optional<std::string> modelCheck;
    std::set<std::string> checksReported;
    bool operator==(const SetupFactsHeld&) const = default;
};

// Notes a visit of a set-up page in the facts: the page, its step (kept when further), the pages reported one by
// one, and a stop forgotten once set-up is past getting ready. Answers whether a report is owed.
bool notePageVisit(SetupFactsHeld& held, const std::string& page);

class SetupFactsState {
public:
    // A copy of the facts.
    SetupFactsHeld held() const;
    // Changes the facts under the lock; `change` must call nothing outside the record. Answers what it answers.
    bool change(const std::function<bool(SetupFactsHeld&)>& change);

    std::optional<SetupReportFacts::Stop> stop() const;
    // Records the stop fact unless one is held already (the first stop is the one that counts). Answers
    // whether it was recorded.
    bool recordStopIfNone(const SetupReportFacts::Stop& stop);
    // Forgets every fact (a set-up that starts again).
    void clear();

private:
    mutable std::mutex lock_;
    SetupFactsHeld held_;
};

// The process's one record.
SetupFactsState& setupFacts();

// Asks for one set-up report: with the current terms accepted and none queued yet, marks one queued and runs
// `send` later on the main thread, after clearing the mark; calls made before it runs give that one report.
void queueSetupReport(SetupFactsState& facts, bool termsAccepted, std::function<void()> send);

}  // namespace jev
