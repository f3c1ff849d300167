/*
 * Stands in for the services around the page bridge and turns the calls made of them into lines of
 * text. A test creates one list, hands it to the recorders it needs, sends a page message and then
 * compares the list, so calls to different services appear in the order in which they were made.
 * Where a caller needs an answer, the recorder gives a fixed one or one the test has set in a
 * field. Some methods are left silent and do nothing. The list is held by reference and must
 * outlive the recorders.
 */
#pragma once
// Services of the neighbours that write down, in one shared list, every call the page bridge makes of them
// ("<name> <arguments>"), so that a test can follow a page message to the operation it reaches.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "support/quiet_setup.h"

namespace jev::test {

using Calls = std::vector<std::string>;

// A set iterates in sorted order, so the text does not depend on the order of insertion. "b" and
// "a" give "[a,b]", and an empty set gives "[]".
inline std::string joined(const std::set<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return "[" + out + "]";
}
// Goes through a set, so the line shows neither the order nor the duplicates of the list: "b",
// "a", "b" also reads "[a,b]".
inline std::string joined(const std::vector<std::string>& ids) { return joined(std::set<std::string>(ids.begin(), ids.end())); }
// A missing value reads "(none)", while an empty string stays empty and leaves just the space
// after the name. A test can thus tell the two apart.
inline std::string opt(const std::optional<std::string>& v) { return v ? *v : "(none)"; }
// Keeps the three states apart: true, false and no answer given.
inline std::string opt(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "(none)"; }
inline std::string yes(bool v) { return v ? "true" : "false"; }

// Methods not overridden here keep the behaviour of QuietSetup. The four fields after the list are
// set by the test before the message and decide what the bridge is told.
struct RecordingSetup : QuietSetup {
    explicit RecordingSetup(Calls& c) : calls(c) {}
    // A reference and not a copy, so lines from several recorders land in the test's one list.
    Calls& calls;
    // The answer of hasOnboardingSource. It does not depend on the ids asked for, which are only
    // written down.
    bool sourceHeld = false;
    // Returned by needsFullEnvironmentScan, which leaves no line, so the question itself cannot be
    // seen in the list.
    bool fullScanNeeded = false;
    // True by default, so the choices pass and the flow goes on. A test sets it to false to follow
    // the refusal.
    bool choicesUsable = true;
    // Starts without a choice. It is also written by setPersonaChoice, so a test can read here
    // what the bridge stored.
    std::optional<bool> persona;

    // The getter and setter work on real state and leave no line: a choice set by the bridge is
    // what it reads back later.
    std::optional<bool> personaChoice() override { return persona; }
    void setPersonaChoice(std::optional<bool> choice) override { persona = choice; }
    // An empty message still leaves the space after the name, so the expected line is
    // "loadWelcomePage " with that space. The same holds for the other methods that append a text.
    void loadWelcomePage(const std::string& m) override { calls.push_back("loadWelcomePage " + m); }
    void loadSoulPage(const std::string& m) override { calls.push_back("loadSoulPage " + m); }
    void loadApiKeyPage(const std::string& m, bool wb) override { calls.push_back("loadApiKeyPage " + m + " " + yes(wb)); }
    void loadAreasPage() override { calls.push_back("loadAreasPage"); }
    void startJev() override { calls.push_back("startJev"); }
    // The two flags are written in the order of the parameters, which is the only way to tell them
    // apart in the line.
    void detectSetupEnvironment(bool p, bool f) override { calls.push_back("detectSetupEnvironment " + yes(p) + " " + yes(f)); }
    void loadReadyPage(bool first) override { calls.push_back("loadReadyPage " + yes(first)); }
    // dump() without an indent writes the JSON on one line, so the whole body can be compared as
    // text.
    void introduceSubmitted(const Json& body) override { calls.push_back("introduceSubmitted " + body.dump()); }
    void useWithSubmitted(const Json& body) override { calls.push_back("useWithSubmitted " + body.dump()); }
    void useWithDrafted(const Json& body) override { calls.push_back("useWithDrafted " + body.dump()); }
    void pushUseWithState() override { calls.push_back("pushUseWithState"); }
    void pushGettingReadyState() override { calls.push_back("pushGettingReadyState"); }
    void useJevsModelInstead() override { calls.push_back("useJevsModelInstead"); }
    void restartSetupDownload() override { calls.push_back("restartSetupDownload"); }
    void loadSurfacesPage(const std::string& m) override { calls.push_back("loadSurfacesPage " + m); }
    void loadWokenReadyPage() override { calls.push_back("loadWokenReadyPage"); }
    // The line is written before the answer is given, so the question stands in the list ahead of
    // whatever the bridge does with the answer.
    bool hasOnboardingSource(const std::set<std::string>& ids) override {
        calls.push_back("hasOnboardingSource " + joined(ids));
        return sourceHeld;
    }
    bool needsFullEnvironmentScan() override { return fullScanNeeded; }
    // Both sets are written, first i and then s, each sorted and in its own brackets. With "b" and
    // "a" in i and s empty, the line ends in "[a,b] []".
    bool validateFirstRunChoices(const std::set<std::string>& i, const std::set<std::string>& s) override {
        calls.push_back("validateFirstRunChoices " + joined(i) + " " + joined(s));
        return choicesUsable;
    }
    // Takes its sets in the same order as the check above and as proceedToModelStep below. The
    // names at the start of the lines show which of the two roads was taken.
    void proceedToTelegramOrApply(const std::set<std::string>& i, const std::set<std::string>& s) override {
        calls.push_back("proceedToTelegramOrApply " + joined(i) + " " + joined(s));
    }
    void proceedToModelStep(const std::set<std::string>& i, const std::set<std::string>& s) override {
        calls.push_back("proceedToModelStep " + joined(i) + " " + joined(s));
    }
    // The value is written as JSON, so a string keeps its quotes: the text "x" with true gives
    // adoptPersonaChoice "x" true.
    void adoptPersonaChoice(const Json& v, bool in) override { calls.push_back("adoptPersonaChoice " + v.dump() + " " + yes(in)); }
    void adoptRenamedJev(const std::string& n) override { calls.push_back("adoptRenamedJev " + n); }
    void askPersonaOnce() override { calls.push_back("askPersonaOnce"); }
    void adoptRenamedOperator(const std::string& n) override { calls.push_back("adoptRenamedOperator " + n); }
    void openTelegramSettings() override { calls.push_back("openTelegramSettings"); }
    void saveTelegramToken(const std::string& t) override { calls.push_back("saveTelegramToken " + t); }
    void saveTelegramAvatar() override { calls.push_back("saveTelegramAvatar"); }
    // The number is 64 bits wide and is written in decimal with its sign, so large and negative
    // ids stay exact.
    void resolveTelegramBinding(std::int64_t id, bool allow) override {
        calls.push_back("resolveTelegramBinding " + std::to_string(id) + " " + yes(allow));
    }
    void stopTelegramPendingPoll() override { calls.push_back("stopTelegramPendingPoll"); }
    void showFirstDreamFailure(const std::string& t) override { calls.push_back("showFirstDreamFailure " + t); }
    void pollExtraction() override { calls.push_back("pollExtraction"); }
    void handleWakingMoment() override { calls.push_back("handleWakingMoment"); }
    void postBirthAnswer(const std::string& a) override { calls.push_back("postBirthAnswer " + a); }
    void postBirthSkipOne() override { calls.push_back("postBirthSkipOne"); }
    // A call without a value reads "enterBirthPause (none)", which differs from one with an empty
    // text.
    void enterBirthPause(const std::optional<std::string>& sub) override { calls.push_back("enterBirthPause " + opt(sub)); }
    void postBirthComplete(bool skipped) override { calls.push_back("postBirthComplete " + yes(skipped)); }
    void playJevWakingSound() override { calls.push_back("playJevWakingSound"); }
};

// Records the steps a page message can start. The refresh and the key state push stay silent, so
// they do not show up among the lines a test compares.
struct RecordingModels final : ModelsApi {
    explicit RecordingModels(Calls& c) : calls(c) {}
    Calls& calls;
    // A fixed id, so nothing that includes it varies between machines or runs.
    std::string jevDeviceID() override { return "device"; }
    void refreshModelState() override {}
    void pushJevKeyState(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    // The texts are joined by single spaces without quotes. An empty one in the middle leaves two
    // spaces in a row: "x", "" and "y" give "discoverOnboardingModels x  y".
    void discoverOnboardingModels(const std::string& p, const std::string& k, const std::string& b) override {
        calls.push_back("discoverOnboardingModels " + p + " " + k + " " + b);
    }
    // The argument is dropped, so a test can see that the price was asked for but not with which
    // selection.
    void priceImportForModelStep(const nlohmann::json&) override { calls.push_back("priceImportForModelStep"); }
    void restartOllamaAndReprobe() override { calls.push_back("restartOllamaAndReprobe"); }
    void findLocalModelServers() override { calls.push_back("findLocalModelServers"); }
    void probeModelHealth(const std::string& p, const std::string& k, const std::string& b, const std::string& m) override {
        calls.push_back("probeModelHealth " + p + " " + k + " " + b + " " + m);
    }
    void applyModelRecovery() override { calls.push_back("applyModelRecovery"); }
    void modelStepSubmitted() override { calls.push_back("modelStepSubmitted"); }
    // Writes its four texts in the same order as probeModelHealth, so the lines of the two differ
    // only in the name when the inputs are equal.
    void verifyKeyThenProceed(const std::string& p, const std::string& k, const std::string& b, const std::string& m) override {
        calls.push_back("verifyKeyThenProceed " + p + " " + k + " " + b + " " + m);
    }
    void modelCardDismissed() override { calls.push_back("modelCardDismissed"); }
    // Only the action is written. What else the body held is not visible in the list.
    void handleJevKeyBridge(const std::string& action, const Json&) override { calls.push_back("handleJevKeyBridge " + action); }
};

// Records changes and pushes for the surfaces. The queries answer with empty lists and the upkeep
// methods do nothing, so a test starts from a setup with no surface recorded.
struct RecordingSurfaces final : SurfacesApi {
    explicit RecordingSurfaces(Calls& c) : calls(c) {}
    Calls& calls;
    // The error the next Telepathy save reports, if any.
    std::optional<SetupRequestError> telepathyError;
    // Empty and not recorded, as is the answer of recordedSurfaces below.
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override {}
    void rewriteStaleHookEntries() override {}
    void repairLauncherForRuntime() override {}
    std::vector<std::string> recordedSurfaces() override { return {}; }
    // The completion runs before this method returns, so a test sees its effect without waiting
    // for a loop or thread. The line is written first and therefore stands before any the
    // completion causes. The completion must be callable, since it is called without a check. The
    // error is not cleared here: later saves report it too until the test resets it.
    void setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) override {
        calls.push_back("setTelepathy " + yes(on));
        completion(telepathyError);
    }
    void handleSurfaceToggle(const std::string& s, bool on) override { calls.push_back("handleSurfaceToggle " + s + " " + yes(on)); }
    void handleSurfaceRepair(const std::string& s) override { calls.push_back("handleSurfaceRepair " + s); }
    void pushSurfaceDetect() override { calls.push_back("pushSurfaceDetect"); }
    // The list passes through the sorting overload, so the line shows which surfaces were named
    // and not in what order.
    void handleSurfaceReconnect(const std::vector<std::string>& s) override { calls.push_back("handleSurfaceReconnect " + joined(s)); }
    void pushSurfaceState() override { calls.push_back("pushSurfaceState"); }
    void handleClaudeDesktopFix() override { calls.push_back("handleClaudeDesktopFix"); }
    void restoreTidiedSurfaces() override { calls.push_back("restoreTidiedSurfaces"); }
    void answerKeyTidy(const std::string& a) override { calls.push_back("answerKeyTidy " + a); }
    void pushSurfaceTidyNotice() override { calls.push_back("pushSurfaceTidyNotice"); }
    // No name is written as "(none)", so a stop without a surface differs from a stop of one named
    // surface.
    void stopSurfaceCapture(const std::optional<std::string>& s) override { calls.push_back("stopSurfaceCapture " + opt(s)); }
    void removeSurface(const std::string& s, bool forget) override { calls.push_back("removeSurface " + s + " " + yes(forget)); }
    void launchSurfaceSession(const std::string& s) override { calls.push_back("launchSurfaceSession " + s); }
    void revealConnectCopies() override { calls.push_back("revealConnectCopies"); }
    // The answer may be missing, and that reads "(none)" and not "false".
    void answerClaudeNote(std::optional<bool> on) override { calls.push_back("answerClaudeNote " + opt(on)); }
};

// Records the work on sources and imports. Starting the live capture and opening the folder panel
// are silent.
struct RecordingCapture final : CaptureApi {
    explicit RecordingCapture(Calls& c) : calls(c) {}
    Calls& calls;
    void startLiveCapture() override {}
    void startSessionSweep() override { calls.push_back("startSessionSweep"); }
    void startCalendarReader() override { calls.push_back("startCalendarReader"); }
    void runSessionSweep() override { calls.push_back("runSessionSweep"); }
    void resumeOwedToolHistory() override { calls.push_back("resumeOwedToolHistory"); }
    void readCalendarsIfAllowed() override { calls.push_back("readCalendarsIfAllowed"); }
    // The callback is never called, so nothing that waits for a chosen folder goes on, and a test
    // does not hang on a panel.
    void runFolderPanel(std::function<void(const std::optional<std::filesystem::path>&)>) override {}
    void loadSelectionPage(const std::string& m) override { calls.push_back("loadSelectionPage " + m); }
    void refreshImportEstimate() override { calls.push_back("refreshImportEstimate"); }
    // The origin is turned into a word because an enum class has no text of its own. Any value
    // other than setup reads "dataSources", so a further origin would need its own word here to be
    // told apart.
    void importWebChatExport(WebChatExportOrigin o) override {
        calls.push_back(std::string("importWebChatExport ") + (o == WebChatExportOrigin::setup ? "setup" : "dataSources"));
    }
    void refreshWebChatExportControl() override { calls.push_back("refreshWebChatExportControl"); }
    void followWebChatImportOnSourcesStep() override { calls.push_back("followWebChatImportOnSourcesStep"); }
    void handleImportMore(const std::optional<std::string>& s) override { calls.push_back("handleImportMore " + opt(s)); }
    void pushSourceCounts() override { calls.push_back("pushSourceCounts"); }
    void forgetCachedSourceCounts() override { calls.push_back("forgetCachedSourceCounts"); }
    void handleCalendarBridge(const std::string& a) override { calls.push_back("handleCalendarBridge " + a); }
    // Of the vault only the path is written, so two vaults that differ in other fields give the
    // same line.
    void connectVault(const ObsidianVault& v) override { calls.push_back("connectVault " + v.path); }
};

// Records switching, shortcut messages and addresses. Applying the setting and installing the
// actions do nothing, so they leave no trace in the list.
struct RecordingAsk final : AskApi {
    explicit RecordingAsk(Calls& c) : calls(c) {}
    Calls& calls;
    void apply(bool) override {}
    void installSelectionActions() override {}
    void setOn(bool on) override { calls.push_back("setOn " + yes(on)); }
    void shortcutMessage(const Json& body) override { calls.push_back("shortcutMessage " + body.dump()); }
    // The address is passed on as received, without decoding or parsing, so a test sees exactly
    // what the bridge handed over.
    void handle(const std::string& url) override { calls.push_back("handle " + url); }
};

// Records the restored page and the chosen surfaces. The steps that would start, preview or report
// a restore have empty bodies.
struct RecordingRestore final : RestoreApi {
    explicit RecordingRestore(Calls& c) : calls(c) {}
    Calls& calls;
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override {}
    // The failed names are sorted in the line, followed by the flag: "b" and "a" with false give
    // "loadRestoredPage [a,b] false".
    void loadRestoredPage(const std::vector<std::string>& failed, bool minted) override {
        calls.push_back("loadRestoredPage " + joined(failed) + " " + yes(minted));
    }
    // A fixed path by design not meant to exist, so a test does not depend on backups kept on the
    // machine.
    std::filesystem::path backupsDirectory() override { return "/nonexistent-backups"; }
    void beginRestorePreview(const std::filesystem::path&, const std::string&) override {}
    void presentRestoreProblem(const std::string&) override {}
    void applyRestoreSurfaces(const std::set<std::string>& s) override { calls.push_back("applyRestoreSurfaces " + joined(s)); }
};

// A runtime whose status a test sets through the owner's own methods and that records the retry.
struct RecordingRuntime final : RuntimeApi {
    explicit RecordingRuntime(Calls& c) : calls(c) {}
    Calls& calls;
    void stopServicesForTerms() override {}
    // Neither callback is called: the wait reports no progress and no end, so steps that depend on
    // its result do not run.
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)>) override {}
    void retryExtraction() override { calls.push_back("retryExtraction"); }
    void startFreshFromLeftover() override { calls.push_back("startFreshFromLeftover"); }
    void continueAfterHealthCheck() override { calls.push_back("continueAfterHealthCheck"); }
    void openDocker() override { calls.push_back("openDocker"); }
    void openRuntimeFolder() override { calls.push_back("openRuntimeFolder"); }
    void confirmReset() override { calls.push_back("confirmReset"); }
    // Passes the change on to the inherited changeStatus, so a test alters the status by the same
    // road as the owner and does not write to it directly. The function receives the status by
    // reference and edits it in place.
    void set(const std::function<void(RuntimeStatus&)>& change) { changeStatus(change); }
};

// A window service without windows: it records what the page rows ask of it and the scripts run in the page.
struct RecordingShell final : ShellApi {
    explicit RecordingShell(Calls& c) : calls(c) {}
    Calls& calls;
    // Scripts are kept in a list of their own and not in the shared one. A test can check their
    // order among themselves, but not whether a script ran before or after a recorded call.
    std::vector<std::string> scripts;
    void showWindow() override {}
    void ensureStatusItem() override {}
    void removeStatusItem() override {}
    bool hasStatusItem() const override { return false; }
    void rebuildMenu() override {}
    std::string statusLineText(JevState) override { return ""; }
    void refreshStatusIcon() override {}
    // Answers that no other window owner took the message, so the caller has to deal with it
    // itself.
    bool routeToWindowOwner(const std::string&) override { return false; }
    // Writes the view and the entry, with "(none)" when there is no entry. The variant below with
    // "Now" in its name is silent, so only this one can be checked through the list.
    void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) override {
        calls.push_back("showCompactWindow " + view + " " + opt(entry));
    }
    void showCompactWindowNow(const std::string&, const std::optional<std::string>&) override {}
    void applyClassicChrome() override {}
    void comeForward() override {}
    // Together with the next answer this claims a window with a loaded page, although there is
    // none, so callers that ask first do go on to run their scripts.
    bool mainWindowExists() const override { return true; }
    bool mainWebViewHasPage() const override { return true; }
    // No bundled text is found for any name, so callers follow the path for a missing file.
    std::optional<std::string> bundledText(const std::string&, const std::string&) override { return std::nullopt; }
    // The same view for any input. The real rules of the memory play no part here, and a test must
    // not expect the argument to matter.
    std::string lanternLastViewToRestore(const std::optional<std::string>&) override { return "memories"; }
    // The script is stored and not run, and nothing comes back from it.
    void evaluateInPage(const std::string& script) override { scripts.push_back(script); }
    void openWebSettings(const std::string& item) override { calls.push_back("openWebSettings " + item); }
    // Three states as with the login answer below: yes, no, and "(none)" for a question left open.
    void answerDockIcon(std::optional<bool> show) override { calls.push_back("answerDockIcon " + opt(show)); }
    void answerOpenAtLogin(std::optional<bool> open) override { calls.push_back("answerOpenAtLogin " + opt(open)); }
    // The three remember methods write what the bridge passed, before any cleaning. "Timeline"
    // stays "Timeline" in the line, since nothing is stored here.
    void rememberLanternView(const std::string& v) override { calls.push_back("rememberLanternView " + v); }
    void rememberLanternSection(const std::optional<std::string>& s) override { calls.push_back("rememberLanternSection " + opt(s)); }
    void rememberLanternLastViews(const std::optional<std::string>& v) override {
        calls.push_back("rememberLanternLastViews " + opt(v));
    }

protected:
    // Stays protected and draws nothing, so page changes that reach it leave no line.
    void drawPage(const Page&) override {}
};

}  // namespace jev::test
