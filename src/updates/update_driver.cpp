/*
 * Runs the application's side of its own updates: it sets up and starts the update engine, answers
 * the engine's question whether a check may run, and presents what a check finds. Control comes in
 * from the menu, from start-up or from a runtime that has become healthy, and comes back through
 * the callbacks registered in startUpdateChecks. Those callbacks hold the driver by pointer, so it
 * must outlive the engine's use of them. A refused background check leaves a flag with the keeper,
 * which runDeferredUpdateCheck later spends.
 */
#include "updates/update_driver.h"

#include <memory>

#include "app/log.h"
#include "app/text.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "updates/update_offer.h"

namespace jev {

std::string UpdateDriver::displayName() {
    const std::string name = trimWhitespaceAndNewlines(host_.jevName());
    return name.empty() ? "Jev" : name;
}

// A call that returns early for unfinished onboarding leaves started_ false, so a later call can
// still start the engine.
void UpdateDriver::startUpdateChecks(bool force) {
    if (started_) return;
    if (!force && !host_.onboardingComplete()) return;
    Updater& updater = host_.updater();
    updater.setInstalledVersion([this] { return host_.bundledAppVersion(); });
    UpdaterDelegate delegate;
    delegate.mayPerformUpdateCheck = [this](UpdateCheckKind kind) { return mayPerformUpdateCheck(kind); };
    delegate.didFindValidUpdate = [this](const AppcastItem& item) { keeper_.updateFound(item); };
    delegate.willInstallUpdate = [this](const AppcastItem& item) { keeper_.updateWillInstall(item); };
    delegate.willRelaunchApplication = [this] { keeper_.updateWillRelaunch(); };
    delegate.didAbortWithError = [this](const std::string&) { keeper_.updateAborted(); };
    updater.setDelegate(std::move(delegate));
    updater.onUpdateFound([this](const AppcastItem& item, bool userInitiated, Updater::Reply reply) {
        showUpdateFound(item, userInitiated, std::move(reply));
    });
    // Done before the engine starts, so that showUpdateFound judges an offer against the skip
    // record as this call leaves it.
    UpdateSkipRecord::forgetIfSpent(host_.defaults(), host_.bundledAppVersion());
    updater.setHttpHeaders({{"X-Jev-App-Token", host_.appToken()}});
    updater.setAutomaticallyDownloadsUpdates(false);
    // Created once per process, whatever its start answers: a failed start is not tried again.
    started_ = true;
    // On failure started_ stays true, so later calls return at the top and this alert is not
    // raised again.
    if (const auto error = updater.startUpdater()) {
        logLine("[update] the updater did not start: " + *error);
        AlertSpec alert;
        alert.title = "Jev could not start checking for updates";
        alert.text = *error;
        alert.style = AlertStyle::warning;
        alert.buttons = {"Close"};
        host_.alerts().show(alert, [](const AlertAnswer&) {});
    }
}

void UpdateDriver::checkForUpdatesManual() {
    if (host_.localOnlyIsOn()) {
        AlertSpec alert;
        alert.title = "Local only is on";
        alert.text = "Jev did not check for updates, because that would contact " + host_.productSiteHost() +
                     ". Turn Local only off in Settings to check.";
        alert.buttons = {"OK"};
        alert.activateFirst = true;
        host_.alerts().show(alert, [](const AlertAnswer&) {});
        return;
    }
    // Forced, so a check asked for by hand works before onboarding is complete; it does nothing
    // when the engine was already started.
    startUpdateChecks(true);
    host_.comeForward();
    if (started_) host_.updater().checkForUpdates();
}

void UpdateDriver::runDeferredUpdateCheck() {
    if (!keeper_.updateCheckDeferred() || host_.localOnlyIsOn()) return;
    // Cleared before the check, because mayPerformUpdateCheck may set it again while the runtime
    // is busy; clearing afterwards would lose that new deferral.
    keeper_.noteUpdateCheckDeferred(false);
    if (started_) host_.updater().checkForUpdatesInBackground();
}

// Local only refuses both kinds of check and records no deferral. A busy runtime holds back only
// background checks: while dreaming, a manual check still passes and a background one gets code 1.
std::optional<UpdateCheckRefusal> UpdateDriver::mayPerformUpdateCheck(UpdateCheckKind kind) {
    if (host_.localOnlyIsOn()) {
        logLine("[update] check refused: Local only is on");
        return UpdateCheckRefusal{2, "Local only is on, so Jev did not check for updates."};
    }
    const JevState state = host_.jevState();
    if (kind == UpdateCheckKind::background &&
        (host_.firstDreamRunning() || state == JevState::importing || state == JevState::dreaming)) {
        keeper_.noteUpdateCheckDeferred(true);
        const std::string name = displayName();
        logLine("[update] scheduled check deferred: " + name + " is mid-" +
                (state == JevState::importing ? "import" : "dream"));
        return UpdateCheckRefusal{1, name + " is part way through a cycle; the update check waits for it to finish."};
    }
    return std::nullopt;
}

void UpdateDriver::showUpdateFound(const AppcastItem& item, bool userInitiated, Updater::Reply reply) {
    const std::string installed = host_.bundledAppVersion();
    const std::string offered = item.displayVersion;
    const auto skipped = UpdateSkipRecord::standing(host_.defaults(), installed);
    const UpdatePolicy::SkipAnswer answer =
        UpdatePolicy::skipAnswer(installed, offered, UpdatePolicy::securityFloor(item), skipped);

    // An information-only item takes the standard prompt even when the skip answer is not
    // "allowed".
    if (answer.kind == UpdatePolicy::SkipAnswer::Kind::allowed || item.isInformationOnly) {
        Defaults* defaults = &host_.defaults();
        // The choice arrives later, so the versions are captured by value; a skip is stored before
        // the engine gets its reply.
        host_.updater().showStandardUpdateFound(
            item, userInitiated, [defaults, offered, installed, reply = std::move(reply)](UpdateChoice choice) {
                if (choice == UpdateChoice::skip) UpdateSkipRecord::remember(*defaults, offered, installed);
                if (reply) reply(choice);
            });
        return;
    }

    logLine("[update] offering " + offered + " with no skip: " + UpdatePolicy::describe(answer));
    host_.updater().hideOwnWindows();
    const UpdatePolicy::UpdateFoundAlert words = UpdatePolicy::updateFoundAlert(item, answer);
    AlertSpec alert;
    alert.title = words.message;
    alert.text = words.informative;
    alert.buttons = words.buttons;
    alert.defaultButton = 0;
    alert.safeButton = 1;
    alert.activateFirst = userInitiated;
    // Install on the first button; anything else (the second, Escape, closing) dismisses: never a skip.
    auto once = std::make_shared<Updater::Reply>(std::move(reply));
    // The copies of this handler share one reply. It is moved out and emptied before the call, so
    // a second answer, even one arriving during the call, finds nothing to run.
    host_.alerts().show(alert, [once](const AlertAnswer& answer) {
        if (!*once) return;
        auto fn = std::move(*once);
        *once = nullptr;
        fn(answer.button == 0 ? UpdateChoice::install : UpdateChoice::dismiss);
    });
}

}  // namespace jev
