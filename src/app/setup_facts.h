#pragma once
// Facts about a first set-up that the set-up report carries. Shared by every thread that learns one, so each
// read and write takes the one lock, and nothing is called while it is held.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// The model choices, providers and model-check states the report may name.
inline constexpr std::array<const char*, 3> modelChoices = {"sponsored", "own", "local"};
inline constexpr std::array<const char*, 11> modelProviders = {"jev",    "anthropic", "openai",   "google",
                                                               "openrouter", "opencode", "ollama", "lmstudio",
                                                               "custom", "none",      "other"};
inline constexpr std::array<const char*, 19> modelChecks = {
    "unchecked",    "checking",     "passed",      "incomplete",   "local-only",  "no-server", "refused",
    "stuck",        "too-slow",     "thinking-only", "empty-answer", "key-refused", "no-credit", "wrong-model",
    "unreachable",  "request-refused", "unclear",  "silent",       "other"};

// What the tools screen saw: how many tools it found, and whether the operator went on from it.
struct ToolsScreen {
    std::int64_t found = 0;
    bool continued = false;
};
// The model step as the report tells it.
struct ModelStep {
    std::string choice;
    std::string provider;
    bool linkWaiting = false;
    std::string check;
};
// Which fields are written at all (the application writes all six).
struct FieldSwitches {
    bool step = true, stopped = true, toolTalked = true, toolsScreen = true, page = true, modelStep = true;
};

// The report's set-up fields, each written only when present, switched on and within its value list: "step" (a
// funnel step), "stopped" {at, kind} (a stop place and a stop kind), "tool_talked", "tools_screen" {found,
// continued} (found 0 to 40), "page" (a set-up page) and "model_step" {choice, provider, link_waiting, check}.
nlohmann::json fields(const std::optional<std::string>& step, const std::optional<Stop>& stop,
                      std::optional<bool> toolTalked, const std::optional<ToolsScreen>& toolsScreen,
                      const std::optional<std::string>& page, const std::optional<ModelStep>& modelStep,
                      FieldSwitches on = {});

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

// What the report's set-up fields take from the application besides the facts themselves.
struct SetupAppFacts {
    bool onboardingComplete = false;
    // A tool has talked to the runtime (remembered across runs).
    bool toolTalkRemembered = false;
    // The model step's current choice ("" when there is none), the chosen provider, and whether a hosted-key
    // e-mail link is awaited.
    std::string modelChoice;
    std::string provider;
    bool linkWaiting = false;
    // The runtime's model-connector state as last seen; none before the first.
    std::optional<std::string> modelState;
};

// The filtered set-up fields from a copy of the facts (taken under their lock) and the application's state: the
// step ("hello" once set-up is complete), whether a tool talked (absent before the first health reading), the
// tools screen, the page and model step (both absent once set-up is complete; the model step also before the
// model step's place in the funnel), and the stop.
nlohmann::json setupFactFields(const SetupFactsHeld& held, const SetupAppFacts& app);
// The report's "setup" object: "onboarded", "model" (the connector state, when one was seen) and the fields.
nlohmann::json setupReport(const SetupFactsHeld& held, const SetupAppFacts& app);

// Asks for one set-up report: with the current terms accepted and none queued yet, marks one queued and runs
// `send` later on the main thread, after clearing the mark; calls made before it runs give that one report.
void queueSetupReport(SetupFactsState& facts, bool termsAccepted, std::function<void()> send);

}  // namespace jev
