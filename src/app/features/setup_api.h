#pragma once
// Services of the set-up wizard and of the tool choice and first light, with the fields of theirs that other
// subsystems read and write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/obsidian_vault.h"
#include "app/features/page_models.h"

namespace jev {

using Json = nlohmann::json;

// The first conversation; stored in the state file as birth_session_id, birth_question_id, birth_awaiting_soul.
struct BirthConversationState {
    std::optional<std::int64_t> sessionID;
    std::optional<std::string> currentQuestionID;
    bool awaitingSoul = false;
    bool woken = false;
};

class SetupApi {
public:
    virtual ~SetupApi() = default;

    // Names, persona and account.
    std::string jevName;
    std::string operatorName;
    std::string operatorAbout;
    std::optional<std::string> operatorPersona;
    std::string operatorPersonaAlso;
    std::string adminAccountEmail;
    std::string adminAccountPassword;
    std::string setupSummary = "Jev is running locally.";

    // Pending web-chat import and first light.
    std::optional<std::string> pendingWebChatImportRunID;
    std::string pendingWebChatImportProvider;
    std::int64_t pendingWebChatImportTotal = 0;
    bool webChatImportPolling = false;
    bool firstDreamQualified = false;
    bool importGateActive = false;
    bool firstDreamRunning = false;
    BirthConversationState birthState;
    std::string birthQuestionText;
    std::set<std::string> selectedImportIDs;
    std::set<std::string> selectedSurfaceIDs;

    // Set by the model step when the next set-up page should come forward only once drawn; the set-up shell
    // clears it when it draws that page.
    bool revealOnNextStep = false;

    // True while the wizard's hello screen listens.
    static inline bool helloOnScreen = false;

    // The set-up page id. Assigning a different value runs the change observer; the launch's initial value is
    // assigned quietly.
    const std::string& currentSetupPage() const { return currentSetupPage_; }
    void setCurrentSetupPage(const std::string& page) {
        if (page == currentSetupPage_) return;
        std::string left = currentSetupPage_;
        currentSetupPage_ = page;
        setupPageChanged(left, page);
    }
    void assignCurrentSetupPageQuietly(const std::string& page) { currentSetupPage_ = page; }

    // Makes the wizard's notification-click handler the notifier's, before anything posts a notification.
    virtual void installNotificationClicks() = 0;
    virtual void loadUnfinishedSetupPage() = 0;
    virtual void loadJevWelcomePage() = 0;
    virtual void loadCurrentSetupPage() = 0;
    virtual void loadWelcomePage(const std::string& message) = 0;
    // The identity, model-step and areas pages, each with the sentence shown to the operator (none when empty).
    virtual void loadSoulPage(const std::string& message) = 0;
    virtual void loadApiKeyPage(const std::string& message, bool welcomeBack) = 0;
    virtual void loadAreasPage() = 0;
    // Takes the state file's whole object; answers whether its use_with_draft member was present.
    virtual bool restoreUseWithDraft(const Json& state) = 0;
    virtual void detectSetupEnvironment(bool includeProtected, bool force) = 0;
    virtual void ensureRuntimeForSetup(std::function<void(bool)> completion) = 0;
    virtual void startJev() = 0;
    virtual void acceptTermsAtGate() = 0;
    virtual void quitAtTermsGate() = 0;
    // Draws a page of the set-up shell (the welcome or the terms page).
    virtual void renderOnboarding(const Page& page) = 0;
    virtual void loadReadyPage(bool firstDream) = 0;
    virtual void loadUpdatingPage() = 0;
    virtual void landAfterUpdate() = 0;

    // ---- Set-up entries and steps that pages reach through the bridge. The defaults do the least: they keep
    // nothing and move nothing on, until the wizard's own work replaces them. ----
    // The choices kept for the model step after the tools page, whether the Telegram step was opened from
    // Settings, the vaults of the last scan, the areas entered, the drafted tool choice.
    std::set<std::string> pendingSetupImports;
    std::set<std::string> pendingSetupSurfaces;
    bool telegramFromSettings = false;
    std::vector<ObsidianVault> detectedVaults;
    std::vector<std::string> enteredAreas;
    std::optional<std::set<std::string>> surfaceSelectionDraft;

    // The wizard's own page messages; answers whether it knew the name.
    virtual bool handleFiveScreensBridge(const std::string& action, const Json& body) {
        (void)action, (void)body;
        return false;
    }
    // The tools page with a sentence (none when empty).
    virtual void loadSurfacesPage(const std::string& message) { (void)message; }
    virtual void loadWokenReadyPage() {}
    // True when set-up may wake empty, a chosen source holds sessions, or a web-chat import is pending.
    virtual bool hasOnboardingSource(const std::set<std::string>& importIDs) {
        (void)importIDs;
        return pendingWebChatImportRunID.has_value();
    }
    // True when the last scan skipped protected folders or found neither sources nor tools.
    virtual bool needsFullEnvironmentScan() { return false; }
    // True when the choices are usable; otherwise shows the use-with page with a sentence.
    virtual bool validateFirstRunChoices(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
        (void)importIDs, (void)surfaceIDs;
        return true;
    }
    // Keep the choices and open the Telegram page (when enabled) or the model step.
    virtual void proceedToTelegramOrApply(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
        (void)importIDs, (void)surfaceIDs;
    }
    virtual void proceedToModelStep(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
        (void)importIDs, (void)surfaceIDs;
    }
    // Adopts the persona choice of record (a Boolean; anything else is ignored).
    virtual void adoptPersonaChoice(const Json& value, bool inContext) { (void)value, (void)inContext; }
    virtual void adoptRenamedJev(const std::string& name) { (void)name; }
    virtual void adoptRenamedOperator(const std::string& name) { (void)name; }
    // The Telegram step.
    virtual void openTelegramSettings() {}
    virtual void saveTelegramToken(const std::string& token) { (void)token; }
    virtual void saveTelegramAvatar() {}
    virtual void resolveTelegramBinding(std::int64_t pendingId, bool allow) { (void)pendingId, (void)allow; }
    virtual void stopTelegramPendingPoll() {}
    // The first dream and the first conversation.
    virtual void showFirstDreamFailure(const std::string& text) { (void)text; }
    virtual void pollExtraction() {}
    virtual void handleWakingMoment() {}
    virtual void postBirthAnswer(const std::string& answer) { (void)answer; }
    virtual void postBirthSkipOne() {}
    virtual void enterBirthPause(const std::optional<std::string>& sub) { (void)sub; }
    virtual void postBirthComplete(bool skipped) { (void)skipped; }
    virtual void playJevWakingSound() {}

protected:
    // Records the page being left and writes the stage to the state file as the wizard's rules say.
    virtual void setupPageChanged(const std::string& left, const std::string& entered) = 0;

private:
    std::string currentSetupPage_ = "welcome";
};

}  // namespace jev
