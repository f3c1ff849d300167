#pragma once
// How the program sits on the desktop: starting at login (the decision made at every launch, with its log), the
// carried preferences mirrored into the support folder, the task-bar (Dock) preference while resident, and the
// keep-awake hold while the runtime works. Main thread.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/jev_state.h"
#include "app/keep_awake.h"
#include "app/running_program.h"
#include "platform/life_token.h"

namespace jev {

struct Platform;
class Defaults;
class Scheduler;
class SupportFiles;
struct LoginItemState;

// What it asks of its surroundings.
class DesktopPresenceHost {
public:
    virtual ~DesktopPresenceHost() = default;
    // The system waits for the operator to approve starting at login: tell the operator.
    virtual void notifyLoginItemNeedsApproval() = 0;
    // The program lives in the tray (a status item exists).
    virtual bool resident() = 0;
    // Brings the main window forward (its web view takes the keyboard focus).
    virtual void comeForward() = 0;
    // Runs a script in the main window's page (nothing without a page).
    virtual void evaluateInPage(const std::string& script) = 0;
    // The assistant's name as texts use it.
    virtual std::string displayName() = 0;
};

class DesktopPresence {
public:
    DesktopPresence(Platform& platform, Defaults& defaults, Scheduler& scheduler, const SupportFiles& files,
                    DesktopPresenceHost& host);
    DesktopPresence(const DesktopPresence&) = delete;
    DesktopPresence& operator=(const DesktopPresence&) = delete;

    // ---- Starting at login ---------------------------------------------------------------------------------
    // In the support folder: the application version the login item was last registered for.
    static constexpr const char* kRegisteredVersionFile = ".login-item-registered-version";
    // Registers, replaces or leaves the login item as the operator's setting and the registered build say.
    void registerForLaunchAtLoginIfPossible();
    // True while the system waits for the operator to approve starting at login (read by the menu).
    bool loginItemNeedsApproval() const { return loginItemNeedsApproval_; }
    // Writes "[launch-at-login] <message>" to the log and appends "<UTC time> <message>" to launch-at-login.log
    // in the support folder. Never fails towards the caller.
    void loginItemLog(const std::string& message);
    // "enabled", "notRegistered", "requiresApproval", "notFound", "unknown(<raw>)".
    static std::string statusName(const LoginItemState& state);

    // ---- Carried preferences ---------------------------------------------------------------------------------
    // The user-defaults keys that a backup carries, in this order.
    static const std::vector<std::string> carriedPreferenceKeys;
    // Carried preferences a backup restore holds until it applies them (a JSON object; empty at start).
    static nlohmann::json heldRestorePreferences;
    // Writes the carried preferences now and again whenever the defaults change.
    void startMirroringCarriedPreferences();
    // Brings app-preferences.json up to date with the carried keys that have a value; writes only when its bytes
    // change, and never creates the support folder.
    void writeCarriedPreferences();

    // ---- Window and keep-awake -------------------------------------------------------------------------------
    // While resident, shows the main window in the task bar (jevKeepDockIcon true) or keeps it to the tray.
    void applyDockIconPreference();
    // The main window lost the keyboard focus: its page hears "jev-window-inactive" (nothing without a page).
    void windowDidResignKey();
    // Holds the machine awake while the engine state is importing or dreaming, releases it otherwise.
    void holdAwakeForWork(JevState jevState);
    KeepAwake& keepAwake() { return keepAwake_; }

    // Test seams: what the login item judges this program to run from (the real one reads the process), and
    // an approval wait left over from before.
    void setBundleFactsForTesting(std::function<BundleFacts()> facts) { bundleFactsForTesting_ = std::move(facts); }
    void setLoginItemNeedsApprovalForTesting(bool waiting) { loginItemNeedsApproval_ = waiting; }

private:
    void onMainWhileAlive(std::function<void()> fn) const;

    Platform& platform_;
    Defaults& defaults_;
    Scheduler& scheduler_;
    const SupportFiles& files_;
    DesktopPresenceHost& host_;
    KeepAwake keepAwake_;
    bool loginItemNeedsApproval_ = false;
    std::function<BundleFacts()> bundleFactsForTesting_;
    LifeToken life_;
};

}  // namespace jev
