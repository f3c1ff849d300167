/*
 * Takes a backup from choice to a restored runtime, one asynchronous step at a time.
 * beginRestorePreview makes the file the pending archive and has the restore script describe it
 * off the main thread; takeDescribeAnswer leads to the password page or a preview.
 * runPendingRestore runs the script, and finishRun then signs in, saves the model again, mints an
 * owner key, reconnects tools and may offer Telegram before a closing page. The pending archive,
 * its surfaces and the origin live in the shared restore state; the password and the backup's
 * settings stay in the service. Callbacks hold a weak pointer and stop once the service is gone.
 */
#include "restore/restore_service.h"

#include <utility>

#include "app/log.h"
#include "app/text.h"
#include "restore/backup_archives.h"
#include "restore/restore_decisions.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {

RestoreService::RestoreService(RestoreHost& host) : host_(host) {
    // The change rule holds for every change of the pending archive, also the ones made through the face.
    observer_ = onStateChanged([this](const RestoreState& s) {
        // The observer hears of state changes that have nothing to do with the archive, such as a
        // new origin, and must leave the password alone for those. Choosing the same archive again
        // also ends here, which is how a password just typed survives the second describe run.
        if (s.pendingRestoreArchive == seenArchive_) return;
        password_.reset();
        // Given up through the face (Cancel, the set-up welcome link): what the backup carried goes with it.
        const bool givenUp = seenArchive_ && !s.pendingRestoreArchive && !ownChange_;
        // Recorded before the nested changeState below: when that change comes back to this
        // observer, the archives already match and it returns at once instead of clearing a second
        // time.
        seenArchive_ = s.pendingRestoreArchive;
        if (givenUp) {
            settings_ = Json::object();
            onboarding_ = Json::object();
            if (!s.pendingRestoreSurfaces.empty())
                changeState([](RestoreState& next) { next.pendingRestoreSurfaces.clear(); });
        }
    });
}

RestoreService::~RestoreService() {
    *alive_ = false;
    // The observer captures this, so it has to be removed before the members go; a later state
    // change would otherwise call into a destroyed service.
    removeStateObserver(observer_);
}

// ---- Archives and the refusal ----

fs::path RestoreService::backupsDirectory() {
    return backupsDirectoryFrom(host_.envValue("JEV_BACKUP_LOCATION"), host_.operatorHome(), host_.applicationSupportURL());
}

void RestoreService::presentRestoreProblem(const std::string& text) {
    host_.showAlert("Could not restore", text + "\n\nNothing was changed.");
}

std::string RestoreService::displayName() {
    const std::string name = trimWhitespaceAndNewlines(host_.jevName());
    return name.empty() ? "Jev" : name;
}

// The flag is up only while changeState runs, and the observer reads it to tell the service's own
// clearing from a cancel. When the service ends a restore with nullopt, the password is dropped
// but settings_ and onboarding_ stay; a cancel from outside empties those too. This depends on
// observers being called before changeState returns.
void RestoreService::setPendingArchive(const std::optional<fs::path>& archive) {
    ownChange_ = true;
    changeState([&](RestoreState& s) { s.pendingRestoreArchive = archive; });
    ownChange_ = false;
}

void RestoreService::setOrigin(const std::string& origin) {
    changeState([&](RestoreState& s) { s.restorePreviewOrigin = origin; });
}

// Shows the refusal itself, so a caller that gets nullopt just returns without an alert of its
// own. The error_code form of exists does not throw: a path that cannot be checked counts as a
// missing script.
std::optional<fs::path> RestoreService::restoreScript() {
    const auto deploy = host_.deployDir();
    if (!deploy) {
        presentRestoreProblem(displayName() + " cannot find its own deploy folder, so it cannot restore.");
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path script = *deploy / "restore.sh";
    if (!fs::exists(script, ec)) {
        presentRestoreProblem("This build has no restore.sh beside it, so it cannot restore from a backup.");
        return std::nullopt;
    }
    return script;
}

// ---- Choosing and previewing ----

void RestoreService::loadRestoreChoosePage() {
    // Set before either branch, because the file chooser opened by restoreFromBackup reads the
    // origin from the state when the operator has picked a file.
    setOrigin("welcome");
    const auto archives = backupArchives(backupsDirectory());
    if (!archives.empty())
        beginRestorePreview(archives.front(), "welcome");
    else
        restoreFromBackup();
}

void RestoreService::restoreFromBackup() {
    // Asked before the chooser opens, so nobody picks a file only to learn that it cannot be
    // restored. beginRestorePreview asks again, since it is also called without the chooser.
    if (!restoreScript()) return;
    std::weak_ptr<bool> alive = alive_;
    host_.chooseBackupFile("Choose your backup", "The .zip " + displayName() + " wrote, or an older .sql.gz snapshot.",
                           [this, alive](const std::vector<fs::path>& chosen) {
                               // An empty choice means the chooser was closed without a file; a
                               // backup that was already pending stays as it was.
                               if (alive.expired() || chosen.empty()) return;
                               beginRestorePreview(chosen.front(), state().restorePreviewOrigin);
                           });
}

void RestoreService::beginRestorePreview(const fs::path& archive, const std::string& from) {
    // Anything but "settings" is stored as "welcome", so the later tests against "settings" have
    // just two cases to tell apart. The origin decides both the preview page and the closing page.
    setOrigin(from == "settings" ? "settings" : "welcome");
    const auto script = restoreScript();
    if (!script) return;
    const fs::path deploy = script->parent_path();
    // Only an absolute, canonical path to a regular file reaches the script; a link or a relative path is taken
    // as the file it names.
    std::error_code ec;
    // A relative path gives an empty canonical path, and so does a failed fs::canonical, for
    // example on a file that has been deleted. Both make describable false, and the script is
    // never started for them.
    const fs::path canonical = archive.is_absolute() ? fs::canonical(archive, ec) : fs::path();
    const bool describable = !canonical.empty() && !ec && isDescribablePath(canonical);
    // Even a file that cannot be described becomes pending for a moment, so the password of the
    // previous archive is dropped; describeFailed then clears it. The canonical form matters for
    // the good case, because takeDescribeAnswer compares this exact path with the one the run was
    // started for.
    setPendingArchive(describable ? canonical : archive.lexically_normal());
    host_.setStatus("Reading the backup");
    if (!describable) {
        logLine("[restore] not a file that can be described: " + archive.filename().string());
        describeFailed();
        return;
    }
    // Read after setPendingArchive on purpose: a different archive has reset password_ by now, so
    // one backup's password is never tried on another. The copy also keeps the worker from reading
    // a member that the main thread may change.
    const std::optional<std::string> password = password_;
    ProcessRunner& runner = host_.processRunner();
    RestoreHost& host = host_;
    std::weak_ptr<bool> alive = alive_;
    // The worker uses only copies and the two references, so the runner must outlive the describe
    // call. Its own expiry check merely spares a pointless hop; the service can still go before
    // the main thread takes the step, which is why the check is repeated there before this is
    // used.
    host_.runOffMain([&runner, &host, alive, this, script = *script, canonical, deploy, password] {
        std::string text = describeArchiveProcess(runner, script, canonical, deploy, password);
        if (alive.expired()) return;
        host.onMainWhileAlive([this, alive, canonical, text = std::move(text)] {
            if (alive.expired()) return;
            takeDescribeAnswer(canonical, text);
        });
    });
}

// Ends in one of three ways: unreadable text gives the refusal and the welcome page, a sealed
// backup gives the password page, and a readable one gives a preview. From the password page
// restorePasswordSubmitted starts a new describe run, whose answer arrives here again.
void RestoreService::takeDescribeAnswer(const fs::path& archive, const std::string& text) {
    // An answer for an archive that is no longer pending is dropped: a later choice decides the page.
    if (state().pendingRestoreArchive != archive) {
        logLine("[restore] dropped the answer for " + archive.filename().string() + ": another backup was chosen");
        return;
    }
    const auto answer = parseDescribe(text);
    if (!answer) {
        describeFailed();
        return;
    }
    if (answerBool(*answer, "needs_password")) {
        const bool wrong = answerBool(*answer, "wrong_password");
        // A password that failed is forgotten, so it cannot go along with a later run. On the
        // first look at a sealed backup there is no password yet: needs_password is set without
        // wrong_password, and the page opens without the error.
        if (wrong) password_.reset();
        host_.setStatus(wrong ? "That password does not open it" : "This backup is sealed");
        loadRestorePasswordPage(*answer, wrong);
        return;
    }
    // Stored before the page is drawn, because the Settings preview asks whether settings_ is
    // empty. applyRestoreIdentity reads both objects later.
    settings_ = answerObject(*answer, "settings");
    onboarding_ = answerObject(*answer, "onboarding");
    const auto surfaces = answerTexts(*answer, "surfaces");
    changeState([&](RestoreState& s) { s.pendingRestoreSurfaces = surfaces; });
    holdRestoreCarried(*answer);
    loadRestorePreviewPage(*answer);
}

void RestoreService::describeFailed() {
    host_.setStatus("Could not read the backup");
    setPendingArchive(std::nullopt);
    presentRestoreProblem("That file could not be read as a " + displayName() + " backup.");
    host_.loadWelcomePage();
}

// The two parts are treated differently: the app preferences wait in heldPreferences_ until a run
// has succeeded, while the backup's model is merged into the current model settings now. The host
// is written to only when the merge changed something.
void RestoreService::holdRestoreCarried(const Json& answer) {
    heldPreferences_ = answerObject(answer, "app_preferences");
    const auto current = host_.modelSettings();
    const auto next = adoptBackupModel(current, answer);
    if (!(next == current)) host_.setModelSettings(next);
}

void RestoreService::loadRestorePreviewPage(const Json& answer) {
    if (state().restorePreviewOrigin != "settings") {
        loadRestoreBackupPage(answer);
        return;
    }
    host_.setCurrentSetupPage("restore-preview");
    host_.showPreviewPage(restorePreviewView(answer, hasRestorableJev(host_.applicationSupportURL()), !settings_.empty(),
                                             [this](const std::string& t) { return host_.friendlyStamp(t); }));
}

void RestoreService::loadRestoreBackupPage(const Json& answer) {
    host_.setCurrentSetupPage("restore-preview");
    // Kept with the host because the describe answer is gone by the end of the restore;
    // loadHelloAgainPage reads the number back for its closing page.
    host_.setRestoredMemoryCount(answerWhole(answerObject(answer, "counts"), "memories"));
    std::vector<ListedArchive> listed;
    for (const auto& path : backupArchives(backupsDirectory())) {
        ListedArchive a;
        a.path = path;
        std::error_code ec;
        auto canonical = fs::canonical(path, ec);
        // A file that vanishes or cannot be read while the list is built keeps its row; just the
        // canonical path or the size is left at its default. Both calls take the error_code, so
        // neither throws.
        if (!ec) a.canonical = canonical;
        a.date = backupDate(path);
        auto size = fs::file_size(path, ec);
        if (!ec) a.bytes = static_cast<std::int64_t>(size);
        listed.push_back(std::move(a));
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    host_.showBackupPage(restoreBackupView(answer, listed, state().pendingRestoreArchive,
                                           hasRestorableJev(host_.applicationSupportURL()), now));
}

// ---- The sealed backup's password ----

void RestoreService::loadRestorePasswordPage(const Json& answer, bool wrong) {
    host_.setCurrentSetupPage("restore-password");
    host_.showPasswordPage(restorePasswordView(answer, wrong, [this](const std::string& t) { return host_.friendlyStamp(t); }));
}

void RestoreService::restorePasswordSubmitted(const Json& body) {
    const auto archive = state().pendingRestoreArchive;
    if (!archive) {
        presentRestoreProblem("There is no backup waiting to be restored.");
        return;
    }
    const std::string password = answerText(body, "password");
    // An empty entry is ignored and the page stays as it is. The password is used exactly as
    // typed, without trimming, since spaces may be part of it.
    if (password.empty()) return;
    // Set before the new describe run, which picks it up from here. The pending archive is already
    // canonical, so resolving it again normally gives the same path, and the observer sees no
    // change that would reset the password.
    password_ = password;
    beginRestorePreview(*archive, state().restorePreviewOrigin);
}

// ---- The restored account ----

void RestoreService::applyRestoreIdentity() {
    // Merges what the backup's settings and onboarding answers say into the current identity, so
    // it has an effect only after takeDescribeAnswer has filled them. An unchanged result is not
    // written.
    const auto current = host_.identity();
    const auto next = adoptRestoreIdentity(current, settings_, onboarding_);
    if (!(next == current)) host_.setIdentity(next);
}

void RestoreService::loadRestoreAccountPage(const std::string& message) {
    host_.setCurrentSetupPage("restore-account");
    const auto id = host_.identity();
    RestoreAccountView view;
    const std::string name = trimWhitespaceAndNewlines(id.operatorName);
    view.title = name.empty() ? "Welcome back." : "Welcome back, " + name + ".";
    view.message = message;
    view.email = id.adminEmail;
    // An address that is already known is shown but cannot be edited; the field opens for typing
    // only when the identity has none.
    view.emailReadonly = !id.adminEmail.empty();
    view.termsChecked = host_.termsBoxChecked();
    host_.showAccountPage(view);
}

void RestoreService::restoreAccountSubmitted(const Json& body) {
    auto id = host_.identity();
    const bool emailGiven = body.is_object() && body.contains("adminEmail") && body["adminEmail"].is_string();
    // A body without a text adminEmail falls back to the known address. A field holding only
    // blanks trims to empty, and the next line then keeps the known address rather than erasing
    // it.
    const std::string email = trimWhitespaceAndNewlines(emailGiven ? body["adminEmail"].get<std::string>() : id.adminEmail);
    if (!email.empty()) id.adminEmail = email;
    const std::string password = trimWhitespaceAndNewlines(answerText(body, "adminPassword"));
    // Comes before the check, so the host has the entries even when the page is drawn again with a
    // problem.
    host_.setAccount(id.adminEmail, password);
    if (auto problem = restoreAccountProblem(id.adminEmail, password, answerBool(body, "termsAccepted"), displayName())) {
        loadRestoreAccountPage(*problem);
        return;
    }
    if (!host_.termsCurrentAccepted()) host_.recordTermsAccepted();
    host_.loadApiKeyPage();
}

// ---- The restore run and what the backup does not carry ----

void RestoreService::applyHeldRestorePreferences() {
    // Taken and emptied in one step: a second call finds nothing.
    const Json held = std::exchange(heldPreferences_, Json::object());
    // Open at login goes through the host's own answer call, the other keys are stored as plain
    // defaults. get<bool> throws on any other JSON type, so heldPreferenceWrites has to deliver a
    // boolean for that key.
    for (const auto& pref : heldPreferenceWrites(held)) {
        if (pref.key == "jevOpenAtLogin")
            host_.answerOpenAtLogin(pref.value.get<bool>());
        else
            host_.storeDefault(pref.key, pref.value);
    }
}

void RestoreService::runPendingRestore() {
    // running_ is set and cleared on the main thread, before the worker starts and in finishRun,
    // so a second press is caught here without a lock.
    if (running_) {
        logLine("[restore] a restore is already running; this one is refused");
        return;
    }
    const auto deploy = host_.deployDir();
    const auto archive = state().pendingRestoreArchive;
    if (!deploy || !archive) {
        presentRestoreProblem("There is no backup waiting to be restored.");
        return;
    }
    // Checked before the page changes and the busy state is set, so a refusal leaves the operator
    // where they were.
    if (!hasRestorableJev(host_.applicationSupportURL())) {
        presentRestoreProblem("There is no Jev on this computer yet to restore into. Finish setting one up, then restore "
                              "this backup from Settings, under Backup.");
        return;
    }
    const fs::path script = *deploy / "restore.sh";
    host_.setStatus("Restoring from backup");
    host_.loadInstallingPage();
    host_.setBusy(true);
    running_ = true;
    // Copied, because password_ can be reset on the main thread while the script is still running.
    const std::optional<std::string> password = password_;
    ProcessRunner& runner = host_.processRunner();
    RestoreHost& host = host_;
    std::weak_ptr<bool> alive = alive_;
    host_.runOffMain([&runner, &host, alive, this, script, archive = *archive, cwd = *deploy, password] {
        RestoreRunAnswer answer = runRestoreProcess(runner, script, archive, cwd, password);
        if (alive.expired()) return;
        host.onMainWhileAlive([this, alive, answer = std::move(answer)] {
            if (alive.expired()) return;
            finishRun(answer);
        });
    });
}

// The password is dropped whatever the outcome. A failure also clears the pending archive, so
// another attempt starts with choosing a backup. After a success the archive stays pending until a
// closing page is drawn, because offerTelegramIfRestored takes it as the sign that a restore is
// still under way.
void RestoreService::finishRun(const RestoreRunAnswer& answer) {
    running_ = false;
    password_.reset();
    host_.setBusy(false);
    if (!answer.ok) {
        setPendingArchive(std::nullopt);
        host_.setStatus("Restore failed");
        presentRestoreProblem(restoreFailureText(answer.detail));
        host_.loadWelcomePage();
        return;
    }
    host_.setStatus("Restored");
    // Only now are the held preferences written, so a failed run leaves the app's own preferences
    // untouched.
    applyHeldRestorePreferences();
    std::weak_ptr<bool> alive = alive_;
    // The steps after this depend on each other: sign in, save the model, then mint the key.
    // Without a session the rest is skipped, and the closing page is told that no key was minted.
    host_.ensureResidentSession([this, alive](bool signedIn) {
        if (alive.expired()) return;
        if (!signedIn) {
            logLine("[restore] could not sign in against the restored database: " +
                    host_.lastAuthFailureReason().value_or("unknown"));
            loadRestoredPage({}, false);
            return;
        }
        reapplyChosenModel([this, alive] {
            if (!alive.expired()) mintOwnerKey();
        });
    });
}

void RestoreService::reapplyChosenModel(std::function<void()> then) {
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON("/llm-connectors/default", "PUT", host_.chosenConnectorPayload(), 20,
                      [this, alive, then = std::move(then)](const std::optional<Json>& reply, const std::string& error) {
                          if (alive.expired()) return;
                          // The provider key is let go only after the runtime has answered; when
                          // the save fails the host still has it. Either way the restore goes on.
                          if (reply)
                              host_.clearProviderKey();
                          else
                              logLine("[restore] could not re-apply the chosen model: " + error);
                          then();
                      });
}

void RestoreService::mintOwnerKey() {
    const Json body{{"mode", "full"}, {"label", ownerKeyLabel(host_.jevName())}, {"surface", "domo-jev-app"}};
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON("/users/me/mcp-key", "POST", body, 20,
                      [this, alive](const std::optional<Json>& reply, const std::string&) {
                          if (alive.expired()) return;
                          const auto key = nonEmptyText(reply, "api_key");
                          if (!key) {
                              logLine("[restore] could not mint an owner key against the restored database");
                              offerTelegramIfRestored({}, false);
                              return;
                          }
                          // Saved before any tool is offered, since applyRestoreSurfaces refuses
                          // to connect tools while the host holds no token.
                          host_.saveMcpToken(*key);
                          const auto& surfaces = state().pendingRestoreSurfaces;
                          if (surfaces.empty()) {
                              offerTelegramIfRestored({}, true);
                              return;
                          }
                          host_.selectRestoredSurfaces(std::set<std::string>(surfaces.begin(), surfaces.end()));
                          host_.setStatus("Connected tools");
                          // Asked for before the page is built, because its rows are the backup's
                          // surfaces matched against the tools the host reports as available.
                          host_.detectToolsForRestore();
                          loadUseWithRestoredPage();
                      });
}

void RestoreService::loadUseWithRestoredPage() {
    host_.setCurrentSetupPage("use-with-restored");
    UseWithRestoredView view;
    view.name = displayName();
    for (const auto& id : restoredToolIds(state().pendingRestoreSurfaces, host_.availableToolIds()))
        view.rows.push_back({id, host_.toolName(id)});
    view.modelWords = restoreModelWords(host_.modelSettings().provider);
    host_.showUseWithRestoredPage(view);
}

void RestoreService::applyRestoreSurfaces(const std::set<std::string>& surfaces) {
    if (!host_.holdsMcpToken()) {
        host_.loadApiKeyPage("Finish setting up " + displayName() + " before connecting surfaces.");
        return;
    }
    const auto available = host_.availableToolIds();
    std::set<std::string> chosen;
    // Ids that are not available on this computer are dropped without a word. For example, with a
    // and b requested and only b available, just b is selected, and the summary counts out of one.
    for (const auto& id : surfaces)
        if (available.count(id)) chosen.insert(id);
    host_.selectSurfaces(chosen);
    if (chosen.empty()) {
        offerTelegramIfRestored({}, true);
        return;
    }
    host_.setBusy(true);
    host_.setStatus("Reconnecting");
    host_.loadApplyingSelectionPage(chosen);
    std::weak_ptr<bool> alive = alive_;
    host_.reconnectTools(chosen, [this, alive, count = chosen.size()](const std::vector<std::string>& failed) {
        if (alive.expired()) return;
        host_.setBusy(false);
        host_.setStatus("Ready");
        // With three tools chosen and one failed this reads "2/3 surfaces reconnected". The
        // subtraction is unsigned, so reconnectTools must not report more failures than tools it
        // was given.
        const std::string summary =
            std::to_string(count - failed.size()) + "/" + std::to_string(count) + " surfaces reconnected";
        host_.setSetupSummary(summary);
        logLine("[restore] " + summary);
        offerTelegramIfRestored(failed, true);
    });
}

void RestoreService::offerTelegramIfRestored(const std::vector<std::string>& surfacesFailed, bool keyMinted) {
    // The offer needs all three: Telegram switched on, a minted key and a restore still pending.
    // Once a closing page has cleared the archive, a later call goes straight to the closing page
    // again.
    if (!telegramOn(host_.envValue("JEV_TELEGRAM_ENABLED")) || !keyMinted || !state().pendingRestoreArchive) {
        loadRestoredPage(surfacesFailed, keyMinted);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON("/connections", "GET", Json::object(), 20,
                      [this, alive, surfacesFailed, keyMinted](const std::optional<Json>& reply, const std::string&) {
                          if (alive.expired()) return;
                          if (repliesTelegramChannel(reply)) {
                              // The failed tools are put into the state because the Telegram page
                              // comes in between; the closing page is not drawn here, and the list
                              // would otherwise be lost with this callback.
                              changeState([&](RestoreState& s) { s.pendingRestoreSurfacesFailed = surfacesFailed; });
                              host_.setStatus("Telegram");
                              host_.loadTelegramPage();
                          } else {
                              loadRestoredPage(surfacesFailed, keyMinted);
                          }
                      });
}

void RestoreService::loadRestoredPage(const std::vector<std::string>& surfacesFailed, bool keyMinted) {
    if (state().restorePreviewOrigin != "settings") {
        loadHelloAgainPage(surfacesFailed, keyMinted);
        return;
    }
    host_.setCurrentSetupPage("restored");
    host_.ensureStatusItem();
    host_.showRestoredPage({displayName(), surfacesFailed, keyMinted});
    // Last step on purpose: clearing the archive ends the restore. It counts as the service's own
    // change, so the settings and onboarding answers are kept.
    setPendingArchive(std::nullopt);
}

void RestoreService::loadHelloAgainPage(const std::vector<std::string>& surfacesFailed, bool keyMinted) {
    host_.setCurrentSetupPage("restored");
    host_.ensureStatusItem();
    host_.settleHelloAgain();
    HelloAgainView view;
    view.name = displayName();
    view.operatorName = trimWhitespaceAndNewlines(host_.operatorName());
    view.memoryCount = host_.restoredMemoryCount();
    // A set orders the ids as text.
    for (const auto& id : host_.selectedSurfaceIDs()) view.toolNames.push_back(host_.toolName(id));
    view.surfacesFailed = surfacesFailed;
    view.keyMinted = keyMinted;
    host_.showHelloAgainPage(view);
    setPendingArchive(std::nullopt);
}

// ---- The recovery key ----

void RestoreService::offerRecoveryKey(bool retried, std::function<void()> then) {
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON("/jev/backups/recovery-key", "GET", Json::object(), 20,
                      [this, alive, retried, then = std::move(then)](const std::optional<Json>& reply, const std::string&) {
        if (alive.expired()) return;
        if (!reply) {
            // retried limits this to two questions: the first failure has the runtime brought up
            // and asks again with true, the second gives up and runs then. Set-up is therefore
            // never held up by a runtime that does not answer.
            if (retried) {
                then();
                return;
            }
            host_.ensureRuntimeForSetup([this, alive, then](bool answers) {
                if (alive.expired()) return;
                if (answers)
                    offerRecoveryKey(true, then);
                else
                    then();
            });
            return;
        }
        if (!recoveryKeyOwed(reply)) {
            then();
            return;
        }
        host_.requestJSON("/jev/backups/recovery-key", "POST", Json::object(), 20,
                          [this, alive, then](const std::optional<Json>& minted, const std::string&) {
            if (alive.expired()) return;
            const auto key = nonEmptyText(minted, "recovery_key");
            // A failed request and a reply without a usable key are handled alike: no page is
            // shown, nothing is held, and set-up goes on.
            if (!key) {
                logLine("[restore] the runtime made no recovery key; set-up goes on without one");
                then();
                return;
            }
            // A continuation already held is dropped: this offer's step is the one the page holds now.
            recoveryKeyContinuation_ = then;
            // The continuation is in place before the page appears, so a press on its button finds
            // a step to run.
            loadRecoveryKeyPage(*key);
        });
    });
}

void RestoreService::loadRecoveryKeyPage(const std::string& key) {
    host_.setCurrentSetupPage("recovery-key");
    host_.showRecoveryKeyPage({displayName(), key});
}

void RestoreService::recoveryKeySaved() {
    if (!recoveryKeyContinuation_) return;
    // Emptied before the request goes out, so a second press during the wait returns above and the
    // step cannot run twice.
    std::function<void()> then = std::exchange(recoveryKeyContinuation_, nullptr);
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON("/jev/backups/recovery-key/saved", "POST", Json::object(), 20,
                      [alive, then = std::move(then)](const std::optional<Json>& reply, const std::string& error) {
                          if (alive.expired()) return;
                          // A failed report is only logged; the operator has the key already, so
                          // the held step runs all the same.
                          if (!reply) logLine("[restore] could not tell the runtime that the recovery key was saved: " + error);
                          then();
                      });
}

}  // namespace jev
