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
#include "setup/road/apply_step.h"
#include "setup/road/apply_step_host.h"
#include "setup/road/birth_conversation_host.h"
#include "setup/road/birth_conversation_step.h"
#include "setup/road/first_conversation.h"
#include "setup/road/first_light_host.h"
#include "setup/road/first_light_step.h"
#include "setup/road/install_step.h"
#include "setup/road/introduce_step.h"
#include "setup/road/model_choice_step.h"
#include "setup/road/setup_road.h"
#include "setup/road/telegram_step.h"
#include "setup/road/use_with_step.h"
#include "setup/environment_detection.h"
#include "setup/setup_films.h"
#include "setup/setup_host.h"
#include "setup/setup_wizard_host.h"

namespace jev {

struct ImportSourceCounts;

// What the wiring gives the wizard: the services around set-up, and the parts of the road that are built
// elsewhere (or stand in until they are).
struct SetupParts {
    std::unique_ptr<SetupHost> host;
    std::unique_ptr<TelegramStepHost> telegramHost;
    std::unique_ptr<InstallStepHost> installHost;
    std::unique_ptr<UpdateLanding> updateLanding;
    // The wizard's own core, set-up imports and the end of set-up, and the names and persona of record.
    std::unique_ptr<SetupWizardHost> wizardHost;
    std::unique_ptr<SetupImportsHost> importsHost;
    std::unique_ptr<NamesHost> namesHost;
    std::unique_ptr<ApplyStepHost> apply;
    std::unique_ptr<FirstLightHost> firstLight;
    std::unique_ptr<BirthConversationHost> birth;
};

class SetupWizard : public SetupApi, public SetupRoad {
public:
    explicit SetupWizard(SetupParts parts);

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
    void ensureRuntimeForSetup(std::function<void(bool)> completion) override {
        install_.ensureRuntimeForSetup(std::move(completion));
    }
    void startJev() override { install_.startJev(); }
    void acceptTermsAtGate() override;
    void quitAtTermsGate() override;
    void loadReadyPage(bool firstDream) override { firstLight_.loadReadyPage(firstDream); }
    void loadUpdatingPage() override;
    void landAfterUpdate() override { parts_.updateLanding->landAfterUpdate(); }

    // ---- The shell, the road and the router ----
    // Draws a set-up page from its view (pages/setup) and loads it into the set-up shell.
    void showSetupPage(const Pages::SetupPageView& view) override;
    void changeSetupSession(const std::function<void(SetupSession&)>& change) override { changeSession(change); }
    void loadOnboardingHTML(const SetupShellPage& page) override;
    void renderOnboarding(const Json& payload) override;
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
    void loadInstallingPage() override { install_.loadInstallingPage(); }
    void loadInstallingOrChoosing() override { install_.loadInstallingOrChoosing(); }
    void loadTelegramPage(bool fromSettings) override { telegram_.loadTelegramPage(fromSettings); }
    void loadSurfacesPage(const std::string& message) override { apply_.loadSurfacesPage(message); }
    void loadSurfaceConnectionFailuresPage() override { apply_.loadSurfaceConnectionFailuresPage(); }
    // ---- The first conversation ----
    void loadBirthConversationPage() override { birth_.loadBirthConversationPage(); }
    void beginBirthConversation() override { birth_.beginBirthConversation(); }
    void postBirthAnswer(const std::string& answer) override { birth_.postBirthAnswer(answer); }
    void postBirthSkipOne() override { birth_.postBirthSkipOne(); }
    void enterBirthPause(const std::optional<std::string>& sub) override { birth_.enterBirthPause(sub); }
    void postBirthComplete(bool skipped) override { birth_.postBirthComplete(skipped); }
    const BirthConversationStep& birthConversation() const { return birth_; }
    void playJevWakingSound() override { firstLight_.playJevWakingSound(); }
    void continueToFirstDream() override { firstLight_.continueToFirstDream(); }

    // ---- Knowledge areas and the end of set-up: the recovery-key offer once, then the waitlist, the first
    // reading or the first conversation ----
    void createKnowledgeAreas(const std::vector<std::string>& labels) override;
    void finishSetupAfterSurfaceConnections(const std::set<std::string>& importIDs) override;
    void finishSetupOnTheWaitlist(const std::set<std::string>& importIDs) override;

    // ---- The introduction ----
    void introduceSubmitted(const Json& body) override { introduce_.introduceSubmitted(body); }
    void continueFromIntroduce() override { introduce_.continueFromIntroduce(); }
    void loadGettingReadyPage() override { install_.loadGettingReadyPage(); }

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
    void beginExtraction() override { firstLight_.beginExtraction(); }
    // Folders connected by set-up imports in this process.
    int foldersReadingFromSetup() const override { return foldersReadingFromSetup_; }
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
    void openTelegramSettings() override { telegram_.openTelegramSettings(); }
    void saveTelegramToken(const std::string& token) override { telegram_.saveTelegramToken(token); }
    void saveTelegramAvatar() override { telegram_.saveTelegramAvatar(); }
    void resolveTelegramBinding(std::int64_t pendingId, bool allow) override {
        telegram_.resolveTelegramBinding(pendingId, allow);
    }
    void stopTelegramPendingPoll() override { telegram_.stopTelegramPendingPoll(); }
    void releaseHeldTelegramBinding() override { telegram_.releaseHeldTelegramBinding(); }
    void restoreHeldTelegramBinding(const Json& state) override { telegram_.restoreHeldTelegramBinding(state); }
    const std::optional<TelegramStep::HeldBinding>& heldTelegramBinding() const { return telegram_.heldTelegramBinding(); }
    std::optional<std::int64_t> telegramConnectionID() const { return telegram_.telegramConnectionID(); }
    // The guard shared by the model save and the hosted model's waitlist join: while one runs, neither starts.
    bool modelSubmitInFlight() const { return modelStep_.submitInFlight(); }
    void setModelSubmitInFlight(bool inFlight) { modelStep_.setSubmitInFlight(inFlight); }
    // ---- Starting the runtime for set-up, the install pages, the wait box and the scan of this computer ----
    void startJevForUpdate() override { install_.startJevForUpdate(); }
    std::string gettingReadyState() override { return install_.gettingReadyState(); }
    void pushGettingReadyState() override { install_.pushGettingReadyState(); }
    void restartSetupDownload() override { install_.restartSetupDownload(); }
    bool handleSetupTroubleLink(const std::string& host) override { return install_.handleSetupTroubleLink(host); }
    void retryFirstSetupSteps() override { install_.retryFirstSetupSteps(); }
    void noteSetupStopped(const std::string& kind, bool checkFirst) override { install_.noteSetupStopped(kind, checkFirst); }
    std::vector<SourceOption> detectedSources() override { return detectedSources_; }
    std::vector<SourceOption> detectedSurfaces() override { return detectedSurfaces_; }
    bool needsFullEnvironmentScan() override;
    void forgetCachedSourceCounts() override;
    std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                     const std::filesystem::path& home) override;
    // The history counts, kept 90 s unless forced or protected places are wanted that the kept ones lack. Kept
    // counts answer at once; fresh ones are taken on the worker pool and answer on the main loop, and a call while
    // a count runs that looks no further joins it.
    void importSourceCounts(bool includeProtected, bool force, std::function<void(const ImportSourceCounts&)> then);
    bool sourceCountsRunning() const;
    void whenSourcesCounted(std::function<void()> then) override;
    // The Obsidian card from the vaults known now, starting a vault scan when full access is asked and one is due.
    std::optional<SourceOption> obsidianSourceOption(const std::filesystem::path& home, bool includeProtected);
    // Whether the getting-ready page shows the download as under way.
    bool setupIsDownloading() { return install_.setupIsDownloading(); }
    // ---- Applying the first-run choices, the tool connection outcome and the connecting, failures and tools
    // pages ----
    bool hasOnboardingSource(const std::set<std::string>& importIDs) override { return apply_.hasOnboardingSource(importIDs); }
    bool validateFirstRunChoices(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) override {
        return apply_.validateFirstRunChoices(importIDs, surfaceIDs);
    }
    void applySelectedSetup(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) override {
        apply_.applySelectedSetup(importIDs, surfaceIDs);
    }
    void pushSurfaceApplyProgress(const std::string& surface, const std::string& status, const std::string& label) override {
        apply_.pushSurfaceApplyProgress(surface, status, label);
    }
    void loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs) override {
        apply_.loadApplyingSelectionPage(surfaceIDs);
    }
    std::set<std::string> onboardingImportIDs() override { return apply_.onboardingImportIDs(); }
    std::map<std::string, std::string> onboardingSurfaceFailures() override { return apply_.onboardingSurfaceFailures(); }
    void retryOnboardingSurfaceConnections() override { apply_.retryOnboardingSurfaceConnections(); }
    void continueAfterSurfaceConnectionFailures() override { apply_.continueAfterSurfaceConnectionFailures(); }
    void verifyManualOnboardingSurface() override { apply_.verifyManualOnboardingSurface(); }
    void skipToolsForNow() override { apply_.skipToolsForNow(); }
    // The record of how the chosen tools' connections went: built and stored, stored as given, read back.
    void recordOnboardingSurfaceOutcome(const std::vector<SurfaceApplyOutcome>& outcomes,
                                        const std::set<std::string>& importIDs,
                                        const std::set<std::string>& selectedSurfaces, bool dismissed) {
        apply_.recordOnboardingSurfaceOutcome(outcomes, importIDs, selectedSurfaces, dismissed);
    }
    void persistOnboardingSurfaceOutcome(const Json& record) { apply_.persistOnboardingSurfaceOutcome(record); }
    Json onboardingSurfaceOutcome() { return apply_.onboardingSurfaceOutcome(); }

    // ---- First light: the web-chat import's follow, the reading and its watch, the waking moment, the hello
    // page and the pages at the end of set-up ----
    void pollPendingWebChatImport(const std::string& runID) override { firstLight_.pollPendingWebChatImport(runID); }
    void pollExtraction() override { firstLight_.pollExtraction(); }
    void showFirstDreamFailure(const std::string& text) override { firstLight_.showFirstDreamFailure(text); }
    bool mayMeetWithoutReading() override { return firstLight_.mayMeetWithoutReading(); }
    void handleWakingMoment() override { firstLight_.handleWakingMoment(); }
    void restartReading() override { firstLight_.restartReading(); }
    bool completeFirstLight() override { return firstLight_.completeFirstLight(); }
    std::string firstLandingView() override { return firstLight_.firstLandingView(); }
    void loadWokenReadyPage() override { firstLight_.loadWokenReadyPage(); }
    void loadHelloPage() override { firstLight_.loadHelloPage(); }
    std::vector<std::pair<std::string, std::string>> connectedToolNames() override {
        return firstLight_.connectedToolNames();
    }
    const FirstLightStep::State& firstLight() const { return firstLight_.state(); }

    // ---- The surfaces page: the tools' history sources ----
    std::map<std::string, std::string> surfaceToHistorySource() override { return apply_.surfaceToHistorySource(); }

protected:
    void setupPageChanged(const std::string& left, const std::string& entered) override;
    // Each page's view as it is shown, before it is drawn.
    virtual void setupPageShown(const Pages::SetupPageView& view) { (void)view; }

private:
    SetupFilms::FilmPlaces filmPlaces();
    // Logs "[setup] page: <id>" and names the page.
    void namePage(const std::string& id);
    // The recovery-key offer, made once per process, then the indexing continuation.
    void offerRecoveryKeyThenIndex();

    SetupParts parts_;
    SetupHost& host_;
    SetupWizardHost& core_;
    SetupImportsHost& imports_;
    NamesOfRecord names_;
    PersonaChoice persona_;
    IntroduceStep introduce_;
    UseWithStep useWith_;
    ModelChoiceStep modelStep_;
    TelegramStep telegram_;
    InstallStep install_;
    ApplyStep apply_;
    FirstLightStep firstLight_;
    BirthConversationStep birth_;
    // The scan of this computer.
    struct CountRun;
    std::optional<ImportSourceCounts> keptSourceCounts(bool includeProtected, bool force);
    void countSourcesAfresh(bool includeProtected, std::function<void(const ImportSourceCounts&)> then);
    std::optional<SourceOption> vaultOption();
    EnvironmentDetection::Detected detectWith(const ImportSourceCounts& counts, bool includeProtected,
                                              const std::optional<SourceOption>& vaultCard);
    // Redraws the pages drawn from the counts.
    void sourceCountsLanded(bool includeProtected);
    std::shared_ptr<CountRun> countRun_;
    std::uint64_t scanGeneration_ = 0;  // scans asked for in this process
    std::vector<SourceOption> detectedSources_;
    std::vector<SourceOption> detectedSurfaces_;
    bool lastScanIncludedProtected_ = false;
    std::shared_ptr<const ImportSourceCounts> cachedSourceCounts_;
    // The reminder click's handler is registered once.
    bool notificationClicksInstalled_ = false;
    int foldersReadingFromSetup_ = 0;
    LifeToken life_;
};

std::unique_ptr<SetupApi> makeSetupWizard(SetupParts parts);

}  // namespace jev
