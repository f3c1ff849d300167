#pragma once
// Services of the set-up wizard and of the tool choice and first light, with the session other subsystems read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/import_gate.h"
#include "app/features/obsidian_vault.h"
#include "app/features/owned_state.h"
#include "app/features/page_models.h"
#include "app/features/setup_page.h"

namespace jev {

// User-defaults keys of the set-up road, shared by the pages that set them and the steps that read them.
namespace SetupKeys {
// The record of how the chosen tools' connections went, when the surfaces manifest cannot take it.
inline constexpr const char* kSurfaceOutcomeFallback = "jevOnboardingSurfaceOutcome";
// Set-up may finish without any data source delivered.
inline constexpr const char* kWakesEmpty = "jevSetupWakesEmpty";
// The operator chose to connect no tool now.
inline constexpr const char* kSkipsTools = "jevSetupSkipsTools";
// The first view after set-up is the chat rather than the memories.
inline constexpr const char* kLandInChat = "jevSetupLandInChat";
// Set-up ended with no past chats to import (the hello and first-conversation pages say so).
inline constexpr const char* kBirthEmptyImports = "jevBirthEmptyImports";
}  // namespace SetupKeys

using Json = nlohmann::json;

// The first conversation; stored in the state file as birth_session_id, birth_question_id, birth_awaiting_soul.
struct BirthConversationState {
    std::optional<std::int64_t> sessionID;
    std::optional<std::string> currentQuestionID;
    bool awaitingSoul = false;
    bool woken = false;

    bool operator==(const BirthConversationState&) const = default;
};

// What the operator told set-up about themselves and their assistant (the soul step). Every member has an
// initializer, so that a designated initializer may name only some of them.
struct SetupIdentity {
    std::string operatorName{};
    std::string operatorAbout{};
    std::optional<std::string> operatorPersona{};
    std::string operatorPersonaAlso{};
    std::string jevName{};
};

// The set-up session, owned by the wizard: others read it through session() and are told of each change through
// onSessionChanged; they change it only through the wizard's methods.
struct SetupSession {
    // Names, persona and account. The password is a secret: it is never logged or shown.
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
    // The status menu's line about a set-up import under way (none when there is none).
    std::optional<std::string> setupBusyText;
    std::set<std::string> selectedSurfaceIDs;
    // The choices kept for the model step after the tools page, whether the Telegram step was opened from
    // Settings, the vaults of the last scan, the areas entered, the drafted tool choice.
    std::set<std::string> pendingSetupImports;
    std::set<std::string> pendingSetupSurfaces;
    bool telegramFromSettings = false;
    std::vector<ObsidianVault> detectedVaults;
    std::vector<std::string> enteredAreas;
    std::optional<std::set<std::string>> surfaceSelectionDraft;

    // Set by the model step when the next set-up page should come forward only once drawn; the set-up shell
    // takes it when it draws that page.
    bool revealOnNextStep = false;
    // True while the wizard's hello screen listens.
    bool helloOnScreen = false;
    // The set-up page id.
    std::string currentSetupPage = "welcome";
    // The model choice last picked on the model page: "local", "own", "sponsored", "waitlist" or "".
    std::string modelChoice;

    bool operator==(const SetupSession&) const = default;
};

// For test failures and debugging: every member but the password, whose presence alone is shown.
std::ostream& operator<<(std::ostream& out, const SetupSession& session);

// The values the state file brings back at launch (see JevDomoApp::readSavedMcpToken). A name or email that is
// none, and a pending import that is none, leave the session's value as it is; the rest replace it.
struct SavedSetupValues {
    std::optional<std::string> jevName;
    std::optional<std::string> operatorName;
    std::optional<std::string> operatorPersona;
    std::string operatorPersonaAlso;
    std::optional<std::string> adminAccountEmail;
    struct PendingImport {
        std::string runID;
        std::string provider;
        std::int64_t total = 0;
    };
    std::optional<PendingImport> pendingWebChatImport;
    // The first conversation's session, question and whether it awaits the soul step (not whether it woke).
    std::optional<std::int64_t> birthSessionID;
    std::optional<std::string> birthQuestionID;
    bool birthAwaitingSoul = false;
    std::string birthQuestionText;
};

// A history source that set-up detected on this computer: one card of the sources page.
struct SourceOption {
    std::string id{};  // the history source id ("codex-history", ..., "obsidian-vault")
    std::string title{};
    std::string detail{};
    std::string path{};
    std::int64_t count = 0;  // its conversations (notes for a vault)
    bool available = false;
    bool defaultSelected = false;
};

// One ticked history source as the estimate of the first reading counts it.
struct EstimateRow {
    std::string id{};
    std::int64_t count = 0;
    std::string path{};
};

class SetupApi {
public:
    virtual ~SetupApi() = default;

    // ---- The set-up session (main thread) ----
    const SetupSession& session() const { return session_.value(); }
    using SessionObserver = OwnedState<SetupSession>::Observer;
    std::size_t onSessionChanged(SessionObserver fn) { return session_.observe(std::move(fn)); }
    void removeSessionObserver(std::size_t id) { session_.remove(id); }

    // The account the runtime is set up with (typed on the welcome page, or seeded from the environment).
    void setAccount(const std::string& email, const std::string& password);
    // The password has been used to set up the runtime's account and is not kept.
    void forgetAccountPassword();
    // The soul step's answers.
    void setIdentity(const SetupIdentity& identity);
    // Takes back what the state file holds (launch).
    void restoreSavedValues(const SavedSetupValues& saved);
    // Forgets everything set-up learnt: identity, import, first light, selections; the account becomes the
    // seeded one and the summary names the assistant.
    void forgetOnboarding(const std::string& seededEmail, const std::string& seededPassword,
                          const std::string& setupSummary);
    // The tools and imports chosen in set-up were handled.
    void clearSelections();
    // The set-up summary line (a restore's reconnection count).
    void noteSetupSummary(const std::string& summary);
    // The history sources and the tools the operator ticked.
    void selectImports(std::set<std::string> ids);
    void selectSurfaces(std::set<std::string> ids);
    // The areas typed on the areas page, as given.
    void setEnteredAreas(std::vector<std::string> areas);
    // The tool choice drafted on the tools page (none: no draft).
    void draftSurfaceSelection(std::optional<std::set<std::string>> ids);
    // The Telegram step was opened from Settings (true) or from set-up (false).
    void noteTelegramFromSettings(bool fromSettings);
    // The vaults the last scan found.
    void noteDetectedVaults(std::vector<ObsidianVault> vaults);
    // The choices kept for the model step once the tools page is done.
    void keepChoicesForModelStep(std::set<std::string> imports, std::set<std::string> surfaces);
    // The set-up import's progress line for the status menu (none, or empty text, clears it).
    void setSetupBusyText(std::optional<std::string> text);
    // The first dream starts (true) or has ended (false).
    void noteFirstDreamRunning(bool running);
    // The hello screen starts (true) or stops (false) listening.
    void noteHelloOnScreen(bool onScreen);
    // The model page's choice; anything but "local", "own", "sponsored", "waitlist" or "" is ignored.
    void noteModelChoice(const std::string& choice);
    // Asks that the next set-up page come forward only once drawn; the set-up shell takes the request.
    void requestRevealOnNextStep();
    bool takeRevealOnNextStep();

    // The set-up page id. Assigning a different value runs the page-change hook; the launch's initial value is
    // assigned quietly (no hook). The session's observers hear of both.
    const std::string& currentSetupPage() const { return session().currentSetupPage; }
    void setCurrentSetupPage(const std::string& page);
    void assignCurrentSetupPageQuietly(const std::string& page);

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
    // Runs `then` once the scan's history counts are in the lists: at once when no count is under way, else when it
    // lands (main thread).
    virtual void whenSourcesCounted(std::function<void()> then) { then(); }
    virtual void ensureRuntimeForSetup(std::function<void(bool)> completion) = 0;
    virtual void startJev() = 0;
    virtual void acceptTermsAtGate() = 0;
    virtual void quitAtTermsGate() = 0;
    virtual void loadReadyPage(bool firstDream) = 0;
    virtual void loadUpdatingPage() = 0;
    virtual void landAfterUpdate() = 0;

    // ---- Set-up entries and steps that pages reach through the bridge. The defaults do the least: they keep
    // nothing and move nothing on, until the wizard's own work replaces them. ----
    // A backup restore is pending: set-up is reconnecting the restored surfaces. The stand-in: never.
    virtual bool restoringSurfaces() { return false; }
    // The tools page with a sentence (none when empty).
    virtual void loadSurfacesPage(const std::string& message) { (void)message; }
    virtual void loadWokenReadyPage() {}
    // True when set-up may wake empty, a chosen source holds sessions, or a web-chat import is pending.
    virtual bool hasOnboardingSource(const std::set<std::string>& importIDs) {
        (void)importIDs;
        return session().pendingWebChatImportRunID.has_value();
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
    // The runtime holds no persona choice yet: ask the operator, once.
    virtual void askPersonaOnce() {}
    // The local persona choice (true: speak as the assistant, false: memory, none: not chosen) and its change;
    // a change also removes the key earlier versions kept per assistant name.
    virtual std::optional<bool> personaChoice() { return std::nullopt; }
    virtual void setPersonaChoice(std::optional<bool> choice) { (void)choice; }
    // Stores the choice in the runtime, then adopts what the runtime answers.
    virtual void recordPersonaChoice(bool enabled) { (void)enabled; }
    virtual void adoptRenamedOperator(const std::string& name) { (void)name; }
    // An e-mail address given on the model step becomes the admin account's when it is valid and different.
    virtual void adoptAccountEmail(const std::string& email) { (void)email; }
    // The status menu's stack rename (Docker mode only).
    virtual void promptRenameStack() {}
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

    // ---- The set-up shell, the road and the router (main thread) ----
    // Draws a set-up page in the main window's page shell: the payload is built now, the drawing is posted.
    virtual void loadOnboardingHTML(const SetupShellPage& page) { (void)page; }
    // Puts a payload (JSON text) into the page shell: films leave full screen first, then a loaded shell
    // redraws in place, else the shell document is loaded with it.
    virtual void renderOnboarding(const Json& payload) = 0;
    // Records a visit of a set-up page for the set-up report (the page-change hook calls it).
    virtual void noteSetupPage(const std::string& page) { (void)page; }
    // "checked" when the current terms are accepted or JEV_DOMO_RIG_ACCEPT_TERMS is "1", else "".
    virtual std::string introduceTermsChecked() { return ""; }
    // The connected tools to open a session with, most recently launched first.
    virtual std::vector<std::string> orderedLaunchSurfaceIDs() { return {}; }
    // The connected tools as (surface id, display name), in launch order; the Claude app follows Claude Code when
    // it is on this computer.
    virtual std::vector<std::pair<std::string, std::string>> connectedToolNames() { return {}; }
    // The welcome films as a JSON object text ("{}" when it cannot be written).
    virtual std::string welcomeFilmsJSON() { return "{}"; }

    // ---- What the history sources page asks of set-up. The defaults do the least until the wizard's detection
    // and measuring replace them: nothing detected, nothing measured. ----
    // The history sources of the last scan, in detection order.
    virtual std::vector<SourceOption> detectedSources() { return {}; }
    // The detected, available sources whose id is in `ids` (none: the ticked imports), in detection order.
    std::vector<EstimateRow> tickedSourcesForEstimate(const std::optional<std::set<std::string>>& ids = std::nullopt);
    // The bytes a ticked source adds to the estimate of the first reading. Runs on the worker pool.
    virtual std::int64_t importEstimateBytes(const std::string& id, const std::string& path,
                                             const std::filesystem::path& home) {
        (void)id, (void)path, (void)home;
        return 0;
    }

    // ---- Pages and steps the router and the bridge reach. Until their own work is built, each page logs
    // "[setup] page: <id>" and names itself; each step does the least (a log line). ----
    virtual void loadIntroducePage(const std::string& message) { (void)message; }
    virtual void loadUseWithPage(const std::string& message) { (void)message; }
    virtual void loadDetectingPage() {}
    virtual void loadInstallingPage() {}
    virtual void loadInstallingOrChoosing() {}
    virtual void loadTelegramPage(bool fromSettings) { (void)fromSettings; }
    virtual void loadSurfaceConnectionFailuresPage() {}
    virtual void loadBirthConversationPage() {}
    virtual void beginBirthConversation() {}
    // The indexing continuation: the ready page for the first dream, then the first import or reading.
    virtual void continueToFirstDream() {}
    virtual void finishSetupAfterSurfaceConnections(const std::set<std::string>& importIDs) { (void)importIDs; }
    virtual void finishSetupOnTheWaitlist(const std::set<std::string>& importIDs) { (void)importIDs; }
    // ---- Knowledge areas and the end of set-up ----
    // Creates the given areas in the runtime, in order, signing in first when no session is held (callers pass
    // the entered areas trimmed, empty ones dropped). The default creates nothing.
    virtual void createKnowledgeAreas(const std::vector<std::string>& labels) { (void)labels; }
    virtual void introduceSubmitted(const Json& body) { (void)body; }
    // After a valid introduction: the use-with page once installed, the getting-ready page while set-up works,
    // else the install.
    virtual void continueFromIntroduce() {}
    virtual void loadGettingReadyPage() {}
    virtual void useWithSubmitted(const Json& body) { (void)body; }
    virtual void useWithDrafted(const Json& body) { (void)body; }
    virtual void pushUseWithState() {}
    virtual void pushGettingReadyState() {}
    virtual void useJevsModelInstead() {}
    virtual void restartSetupDownload() {}
    virtual void beginExtraction() {}
    // ---- Set-up imports: the chosen folders and transcripts go to the runtime (main thread) ----
    // Connects the chosen folders, then imports the newest transcripts of the chosen sources and, when asked,
    // starts the runtime's reading.
    virtual void startSelectedImports(const std::set<std::string>& sourceIDs, bool triggerExtraction) {
        (void)sourceIDs, (void)triggerExtraction;
    }
    // The first-light page's import gate (window.jevUpdateImportGate) and the set-up busy line.
    virtual void updateImportGate(const ImportGate& gate) { (void)gate; }
    virtual void pollPendingWebChatImport(const std::string& runID) { (void)runID; }
    // ---- First light: the stopped reading, its restart, the end of set-up and the hello page (main thread).
    // The defaults do the least. ----
    // On the indexing page after the reading stopped: the operator may meet the assistant anyway (the stop is
    // cleared and first light counts as reached).
    virtual bool mayMeetWithoutReading() { return false; }
    // The page's "try reading again", once the sign-in is checked.
    virtual void restartReading() {}
    // Ends set-up at first light; false when first light is not reached or set-up may not end yet.
    virtual bool completeFirstLight() { return false; }
    // The first compact view after set-up: "chat" once when set-up asked for it, else "memories".
    virtual std::string firstLandingView() { return "memories"; }
    // The last page of set-up: the greeting and the tools line; it listens to the reading while it shows.
    virtual void loadHelloPage() {}
    virtual void submitChosenModel() {}
    virtual bool telegramFeatureEnabled() { return true; }

    // ---- The use-with page and choice, the soul page, the model step's save, the reminder click and the
    // Telegram step ----
    // The AI tools the last scan found (the detection answers them; none until it ran).
    virtual std::vector<SourceOption> detectedSurfaces() { return {}; }
    // The runtime finished installing while the operator chooses tools.
    virtual void installFinishedDuringChoice() {}
    // The price estimate of the first reading, answered to the model step's page.
    virtual void pushModelEstimate(std::int64_t ask, const std::string& state, const std::string& line, const Json& facts) {
        (void)ask, (void)state, (void)line, (void)facts;
    }
    // The model-step reminder was clicked.
    virtual void openModelStepFromReminder() {}
    // Sends the Telegram confirmation held during set-up, once.
    virtual void releaseHeldTelegramBinding() {}
    // At launch: takes back a Telegram confirmation held during set-up from the state file's object.
    virtual void restoreHeldTelegramBinding(const Json& state) { (void)state; }
    // Moves a tool's row on the connecting page (window.jevSurfaceApplyProgress with surface, status, label).
    // Any thread: the page is reached from the main thread.
    virtual void pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                          const std::string& label) {
        (void)surface, (void)status, (void)label;
    }
    // ---- The surfaces page: which tools have a chat history to read ----
    // From a surface id to its history source id. The default knows none (the wizard answers the whole table).
    virtual std::map<std::string, std::string> surfaceToHistorySource() { return {}; }
    // Applies the first-run choices once the model is saved (the choices' own work replaces the default).
    virtual void applySelectedSetup(const std::set<std::string>& importIDs, const std::set<std::string>& surfaceIDs) {
        (void)importIDs, (void)surfaceIDs;
    }
    // ---- The tool connection outcome: the connecting page, the recorded outcome and the failures page's and
    // tools page's ways on (main thread). The defaults keep nothing and move nothing on. ----
    // The connecting page, one waiting row per surface.
    virtual void loadApplyingSelectionPage(const std::set<std::string>& surfaceIDs) { (void)surfaceIDs; }
    // The recorded outcome's import ids, and its failures (surface id to sentence); empty when none is recorded.
    virtual std::set<std::string> onboardingImportIDs() { return {}; }
    virtual std::map<std::string, std::string> onboardingSurfaceFailures() { return {}; }
    // "Try again" and "Continue for now" of the failures page; the tools page's check for a tool connected by
    // hand, and its skip.
    virtual void retryOnboardingSurfaceConnections() {}
    virtual void continueAfterSurfaceConnectionFailures() {}
    virtual void verifyManualOnboardingSurface() {}
    virtual void skipToolsForNow() {}
    // ---- Starting the runtime for set-up, the install pages, the set-up wait box and the scan of this computer
    // (main thread). The defaults do the least. ----
    // The update flow's start: blocked starts leave an "update_blocked" record.
    virtual void startJevForUpdate() { startJev(); }
    // The getting-ready page's state as JSON text.
    virtual std::string gettingReadyState() { return "{}"; }
    // The set-up trouble page's links ("trouble-retry", "trouble-restage", "trouble-wifi", "trouble-storage",
    // "trouble-privacy", "trouble-write"); answers whether it knew the host.
    virtual bool handleSetupTroubleLink(const std::string& host) {
        (void)host;
        return false;
    }
    virtual void retryFirstSetupSteps() {}
    // A trouble page stopped the first set-up: its kind, and whether its first move is "check again".
    virtual void noteSetupStopped(const std::string& kind, bool checkFirst) { (void)kind, (void)checkFirst; }
    // The next count of history sources counts afresh.
    virtual void forgetCachedSourceCounts() {}

protected:
    // Records the page being left and writes the stage to the state file as the wizard's rules say.
    virtual void setupPageChanged(const std::string& left, const std::string& entered) = 0;
    // The wizard's own changes of its session.
    void changeSession(const std::function<void(SetupSession&)>& change) { session_.change(change); }

private:
    OwnedState<SetupSession> session_;
};

}  // namespace jev
