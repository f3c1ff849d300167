#pragma once
// Services of the model providers and the hosted model key, with the model choice other subsystems read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/owned_state.h"
#include "app/features/provider_policy.h"

namespace jev {

// The model choice, owned by the models service: others read it through choice() and are told of each change
// through onChoiceChanged; they change it only through the service's methods.
struct ModelChoice {
    std::string provider = "jev";
    // The provider's key is a secret: it is never logged or shown.
    std::string providerKey;
    std::string providerBaseURL;
    std::string chosenModel;
    double modelCheckSeconds = 0;
    std::string activeModelProbeID;
    // The models the provider listed for the model step, whether its key passed a check, the last model check
    // that passed (it holds the key: never logged), and whether the step repairs a model that failed after
    // set-up.
    std::vector<std::string> availableModels;
    bool providerKeyVerified = false;
    std::optional<ModelProbeIdentity> verifiedModelProbe;
    bool modelRecoveryMode = false;
    // The key kept in memory after the model was saved, for a later model repair (a secret: never logged).
    std::string keyForModelRecovery;
    // The runtime's model-connector state as last read ("none": no usable model; "ok", "allowance", "failing",
    // ...); none until the first read.
    std::optional<std::string> modelState;

    bool operator==(const ModelChoice&) const = default;
};

// For test failures and debugging: every member but the key, whose presence alone is shown.
std::ostream& operator<<(std::ostream& out, const ModelChoice& choice);

// Where the hosted-model key flow stands, for the model step and the Settings page alike. Owned by the models
// service: others read it through jevKeyWait() and change it only through the service's methods.
class JevKeyWait {
public:
    std::optional<std::string> nonce;  // the nonce of the e-mail link that is out; none when no link is out
    std::string code;                  // the short code shown beside the link ("" when the service gave none)
    std::string email;                 // the address the link goes to
    // When the service confirmed the current link, or the stored sending time after a reopening.
    std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now();
    // The current wait's number: raised by every new link request, resume, cancel and free-credit claim; work
    // begun under an older number is dropped.
    std::int64_t generation = 0;
    bool sending = false;          // a link request (or a free-credit claim) is under way
    std::string lastMessage;       // the last sentence shown about the hosted key
    std::string lastReason;        // the reason code of the last refusal
    bool runtimeStarting = false;  // set-up is starting the stopped services on the way to a hosted-key step
    bool fromSettings = false;     // the current hosted-key action came from the Settings page
    std::string boundEmail;        // the address this computer is linked to
    bool checking = false;         // a check of the hosted key is under way
    std::string checkFailure;      // the sentence of the last failed check

    bool operator==(const JevKeyWait&) const = default;
};

// The hosted model's part of the model step, as the page draws it. Plain texts.
struct HostedModelView {
    bool selected = false;       // the hosted model is the chosen provider
    bool keyHeld = false;        // ... and its key is given
    bool consented = false;      // the operator agreed to where sponsored credit sends text
    std::string adminEmail;      // where the key's e-mail link goes
    std::string runtimeStarting; // the sentence while the runtime starts, "" when it does not
    std::string keyWaiting;      // the address an e-mail link was sent to, "" when none is awaited
    // The hosted panel's own state: the state word it opens with ("own", "ready", "checking", "unchecked",
    // "waiting", "sending", "idle"), the address this computer is linked to, the last refusal's reason and
    // sentence, where a link goes, the short code while a link is out, and why free credit is not offered.
    std::string modelState;
    std::string boundEmail;
    std::string keyReason;
    std::string keyError;
    std::string sendTo;
    std::string code;
    std::string freeOffer;
    bool operator==(const HostedModelView&) const = default;
};

// The body of the runtime's default model connector for a choice: the provider as stored ("jev" when blank),
// the trimmed model or the provider's starting model, the trimmed key when there is one, and the trimmed base
// address only for the providers that are reached at one ("custom", "ollama", "lmstudio", and "jev" except in a
// recovery save, which never sends the hosted model's address).
nlohmann::json connectorPayload(const ModelChoice& choice, bool recoverySave);

class ModelsApi {
public:
    virtual ~ModelsApi() = default;

    // ---- The model choice (main thread) ----
    const ModelChoice& choice() const { return choice_.value(); }
    using ChoiceObserver = OwnedState<ModelChoice>::Observer;
    std::size_t onChoiceChanged(ChoiceObserver fn) { return choice_.observe(std::move(fn)); }
    void removeChoiceObserver(std::size_t id) { choice_.remove(id); }

    // The provider with its key, base URL and model (the model step's answer, or the seeded one).
    void chooseProvider(const std::string& provider, const std::string& key, const std::string& baseURL,
                        const std::string& model);
    // Takes back what the state file holds (launch): the provider when it names one, the model check's
    // duration when it is positive.
    void restoreSavedValues(const std::optional<std::string>& provider, std::optional<double> modelCheckSeconds);
    // The model probe now running.
    void noteActiveModelProbe(const std::string& probeID);
    // The models the provider listed.
    void noteAvailableModels(std::vector<std::string> models);
    // A new listing starts under a new probe id: no key check and no model check counts any more, and answers
    // of older checks are recognised as stale by their probe id.
    void startModelListing(const std::string& probeID);

    // This machine's device id (state file, else user defaults, else a new UUID stored in both).
    virtual std::string jevDeviceID() = 0;
    // Asks the runtime for the connector state and applies it (menu line, free-place check).
    virtual void refreshModelState() = 0;
    // A connector state was read: a connected model ("ok", "allowance") takes this computer off the free hosted
    // model's waitlist and starts the reading that set-up left waiting for a model.
    virtual void modelStateChangedForWaitlist(const std::string& state) { (void)state; }
    // After a restore: saves the chosen model's connector again, then calls `then` (main thread) whatever the
    // outcome; a saved key no longer stays in memory, a failure is logged and the restore goes on.
    virtual void reapplyChosenModel(std::function<void()> then) {
        if (then) then();
    }
    // Tells the page where the hosted-key flow stands. Any thread: always posted to the main thread, so that a
    // push asked for in the middle of some work reaches the page after it. The use-with page redraws its own
    // state; the model page, or any page while the action came from Settings, hears window.jevKeyState.
    virtual void pushJevKeyState(const std::string& state, const std::string& message, const std::string& email,
                                 const std::string& reason) = 0;

    // ---- The model step of set-up and the model card, as pages reach them. Each operation answers the page
    // itself; the defaults do nothing until the model work replaces them. ----
    virtual void discoverOnboardingModels(const std::string& provider, const std::string& key,
                                          const std::string& baseUrl) {
        (void)provider, (void)key, (void)baseUrl;
    }
    virtual void priceImportForModelStep(const nlohmann::json& body) { (void)body; }
    virtual void restartOllamaAndReprobe() {}
    virtual void findLocalModelServers() {}
    virtual void probeModelHealth(const std::string& provider, const std::string& key, const std::string& baseUrl,
                                  const std::string& model) {
        (void)provider, (void)key, (void)baseUrl, (void)model;
    }
    // The three ways of finishing the model step.
    virtual void applyModelRecovery() {}
    virtual void modelStepSubmitted() {}
    virtual void verifyKeyThenProceed(const std::string& provider, const std::string& key, const std::string& baseUrl,
                                      const std::string& model) {
        (void)provider, (void)key, (void)baseUrl, (void)model;
    }
    // Snoozes the model card for three days.
    virtual void modelCardDismissed() {}
    // The refusal reason of the last free-credit answer of the product's web service; empty while the offer is
    // open or before any answer.
    virtual std::string freeCreditOffer() const { return {}; }
    // The product's web service said a free place is ready for this computer (the waitlist record says so).
    virtual bool freePlaceReady() const { return false; }
    // The hosted-model key's page messages; the bridge offers it every name nobody else handled.
    virtual void handleJevKeyBridge(const std::string& action, const nlohmann::json& body) { (void)action, (void)body; }
    // On reopening set-up: true when a hosted-model key wait took over (a collected key was saved, or a pending
    // e-mail link is waited for again with the model page shown); false when nothing was pending.
    virtual bool resumeJevKeyWait() { return false; }
    // Checks a collected hosted key before it is saved. Until that check is built, nothing is passed on: the key
    // stays chosen and unchecked, and the log says so.
    virtual void checkSponsoredKey();
    // Free credit of the product's web service: the offer asked for, the waitlist joined, the credit claimed with
    // the install token. Until they are built, each is named in the log and does nothing.
    virtual void askFreeCreditOffer();
    virtual void joinFreeWaitlist();
    virtual void takeFreeCredit();

    // ---- What the model step of set-up asks of the model providers ----
    const JevKeyWait& jevKeyWait() const { return keyWait_.value(); }
    using KeyWaitObserver = OwnedState<JevKeyWait>::Observer;
    std::size_t onJevKeyWaitChanged(KeyWaitObserver fn) { return keyWait_.observe(std::move(fn)); }
    // The hosted-key flows and the set-up wizard's runtime check change the record through this (main thread).
    void changeJevKeyWait(const std::function<void(JevKeyWait&)>& change) { keyWait_.change(change); }
    // Back to the hosted model: provider "jev", model "jev-chat", no key, base address or kept key, no passed
    // check.
    void useHostedModel();
    // After the chosen model was saved: the key is kept in memory only for a model repair (nothing for the
    // hosted model) and the entered key is emptied.
    void keepKeyAfterSave();
    // First light woke the assistant: the key kept for a model repair is dropped.
    void forgetKeyForModelRecovery();
    // The model page opens to replace a model that failed the reading: recovery mode on, and the key kept for it
    // back in the key field when that is empty.
    void enterModelRecovery();
    // The connector state the runtime answered.
    void noteModelState(const std::string& state);
    // The sentence the model page shows when the operator comes to change a model that failed the reading ("":
    // none). The advice of the reading's failure cause is not built yet: by default there is none.
    virtual std::string changeModelAdvice() { return ""; }
    // A model check passed for exactly this identity, taking this long.
    void noteModelProbePassed(const ModelProbeIdentity& identity, double seconds);
    // The hosted model's part of the model step.
    virtual HostedModelView jevsModelView() { return {}; }
    // The choice panel the model step opens on: "local", "own", "sponsored" or "waitlist".
    virtual std::string modelChoiceOnPage() { return "own"; }
    // Leaving the model step must still install the runtime (a restore waits and no runtime is installed).
    virtual bool modelStepInstalls() { return false; }
    // About how long the first reading will take, from a check's duration (0: not measured).
    virtual std::string firstLightPhrase(double checkSeconds) { (void)checkSeconds; return ""; }
    // The body of the runtime's default connector for the current choice.
    virtual nlohmann::json chosenConnectorPayload();

protected:
    // The service's own changes of its choice.
    void changeChoice(const std::function<void(ModelChoice&)>& change) { choice_.change(change); }

private:
    OwnedState<ModelChoice> choice_;
    OwnedState<JevKeyWait> keyWait_;
};

}  // namespace jev
