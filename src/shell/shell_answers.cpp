// The shell's page dialogs and downloads, its answers to the Dock and open-at-login switches, the main window's
// delegate with the model-step reminder, and the name and persona of record.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/desktop_presence.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "shell/shell_residents.h"
#include "shell/status_menu.h"

namespace jev {

namespace {

constexpr double kRecordTimeout = 20;

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

Shell::Residents::Residents(JevDomoApp& app)
    : pageDialogs(*app.platform().alerts, *app.platform().filePanels, *app.platform().host, app.scheduler(),
                  [a = &app] { return a->displayName(); }),
      reminder(app.defaults(), *app.platform().notifier, app.scheduler()),
      windowDelegate(app, reminder) {}

Shell::Residents& Shell::residents() {
    if (!residents_) residents_ = std::make_unique<Residents>(app_);
    return *residents_;
}

void Shell::attachResidents() {
    Residents& r = residents();
    r.pageDialogs.attach(*webView_, window_.get());
    window_->onShouldClose([this] { return residents().windowDelegate.windowShouldClose(); });
    window_->onDidBecomeKey([this] { residents().windowDelegate.windowDidBecomeKey(); });
}

void Shell::whenHoldPainted(std::function<void()> work) { residents().pageDialogs.holdPainted().whenHoldPainted(std::move(work)); }

WindowDelegate& Shell::windowDelegate() { return residents().windowDelegate; }

ModelStepReminder& Shell::modelStepReminder() { return residents().reminder; }

void Shell::rearmModelStepReminder() { residents().windowDelegate.rearmModelStepReminder(); }

// ---- The Dock icon and open-at-login switches ---------------------------------------------------------------------

void Shell::answerDockIcon(std::optional<bool> show) {
    if (show) {
        app_.defaults().setBool("jevKeepDockIcon", *show);
        // Takes effect only while resident; otherwise when resident mode begins.
        app_.desktop().applyDockIconPreference();
    }
    if (!webView_) return;
    const bool keep = app_.defaults().boolValue("jevKeepDockIcon").value_or(true);
    webView_->evaluate(std::string("window.jevDockIcon && window.jevDockIcon(") + flag(keep) + ");");
}

void Shell::answerOpenAtLogin(std::optional<bool> open) {
    if (open) {
        app_.defaults().setBool("jevOpenAtLogin", *open);
        // Without the record the registration step takes the operator's choice as new and registers again,
        // instead of respecting an earlier removal of the login item.
        if (*open) {
            std::error_code ec;
            std::filesystem::remove(app_.supportFiles().applicationSupportURL() / DesktopPresence::kRegisteredVersionFile, ec);
        }
        app_.desktop().registerForLaunchAtLoginIfPossible();
        rebuildMenu();
    }
    if (!webView_) return;
    const bool atLogin = app_.defaults().boolValue("jevOpenAtLogin").value_or(true);
    webView_->evaluate(std::string("window.jevOpenAtLogin && window.jevOpenAtLogin(") + flag(atLogin) + ");");
}

// ---- The records of name and persona -------------------------------------------------------------------------------

void Shell::refreshNameOfRecord() {
    app_.api().requestJSON("/jev-config", "GET", Json::object(), std::nullopt, kRecordTimeout, false,
                           [this, life = life_.weak()](Result<Json> reply) {
                               if (!reply.ok()) return;
                               auto name = StatusMenu::nameOfRecord(reply.value());
                               if (!name) return;
                               app_.onMainWhileAlive([this, life, name] {
                                   if (life.alive()) app_.setup().adoptRenamedJev(*name);
                               });
                           });
}

void Shell::refreshPersonaOfRecord() {
    if (!app_.supportFiles().onboardingComplete()) return;
    app_.api().requestJSON("/jev-config/persona", "GET", Json::object(), std::nullopt, kRecordTimeout, false,
                           [this, life = life_.weak()](Result<Json> reply) {
                               if (!reply.ok()) return;
                               std::optional<Json> choice = personaOfRecord(reply.value());
                               app_.onMainWhileAlive([this, life, choice] {
                                   if (!life.alive()) return;
                                   if (choice)
                                       app_.setup().adoptPersonaChoice(*choice, false);
                                   else
                                       app_.setup().askPersonaOnce();
                               });
                           });
}

}  // namespace jev
