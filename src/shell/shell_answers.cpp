// The shell's page dialogs and downloads, its answers to the Dock and open-at-login switches, the main window's
// delegate with the model-step reminder, and the name and persona of record.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/desktop_presence.h"
#include "app/features/setup_api.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "shell/shell_residents.h"
#include "shell/status_menu.h"

namespace jev {

namespace {

constexpr double kRecordTimeout = 20;

// Spells the value as a bare JavaScript literal, so that a script carries a boolean and not quoted
// text: false gives window.jevDockIcon(false).
const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Members are built in the order the struct declares them, so the reminder exists before the
// delegate that is handed it. The name is given as a function that asks the host at each call, so
// dialogs don't keep a name from before a rename. The host must outlive this object.
Shell::Residents::Residents(ShellHost& host, WindowDelegateHost& delegateHost, ShellApi& shell)
    : pageDialogs(*host.platform().alerts, *host.platform().filePanels, *host.platform().host, host.scheduler(),
                  [h = &host] { return h->displayName(); }),
      reminder(host.defaults(), *host.platform().notifier, host.scheduler()),
      windowDelegate(delegateHost, shell, reminder) {}

// Built at first use and then kept, so the accessors below work in whatever order they are called.
// Nothing locks the first build, so callers must share one thread.
Shell::Residents& Shell::residents() {
    if (!residents_) residents_ = std::make_unique<Residents>(host_, hosts_->windowDelegateHost(), *this);
    return *residents_;
}

// Needs the window and its web view to be made already, since the web view is dereferenced here.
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
    // Without a value the call is only a question: nothing is saved, and the page still gets its
    // answer.
    if (show) {
        host_.defaults().setBool("jevKeepDockIcon", *show);
        // Takes effect only while resident; otherwise when resident mode begins.
        host_.applyDockIconPreference();
    }
    if (!webView_) return;
    // Read back from the defaults and not echoed from the argument. A preference never set counts
    // as true, so a first question is answered with window.jevDockIcon(true).
    const bool keep = host_.defaults().boolValue("jevKeepDockIcon").value_or(true);
    // The test before the call makes the script do nothing on a page that doesn't define the
    // function.
    webView_->evaluate(std::string("window.jevDockIcon && window.jevDockIcon(") + flag(keep) + ");");
}

void Shell::answerOpenAtLogin(std::optional<bool> open) {
    if (open) {
        host_.defaults().setBool("jevOpenAtLogin", *open);
        // Without the record the registration step takes the operator's choice as new and registers again,
        // instead of respecting an earlier removal of the login item.
        if (*open) {
            std::error_code ec;
            // The error code form doesn't throw, and a file that is already gone is no error, so
            // the switch goes on either way.
            std::filesystem::remove(host_.applicationSupportURL() / DesktopPresence::kRegisteredVersionFile, ec);
        }
        // Runs for off as well as on, after the preference is saved.
        host_.registerForLaunchAtLoginIfPossible();
        rebuildMenu();
    }
    if (!webView_) return;
    const bool atLogin = host_.defaults().boolValue("jevOpenAtLogin").value_or(true);
    webView_->evaluate(std::string("window.jevOpenAtLogin && window.jevOpenAtLogin(") + flag(atLogin) + ");");
}

// ---- The records of name and persona -------------------------------------------------------------------------------

void Shell::refreshNameOfRecord() {
    host_.requestJSON("/jev-config", "GET", Json::object(), kRecordTimeout,
                           [this, life = life_.weak()](Result<Json> reply) {
                               // A failed request or a reply without a usable name leaves the
                               // present name alone.
                               if (!reply.ok()) return;
                               auto name = StatusMenu::nameOfRecord(reply.value());
                               if (!name) return;
                               host_.onMainWhileAlive([this, life, name] {
                                   if (life.alive()) host_.adoptRenamedJev(*name);
                               });
                           });
}

void Shell::refreshPersonaOfRecord() {
    if (!host_.onboardingComplete()) return;
    host_.requestJSON("/jev-config/persona", "GET", Json::object(), kRecordTimeout,
                           [this, life = life_.weak()](Result<Json> reply) {
                               if (!reply.ok()) return;
                               // An empty choice has to reach the main thread too, because it
                               // leads to the question there. A recorded false is still a choice
                               // and is adopted.
                               std::optional<Json> choice = personaOfRecord(reply.value());
                               host_.onMainWhileAlive([this, life, choice] {
                                   if (!life.alive()) return;
                                   if (choice)
                                       host_.adoptPersonaChoice(*choice, false);
                                   else
                                       host_.askPersonaOnce();
                               });
                           });
}

}  // namespace jev
