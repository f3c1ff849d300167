/*
 * Forwards each call it overrides to a wrapped ModelsHost and returns what that host returns, with
 * no state but the wrapped pointer. A test gives the constructor a host, derives from the class
 * and overrides the calls it wants to see or answer. Such an override can still reach the wrapped
 * host by calling the PassThroughModelsHost version of the method. Calls that the wrapped host
 * makes on itself do not come back through the wrapper, so a derived class sees just what callers
 * ask of the wrapper.
 */
#pragma once
// A models host that hands every call to the product's own host; a test derives from it to watch or change a few.
#include <memory>

#include <nlohmann/json.hpp>

#include "models/models_host.h"

namespace jev::test {

class PassThroughModelsHost : public ModelsHost {
public:
    // Takes sole ownership of the host. The pointer must not be null, because no method tests it
    // before going through it.
    explicit PassThroughModelsHost(std::unique_ptr<ModelsHost> inner) : inner_(std::move(inner)) {}

    ApiClient& api() override { return inner_->api(); }
    PageAnswer& page() override { return inner_->page(); }
    Defaults& defaults() override { return inner_->defaults(); }
    bool mainWindowExists() override { return inner_->mainWindowExists(); }
    std::string currentSetupPage() override { return inner_->currentSetupPage(); }
    void pushUseWithState() override { inner_->pushUseWithState(); }
    void loadApiKeyPage(const std::string& m, bool w) override { inner_->loadApiKeyPage(m, w); }
    void startJev() override { inner_->startJev(); }
    void submitChosenModel() override { inner_->submitChosenModel(); }
    std::string rememberedModelChoice() override { return inner_->rememberedModelChoice(); }
    void noteModelChoice(const std::string& c) override { inner_->noteModelChoice(c); }
    void loadReadyPage(bool firstDream) override { inner_->loadReadyPage(firstDream); }
    void setStatus(const std::string& text) override { inner_->setStatus(text); }
    void rebuildMenu() override { inner_->rebuildMenu(); }
    void checkWaitlistPlace(bool force) override { inner_->checkWaitlistPlace(force); }
    std::string readingFailureCause() override { return inner_->readingFailureCause(); }
    std::string assistantName() override { return inner_->assistantName(); }
    std::string accountEmail() override { return inner_->accountEmail(); }
    std::optional<std::string> envValue(const std::string& k) override { return inner_->envValue(k); }
    bool tokenSaved() override { return inner_->tokenSaved(); }
    bool onboardingComplete() override { return inner_->onboardingComplete(); }
    void updateStateFile(const nlohmann::json& u) override { inner_->updateStateFile(u); }
    std::optional<std::filesystem::path> stateFilePath() override { return inner_->stateFilePath(); }
    bool restorePending() override { return inner_->restorePending(); }
    bool localOnlyIsOn() override { return inner_->localOnlyIsOn(); }
    void reportSetupFact() override { inner_->reportSetupFact(); }
    // The callback arrives by value and is moved on, which saves a copy. An override that wants to
    // run something of its own afterwards can wrap it before passing it down.
    void restartOllama(std::function<void()> done) override { inner_->restartOllama(std::move(done)); }
    void after(double seconds, std::function<void()> fn) override { inner_->after(seconds, std::move(fn)); }
    std::chrono::system_clock::time_point now() override { return inner_->now(); }
    void adoptAccountEmail(const std::string& email) override { inner_->adoptAccountEmail(email); }
    SetupChoices setupChoices() override { return inner_->setupChoices(); }
    void keepSetupChoices(SetupChoices choices) override { inner_->keepSetupChoices(std::move(choices)); }
    void ensureRuntimeForSetup(std::function<void(bool)> then) override { inner_->ensureRuntimeForSetup(std::move(then)); }

private:
    // Lives as long as the wrapper. What api(), page() and defaults() return comes from this host,
    // so a caller should not count on those references after the wrapper is gone.
    std::unique_ptr<ModelsHost> inner_;
};

}  // namespace jev::test
