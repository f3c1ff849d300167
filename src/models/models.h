#pragma once
// The model providers' service: the thin face of ModelsApi over its parts (the model check, the import estimate)
// with the model step's own answers (the hosted model's part of the page, the step's exit, the connector state)
// and the one channel through which every model-check step reaches the page (pushModelHealth).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/features/models_api.h"
#include "models/jev_key_link.h"
#include "models/jev_key_flow.h"
#include "models/model_check.h"
#include "models/provider_endpoints.h"
#include "models/provider_http.h"
#include "platform/life_token.h"

namespace jev {

class PriceEstimate;
class PriceEstimateHost;
class ModelsHost;
class HostedKeyHost;

// What a Models service is built with: the providers' addresses, the check's timeouts, the clock the check
// times with and the resolver of Local only (tests give their own).
struct ModelsSettings {
    ProviderAddresses addresses = providerAddressesFromEnvironment();
    ModelCheckTimeouts timeouts;
    double keyCheckTimeout = ProviderKeyCheck::kTimeoutSeconds;
    MonotonicClock clock = steadyClock();
    HostResolver resolver = systemResolver();
    // The local model servers the model step looks for, by name, with their model-list addresses.
    std::vector<std::pair<std::string, std::string>> localServers = {
        {"ollama", "http://127.0.0.1:11434/v1/models"}, {"lmstudio", "http://127.0.0.1:1234/v1/models"}};
    // The hosted-key web service's base address (JEV_KEY_SITE_URL, else the built-in one).
    std::string keySiteBase = defaultKeySiteBase();
    static std::string defaultKeySiteBase();
};

class Models final : public ModelsApi, private ModelCheckHost, private JevKeyLinkHost {
public:
    Models(std::unique_ptr<ModelsHost> host, std::unique_ptr<PriceEstimateHost> estimateHost,
           std::unique_ptr<HostedKeyHost> keyHost, ModelsSettings settings = {});
    ~Models() override;

    std::string jevDeviceID() override;
    void refreshModelState() override;
    void modelStateChangedForWaitlist(const std::string& state) override;
    void applyModelRecovery() override;
    void reapplyChosenModel(std::function<void()> then) override;
    void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                         const std::string& reason) override;
    HostedModelView jevsModelView() override;
    std::string modelChoiceOnPage() override;
    bool modelStepInstalls() override;
    std::string firstLightPhrase(double checkSeconds) override;
    void modelStepSubmitted() override;
    void verifyKeyThenProceed(const std::string& provider, const std::string& key, const std::string& baseUrl,
                              const std::string& model) override;
    void priceImportForModelStep(const nlohmann::json& body) override;
    void probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                          const std::string& model) override;
    std::string changeModelAdvice() override;

    // The model list of the model step: one request to the provider; what it learns reaches the page later
    // through pushOnboardingModels.
    void discoverOnboardingModels(const std::string& provider, const std::string& key,
                                  const std::string& baseUrl) override;
    // Delivers a list and its status sentence to the page, always later on the main thread.
    void pushOnboardingModels(std::vector<std::string> models, std::string status);
    // Asks an Ollama server which of the models think and which only embed; `done` hears both sets on the main
    // thread, at most once.
    void loadThinkingCapabilities(const std::string& baseUrl, const std::vector<std::string>& models,
                                  std::function<void(std::set<std::string>, std::set<std::string>)> done);
    const std::set<std::string>& thinkingModels() const { return thinkingModels_; }
    const std::set<std::string>& embeddingOnlyModels() const { return embeddingOnlyModels_; }

    // Which local model servers answer, and with how many models: window.jevLocalFound on the model step.
    void findLocalModelServers() override;
    // After a check of Ollama found it stuck: restarts the server and repeats that check.
    void restartOllamaAndReprobe() override;

    // The operator's consent to the hosted model, agreed (the current version) or withdrawn.
    void recordJevModelConsent(bool agreed);
    // Whether the product's web service links this computer to a sign-up address; the answer reaches
    // thisMacIsLinked.
    void askWhetherThisMacIsLinked();
    void thisMacIsLinked(const std::string& email);
    // The hosted key's eight page messages, from the model step and the runtime's Settings page; other names are
    // ignored.
    void handleJevKeyBridge(const std::string& action, const nlohmann::json& body) override;
    // Settings: the runtime is asked to go back to the hosted model with the key it holds; `otherwise` runs when
    // it cannot. Ignored while a request is under way.
    void useHeldJevKey(std::function<void()> otherwise);
    // Settings asks where the hosted key stands: a collected key is taken and saved, a pending link of this
    // computer is waited for again, else the page hears "idle".
    void reportJevKeyStatusToSettings();
    // Settings: the collected key is recorded and saved as the runtime's connector ("saved"), or kept for another
    // try ("held").
    void saveJevKeyFromSettings();

    // The hosted key by e-mail link (the part JevKeyLink).
    void startJevKey(const std::string& email) { link_.startJevKey(email); }
    void pollJevKeyClaim(std::int64_t generation) { link_.pollJevKeyClaim(generation); }
    void adoptJevKey(const std::string& key, const std::string& baseURL) { link_.adoptJevKey(key, baseURL); }
    void rememberClaimedJevKey(bool force) { link_.rememberClaimedJevKey(force); }
    bool resumeJevKeyWait() override { return link_.resumeJevKeyWait(); }

    // ---- A collected hosted key's check ----
    // Asks the hosted model one question with the chosen provider, key, base address and model; the outcome is
    // handled on the main thread (sponsoredKeyChecked).
    void checkSponsoredKey() override;
    // An outcome: dropped when the provider or key changed meanwhile; a pass verifies the choice and goes on
    // (sponsoredKeyAnswered); a failure is worded for the page.
    void sponsoredKeyChecked(const ModelProbeIdentity& identity, bool passed, long status,
                             std::optional<std::string> body, bool offline);
    // After a pass: Settings saves the key; the use-with page redraws; else set-up goes on to its next step.
    void sponsoredKeyAnswered();
    // Set-up's next step after a pass; a hidden main window comes forward once the next page has drawn, or after
    // 4 s.
    void comeForwardOnTheNextStep();

    // ---- Free credit and the waitlist (the install token: the user default jevInstallToken) ----
    // Claims free credit, with the consent given; one claim at a time.
    void takeFreeCredit() override;
    void freeCreditRefused(const JevKeyFlow::Take& answer);
    // A link that is out is closed: its record dropped and "idle" pushed. The free-credit claim calls it, since
    // its new generation stops that link's poll.
    void closeLinkThatIsOut();
    // Whether free credit is offered; the model step (or Settings) hears window.jevOffer.
    void askFreeCreditOffer() override;
    std::string freeCreditOffer() const override;
    // Joins the waitlist (guarded with the model save), then set-up goes on.
    void joinFreeWaitlist() override;
    void pushWaitlistState(const std::string& state, const std::string& message);
    // Asks whether a free place opened, at most every six hours unless forced.
    void checkWaitlistPlace(bool force);
    void notifyFreePlaceReady();
    bool freePlaceReady() const override;
    // The tray row: the runtime's web settings on the AI models.
    void openFreePlaceSettings();
    // The model card stays hidden for three days.
    void modelCardDismissed() override;

    // Every step of a model check reaches the page through this, later on the main thread and in call order:
    // the set-up fact is noted, and the model step hears {text, offerRestart, pass, settled}.
    void pushModelHealth(const ModelHealthReport& report) override;
    // Records how far the model check got in the set-up facts; a trouble kind new in this set-up asks for one
    // set-up facts report.
    void noteModelCheck(const std::string& kind);
    // The arguments of the most recent check.
    const std::optional<LastModelProbe>& lastModelProbe() const { return lastModelProbe_; }

private:
    // ModelCheckHost
    std::string currentSetupPage() override;
    std::string assistantName() override;
    bool localOnlyIsOn() override;
    void checkStarted(const LastModelProbe& probe, const std::string& probeID) override;
    std::string activeModelProbeID() override;
    void checkPassed(const ModelProbeIdentity& identity, std::optional<double> workSeconds) override;

    // JevKeyLinkHost
    const JevKeyWait& keyWait() override { return jevKeyWait(); }
    void changeKeyWait(const std::function<void(JevKeyWait&)>& change) override { changeJevKeyWait(change); }
    const ModelChoice& modelChoice() override { return choice(); }
    void changeModelChoice(const std::function<void(ModelChoice&)>& change) override { changeChoice(change); }
    void checkCollectedKey() override { checkSponsoredKey(); }
    std::string deviceID() override { return jevDeviceID(); }
    bool runtimeInstalled() override;
    bool restorePending() override;
    std::optional<std::filesystem::path> stateFilePath() override;
    void updateStateFile(const nlohmann::json& updates) override;
    void loadApiKeyPage(const std::string& message, bool welcomeBack) override;
    void adoptAccountEmail(const std::string& email) override;
    SetupChoices setupChoices() override;
    void keepSetupChoices(SetupChoices choices) override;
    void after(double seconds, std::function<void()> fn) override;
    std::chrono::system_clock::time_point now() override;

    bool consented();
    // The model step's "get a key": free credit when an install token is held, else the e-mail link to the address
    // typed (or the account address).
    void startJevKeyFromPage(const std::string& typed);
    void continueAfterSponsoredPass();
    std::string installEmail();
    // One POST to the hosted-key web service: formed (URL and body), allowed (Local only), and the request.
    struct KeySiteCall {
        bool formed = false;
        bool allowed = false;
        bool localOnly = false;
        HttpRequest request;
    };
    KeySiteCall keySiteCall(const std::string& path, const nlohmann::json& body, double timeout, bool withUserAgent);
    // Sends it; `done` hears the status (0 without an answer) and body on the main thread.
    void sendToKeySite(KeySiteCall call, std::function<void(long status, JevKeyFlow::Body body)> done);
    // Asks the runtime to read again with the connector it holds; the answer is not waited for.
    void sendExtractNow();

    std::unique_ptr<ModelsHost> ownHost_;
    std::unique_ptr<PriceEstimateHost> ownEstimateHost_;
    ModelsHost& host_;
    std::unique_ptr<HostedKeyHost> keyHost_;
    std::string freeCreditOffer_;
    ProviderAddresses addresses_;
    double keyCheckTimeout_;
    ProviderHttp http_;
    // The model lists and the product web service's questions: timed by nobody, so on a clock of their own.
    ProviderHttp listsHttp_;
    ModelCheck check_;
    std::unique_ptr<PriceEstimate> estimate_;
    std::optional<LastModelProbe> lastModelProbe_;
    std::vector<std::pair<std::string, std::string>> localServers_;
    std::string keySiteBase_;
    std::set<std::string> thinkingModels_;
    std::set<std::string> embeddingOnlyModels_;
    std::string lastModelBaseUrl_;
    JevKeyLink link_;
    LifeToken life_;
};

}  // namespace jev
