#pragma once
// The set-up wizard: the page shell every set-up page is drawn through, the road and the page-change hook, the
// router that reopens set-up and the films (the set-up pages' messages are rows of setup_routes.cpp). Pages of
// steps not built yet only log and name themselves.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/page_answer.h"
#include "app/result.h"
#include "platform/life_token.h"
#include "pages/setup/setup_pages.h"
#include "platform/scheduler.h"
#include "setup/names_host.h"
#include "setup/names_of_record.h"
#include "setup/persona_choice.h"
#include "setup/road/first_conversation.h"
#include "setup/road/introduce_step.h"
#include "setup/road/model_choice_step.h"
#include "setup/road/setup_road.h"
#include "setup/road/use_with_step.h"
#include "setup/setup_films.h"
#include "setup/setup_host.h"
#include "setup/setup_wizard_host.h"

namespace jev {

class JevDomoApp;
struct ImportSourceCounts;
struct SurfaceApplyOutcome;

// What the wiring gives the wizard: the services around set-up, and the parts of the road that are built
// elsewhere (or stand in until they are).
struct SetupParts {
    std::unique_ptr<SetupHost> host;
    std::unique_ptr<FirstConversation> firstConversation;
    std::unique_ptr<UpdateLanding> updateLanding;
    // The wizard's own core, set-up imports and the end of set-up, and the names and persona of record.
    std::unique_ptr<SetupWizardHost> wizardHost;
    std::unique_ptr<SetupImportsHost> importsHost;
    std::unique_ptr<NamesHost> namesHost;
};

class SetupWizard : public SetupApi, public SetupRoad {
public:
    SetupWizard(JevDomoApp& app, SetupParts parts);

    void installNotificationClicks() override;
    void loadUnfinishedSetupPage() override;
    void loadJevWelcomePage() override;
    void loadCurrentSetupPage() override;
    void loadWelcomePage(const std::string& message) override;
    void loadSoulPage(const std::string& message) override { useWith_.loadSoulPage(message); }
    void loadApiKeyPage(const std::string& message, bool welcomeBack) override {
        modelStep_.loadApiKeyPage(message, welcomeBack);
    }
    void loadAreasPage() override;
    bool restoreUseWithDraft(const Json& state) override { return useWith_.restoreUseWithDraft(state); }
    void detectSetupEnvironment(bool includeProtected, bool force) override;
    void ensureRuntimeForSetup(std::function<void(bool)> completion) override;
    void startJev() override;
    void acceptTermsAtGate() override;
    void quitAtTermsGate() override;
    void loadReadyPage(bool firstDream) override;
    void loadUpdatingPage() override;
    void landAfterUpdate() override { parts_.updateLanding->landAfterUpdate(); }

    // ---- The shell, the road and the router ----
    // Draws a set-up page from its view (pages/setup) and loads it into the set-up shell.
    void showSetupPage(const Pages::SetupPageView& view) override;
    void changeSetupSession(const std::function<void(SetupSession&)>& change) override { changeSession(change); }
    void loadOnboardingHTML(const SetupShellPage& page) override;
    void renderOnboarding(const std::string& payloadJSON) override;
    void noteSetupPage(const std::string& page) override;
    std::string introduceTermsChecked() override;
    bool telegramFeatureEnabled() override;

    // ---- Films and the tools the ready pages offer to open ----
    std::vector<std::string> orderedLaunchSurfaceIDs() override;
    std::string welcomeFilmsJSON() override;

    // ---- Pages whose own work comes later: each logs and names itself ----
    void loadIntroducePage(const std::string& message) override;
    void loadUseWithPage(const std::string& message) override { useWith_.loadUseWithPage(message); }
    void loadDetectingPage() override;
    void loadInstallingPage() override;
    void loadInstallingOrChoosing() override;
    void loadTelegramPage(bool fromSettings) override;
    void loadSurfacesPage(const std::string& message) override;
    void loadSurfaceConnectionFailuresPage() override;
    void loadBirthConversationPage() override;
    // ---- The first conversation ----
    void beginBirthConversation() override { parts_.firstConversation->beginBirthConversation(); }
    void postBirthAnswer(const std::string& answer) override { parts_.firstConversation->postBirthAnswer(answer); }
    void postBirthSkipOne() override { parts_.firstConversation->postBirthSkipOne(); }
    void enterBirthPause(const std::optional<std::string>& sub) override { parts_.firstConversation->enterBirthPause(sub); }
    void postBirthComplete(bool skipped) override { parts_.firstConversation->postBirthComplete(skipped); }
    void playJevWakingSound() override { parts_.firstConversation->playJevWakingSound(); }
    void continueToFirstDream() override;

    // ---- Knowledge areas and the end of set-up: the recovery-key offer once, then the waitlist, the first
    // reading or the first conversation ----
    void createKnowledgeAreas(const std::vector<std::string>& labels) override;
    void finishSetupAfterSurfaceConnections(const std::set<std::string>& importIDs) override;
    void finishSetupOnTheWaitlist(const std::set<std::string>& importIDs) override;

    // ---- The introduction ----
    void introduceSubmitted(const Json& body) override { introduce_.introduceSubmitted(body); }
    void continueFromIntroduce() override { introduce_.continueFromIntroduce(); }
    void loadGettingReadyPage() override;

    // ---- Names and account of record, and the stack rename ----
    void adoptRenamedJev(const std::string& name) override { names_.adoptRenamedJev(name); }
    void adoptRenamedOperator(const std::string& name) override { names_.adoptRenamedOperator(name); }
    void adoptAccountEmail(const std::string& email) override { names_.adoptAccountEmail(email); }
    void promptRenameStack() override { names_.promptRenameStack(); }
    NamesOfRecord& namesOfRecord() { return names_; }

    // ---- The persona choice ----
    std::optional<bool> personaChoice() override { return persona_.personaChoice(); }
    void setPersonaChoice(std::optional<bool> choice) override { persona_.setPersonaChoice(choice); }
    void adoptPersonaChoice(const Json& value, bool inContext) override { persona_.adoptPersonaChoice(value, inContext); }
    void askPersonaOnce() override { persona_.askPersonaOnce(); }
    void recordPersonaChoice(bool enabled) override { persona_.recordPersonaChoice(enabled); }
    PersonaChoice& persona() { return persona_; }

    // ---- Set-up imports: folders, transcripts, the import gate and the start of the reading ----
    void startSelectedImports(const std::set<std::string>& sourceIDs, bool triggerExtraction) override;
    void updateImportGate(const ImportGate& gate) override;
    void beginExtraction() override;
    // Folders connected by set-up imports in this process.
    int foldersReadingFromSetup() const { return foldersReadingFromSetup_; }
    // ---- The use-with page and choice, the soul page, the model step's save, the reminder click and the
    // Telegram step ----
    void useWithSubmitted(const Json& body) override { useWith_.useWithSubmitted(body); }
    void useWithDrafted(const Json& body) override { useWith_.useWithDrafted(body); }
    void pushUseWithState() override { useWith_.pushUseWithState(); }
    void useJevsModelInstead() override { useWith_.useJevsModelInstead(); }
    void proceedToModelStep(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) override {
        useWith_.proceedToModelStep(importIDs, surfaceIDs);
    }
    void proceedToTelegramOrApply(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) override {
        useWith_.proceedToTelegramOrApply(importIDs, surfaceIDs);
    }
    void installFinishedDuringChoice() override { useWith_.installFinishedDuringChoice(); }
    void submitChosenModel() override { modelStep_.submitChosenModel(); }
    void pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line, const Json& facts) override {
        modelStep_.pushModelEstimate(ask, state, line, facts);
    }
    void openModelStepFromReminder() override;
    void openTelegramSettings() override;
    void saveTelegramToken(const std::string& token) override;
    void saveTelegramAvatar() override;
    void resolveTelegramBinding(std::int64_t pendingId, bool allow) override;
    void stopTelegramPendingPoll() override;
    void releaseHeldTelegramBinding() override;
    void restoreHeldTelegramBinding(const Json& state) override;
    // The suggested name of the operator's bot: the name's letters and digits, "Bot" after them.
    std::string suggestedBotUsername();
    void startTelegramPendingPoll();
    void pollTelegramPending();
    void pushTelegramState(const Json& state);
    // The Telegram binding the operator confirmed during set-up and that is not sent yet.
    struct HeldTelegramBinding {
        std::int64_t connection = 0;
        std::int64_t pending = 0;
    };
    const std::optional<HeldTelegramBinding>& heldTelegramBinding() const { return heldTelegramBinding_; }
    std::optional<std::int64_t> telegramConnectionID() const { return telegramConnectionID_; }
    bool modelSubmitInFlight() const { return modelStep_.submitInFlight(); }
    // ---- Starting the runtime for set-up, the install pages, the wait box and the scan of this computer ----
    void startJevForUpdate() override;
    std::string gettingReadyState() override;
    void pushGettingReadyState() override;
    void restartSetupDownload() override;
    bool handleSetupTroubleLink(const std::string& host) override;
    void retryFirstSetupSteps() override;
    void noteSetupStopped(const std::string& kind, bool checkFirst) override;
    std::vector<SourceOption> detectedSources() override { return detectedSources_; }
    std::vector<SourceOption> detectedSurfaces() override { return detectedSurfaces_; }
    bool needsFullEnvironmentScan() override;
    void forgetCachedSourceCounts() override;
    std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                     const std::filesystem::path& home) override;
    // The history counts, kept 90 s unless forced or protected places are wanted that the kept ones lack.
    ImportSourceCounts importSourceCounts(bool includeProtected, bool force);
    // Whether the getting-ready page shows the download as under way, and the page's wait state.
    bool setupIsDownloading();
    Json setupWaitState();
    // Opens a support letter about the trouble shown last.
    void writeToUsAboutSetup();
    // ---- Applying the first-run choices, the tool connection outcome and the connecting, failures and tools
    // pages ----
    bool hasOnboardingSource(const std::set<std::string>& importIDs) override;
    bool validateFirstRunChoices(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) override;
    void applySelectedSetup(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) override;
    void pushSurfaceApplyProgress(const std::string& surface, const std::string& status, const std::string& label) override;
    void loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs) override;
    std::set<std::string> onboardingImportIDs() override;
    std::map<std::string, std::string> onboardingSurfaceFailures() override;
    void retryOnboardingSurfaceConnections() override;
    void continueAfterSurfaceConnectionFailures() override;
    void verifyManualOnboardingSurface() override;
    void skipToolsForNow() override;
    // Builds the record of how the chosen tools' connections went and stores it.
    void recordOnboardingSurfaceOutcome(const std::vector<SurfaceApplyOutcome>& outcomes,
                                        const std::set<std::string>& importIDs,
                                        const std::set<std::string>& selectedSurfaces, bool dismissed);
    // The stored record (an empty object when none can be read); stores one (surfaces manifest, else defaults).
    Json onboardingSurfaceOutcome();
    void persistOnboardingSurfaceOutcome(const Json& record);
    // The failures page's lead and rows; the rows also record the trouble in the set-up wait box and log it.
    std::string surfaceFailuresLead(const std::map<std::string, std::string>& failures);
    std::vector<Pages::ToolTroubleRow> surfaceFailureRows(const std::map<std::string, std::string>& failures);
    // The entered areas, trimmed and without the empty ones, handed to the knowledge areas' creation.
    void createAreasFromEntered();
    // The wall clock of the outcome record and the selection manifest (the scheduler's). Called on the connection
    // worker too.
    virtual std::chrono::system_clock::time_point outcomeClock() const;

    // ---- First light: the web-chat import's follow, the reading and its watch, the waking moment, the hello
    // page and the pages at the end of set-up ----
    void pollPendingWebChatImport(const std::string& runID) override;
    void pollExtraction() override;
    void showFirstDreamFailure(const std::string& text) override;
    bool mayMeetWithoutReading() override;
    void handleWakingMoment() override;
    void restartReading() override;
    bool completeFirstLight() override;
    std::string firstLandingView() override;
    void loadWokenReadyPage() override;
    void loadHelloPage() override;
    // The first conversation's page stands in for the conversation: its Meet counts as first light.
    void meetAfterFirstConversation() override;
    std::vector<std::pair<std::string, std::string>> connectedToolNames() override;
    void listenWhileHelloShows();
    // A data source delivered during set-up (the state file's "onboarding_source_receipt").
    bool hasOnboardingSourceReceipt();
    // What the reading watch and the hello listener keep between their ticks.
    struct ReadingWatch {
        double stallLimit = 240;
        bool recognisable = false;
        bool ready = false;
        std::int64_t written = 0;
        std::string signature;
        bool birthStarted = false;
    };
    struct FirstLightState {
        bool extractionPolling = false;
        std::chrono::system_clock::time_point extractionPollStart{};
        std::shared_ptr<ReadingWatch> watch;
        // The first reading stopped on an error, and the runtime's cause of it.
        bool readingStopped = false;
        std::string readingFailureCause;
        // The generation of the hello listener now current.
        int helloListening = 0;
        // The last progress the indexing page was sent (null before any).
        Json lastProgress;
    };
    const FirstLightState& firstLight() const { return light_; }

    // ---- The surfaces page: the tools' history sources (surface_history_table.cpp) ----
    std::map<std::string, std::string> surfaceToHistorySource() override;

protected:
    void setupPageChanged(const std::string& left, const std::string& entered) override;
    // Each page's view as it is shown, before it is drawn.
    virtual void setupPageShown(const Pages::SetupPageView& view) { (void)view; }

private:
    SetupFilms::FilmPlaces filmPlaces();
    // The wizard's pages hear from it through the main window's page functions.
    PageAnswer& toPage();
    // Logs "[setup] page: <id>" and names the page.
    void namePage(const std::string& id);
    // The recovery-key offer, made once per process, then the indexing continuation.
    void offerRecoveryKeyThenIndex();

    JevDomoApp& app_;
    SetupParts parts_;
    SetupHost& host_;
    SetupWizardHost& core_;
    SetupImportsHost& imports_;
    NamesOfRecord names_;
    PersonaChoice persona_;
    IntroduceStep introduce_;
    UseWithStep useWith_;
    ModelChoiceStep modelStep_;
    // Starting the runtime for set-up and the scan of this computer.
    bool updateAttemptContext_ = false;
    std::vector<SourceOption> detectedSources_;
    std::vector<SourceOption> detectedSurfaces_;
    bool lastScanIncludedProtected_ = false;
    std::shared_ptr<const ImportSourceCounts> cachedSourceCounts_;
    // The Telegram step: the runtime's connection id (this run only), the pending-sender poll and the held
    // confirmation (also kept in the state file, so a relaunch before the model is saved still sends it).
    std::optional<std::int64_t> telegramConnectionID_;
    std::optional<TimerId> telegramPendingTimer_;
    std::optional<HeldTelegramBinding> heldTelegramBinding_;
    // The reminder click's handler is registered once.
    bool notificationClicksInstalled_ = false;
    int foldersReadingFromSetup_ = 0;
    // First light.
    void followTick(const std::string& runID);
    void followReceiptLost(const std::string& runID, const std::string& errorMessage);
    void watchTick(std::shared_ptr<ReadingWatch> watch);
    void watchReply(std::shared_ptr<ReadingWatch> watch, const Result<Json>& reply);
    void qualifyFirstLight();
    void finishDream(const ReadingWatch& watch, const std::string& wakingLine);
    void revealReadyIfBirthPageGone();
    void revealReadyIfBirthPageGone(bool askAgain);
    void pushProgress(const Json& payload);
    void stopWatch();
    void helloTick(int generation, std::shared_ptr<std::pair<bool, int>> cells);
    FirstLightState light_;
    LifeToken life_;
};

std::unique_ptr<SetupApi> makeSetupWizard(JevDomoApp& app, SetupParts parts);

}  // namespace jev
