#pragma once
// The model check's pure decisions: the local server's addresses, the reports of each step, the work probe's
// request and its verdicts, and which set-up fact a report records.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// One report of a model check to the model step: the sentence, whether the page offers an Ollama restart,
// whether the check passed, whether this is its final word, and the kind of a failed verdict (recorded in the
// set-up facts, never sent to the page).
struct ModelHealthReport {
    std::string text;
    bool offerRestart = false;
    bool pass = false;
    bool settled = false;
    std::optional<std::string> kind;
    bool operator==(const ModelHealthReport&) const = default;
};

namespace ModelCheckRules {

// The nineteen kinds a set-up fact may hold.
bool isKnownKind(const std::string& kind);
// The kind a report records: "checking" while unsettled, "passed" for a pass, else its kind ("other" when it has
// none or an unknown one).
std::string recordedKind(const ModelHealthReport& report);
// Seconds to the nearest whole number, halves away from zero.
std::int64_t roundedSeconds(double seconds);

// A keyless provider's server, as the check reaches it.
struct LocalAddress {
    std::string base;             // normalised: defaults filled, Docker's gateway name and "localhost" to 127.0.0.1
    bool isOllama = false;        // provider exactly "ollama"
    bool onLoopback = false;      // the base holds "127.0.0.1"
    std::string reachabilityURL;  // Ollama: base without "/v1" + "/api/tags"; others: base + "models"
    std::string chatURL;          // base + "chat/completions"
    bool operator==(const LocalAddress&) const = default;
};
LocalAddress localAddress(const std::string& provider, const std::string& baseUrl);
// `base` + "/" + `path`, without doubling a trailing "/".
std::string appendPath(const std::string& base, const std::string& path);

// The verdicts and progress texts.
ModelHealthReport hostedPassed();
ModelHealthReport incomplete();
ModelHealthReport localOnlyHosted();
ModelHealthReport localOnlyAddress();
ModelHealthReport noServer(bool isOllama);
ModelHealthReport stuck(bool offerRestart);
ModelHealthReport refused(long status);

// What follows the first timed generation.
struct AfterGeneration {
    enum class Next { verdict, work, warm } next = Next::verdict;
    ModelHealthReport report;  // the verdict, or the checking text before the work probe
    std::string latency;       // the work probe's opening phrase
    std::int64_t loadSeconds = 0;  // for the warm probe
};
AfterGeneration afterGeneration(bool transferFailed, long status, double elapsed, bool offerRestart);
// What follows the warm repeat: always the work probe, with its checking text and latency.
AfterGeneration afterWarm(std::int64_t loadSeconds, bool good, double warm);

// The work probe's request body: the fixed extraction prompt, `model` and the token budget.
inline constexpr int kFirstBudget = 2000;
const std::string& extractionPrompt();
nlohmann::json extractionRequest(const std::string& model, int budget);

struct WorkVerdict {
    enum class Next { pass, retry, verdict } next = Next::verdict;
    ModelHealthReport report;  // the verdict, or the still-thinking text before the retry
};
WorkVerdict judgeWork(bool transferFailed, long status, const std::optional<std::string>& body, int budget,
                      const std::string& model);
// The passed verdict of the work probe.
ModelHealthReport workPassed(const std::string& latency);

}  // namespace ModelCheckRules

}  // namespace jev
