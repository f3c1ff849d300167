#pragma once
// What the model providers ask of the services around them: ModelsHost for the model step and the check,
// PriceEstimateHost for the price estimate of the first reading. The wiring implements both over the
// application's services; tests fake them in a few lines. Main thread unless a method says otherwise.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/setup_api.h"

namespace jev {

class ApiClient;
class Defaults;
class PageAnswer;

// The history sources and tools chosen in set-up.
struct SetupChoices {
    std::set<std::string> imports, surfaces;
    bool operator==(const SetupChoices&) const = default;
};

class ModelsHost {
public:
    virtual ~ModelsHost() = default;

    // The runtime's local API and the page of the main window.
    virtual ApiClient& api() = 0;
    virtual PageAnswer& page() = 0;
    virtual Defaults& defaults() = 0;
    virtual bool mainWindowExists() = 0;

    // The set-up wizard: the page on screen, the use-with page's own redraw, the model page, the install
    // trigger, the model save and the choice panel the operator last picked.
    virtual std::string currentSetupPage() = 0;
    virtual void pushUseWithState() = 0;
    virtual void loadApiKeyPage(const std::string& message, bool welcomeBack) = 0;
    virtual void startJev() = 0;
    virtual void submitChosenModel() = 0;
    virtual std::string rememberedModelChoice() = 0;
    virtual void noteModelChoice(const std::string& choice) = 0;
    // The ready page (in its first-reading form when asked), and the status line of the menu.
    virtual void loadReadyPage(bool firstDream) = 0;
    virtual void setStatus(const std::string& text) = 0;
    virtual void rebuildMenu() = 0;
    // Whether a free place on the hosted model's waitlist has opened (not forced: at most as often as that
    // check allows).
    virtual void checkWaitlistPlace(bool force) = 0;
    // The cause word of the first reading's stop ("" when none is known).
    virtual std::string readingFailureCause() = 0;

    // The application core: the assistant's name, the account address (typed in set-up, else the runtime's
    // .env), a .env value, whether a token is saved and set-up finished, and the state file.
    virtual std::string assistantName() = 0;
    virtual std::string accountEmail() = 0;
    virtual std::optional<std::string> envValue(const std::string& key) = 0;
    virtual bool tokenSaved() = 0;
    virtual bool onboardingComplete() = 0;
    virtual void updateStateFile(const nlohmann::json& updates) = 0;
    // The state file's place in the deploy folder; none while the deploy folder is not known.
    virtual std::optional<std::filesystem::path> stateFilePath() = 0;

    // A backup waits to be restored.
    virtual bool restorePending() = 0;
    // Local only, and the set-up facts report.
    virtual bool localOnlyIsOn() = 0;
    virtual void reportSetupFact() = 0;
    // Restarts the operator's Ollama server; `done` runs on the main thread when that is carried out.
    virtual void restartOllama(std::function<void()> done) = 0;
    // Runs `fn` on the main thread after this many seconds; the wall time as the scheduler sees it.
    virtual void after(double seconds, std::function<void()> fn) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;

    // The set-up wizard: makes an address the runtime's account address; the history sources and tools chosen
    // in set-up, read and taken back (a reopened hosted-key wait brings them).
    virtual void adoptAccountEmail(const std::string& email) = 0;
    virtual SetupChoices setupChoices() = 0;
    virtual void keepSetupChoices(SetupChoices choices) = 0;
    // Makes sure the installed runtime runs (starting its stopped services); `then` runs on the main thread when it
    // answers, or at once when no runtime is installed (its Boolean says whether it is up).
    virtual void ensureRuntimeForSetup(std::function<void(bool)> then) = 0;
};

class PriceEstimateHost {
public:
    virtual ~PriceEstimateHost() = default;
    virtual std::string currentSetupPage() = 0;
    virtual bool tokenSaved() = 0;
    // The ticked history sources, and an export import that is under way (its run id and expected total).
    virtual std::vector<EstimateRow> tickedSourcesForEstimate() = 0;
    virtual std::optional<std::string> pendingWebChatImportRunID() = 0;
    virtual std::int64_t pendingWebChatImportTotal() = 0;
    virtual std::filesystem::path operatorHome() = 0;
    // Any thread: the bytes a source's history holds.
    virtual std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                             const std::filesystem::path& home) = 0;
    virtual void pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line,
                                   const nlohmann::json& facts) = 0;
};

}  // namespace jev
