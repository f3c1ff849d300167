// Starting at login: the decision made at every launch and after the operator flips the setting, with a log
// file of every decision. Its only memory between runs is .login-item-registered-version and jevOpenAtLogin.
#include <fstream>
#include <memory>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/desktop_presence.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/running_program.h"
#include "app/support_files.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

constexpr const char* kRegisteredVersionFile = DesktopPresence::kRegisteredVersionFile;
constexpr const char* kLoginLogFile = "launch-at-login.log";

}  // namespace

std::string DesktopPresence::statusName(const LoginItemState& state) {
    switch (state.status) {
        case LoginItemStatus::notRegistered: return "notRegistered";
        case LoginItemStatus::enabled: return "enabled";
        case LoginItemStatus::requiresApproval: return "requiresApproval";
        case LoginItemStatus::notFound: return "notFound";
        case LoginItemStatus::unknown: break;
    }
    return "unknown(" + std::to_string(state.rawValue) + ")";
}

void DesktopPresence::loginItemLog(const std::string& message) {
    logLine("[launch-at-login] " + message);
    // The support folder made here is ours like any other: it gets its ownership marker.
    const fs::path support = ensureSupportFolder();
    const std::string line = iso8601(scheduler_.now()) + " " + message + "\n";
    std::ofstream out(support / kLoginLogFile, std::ios::binary | std::ios::app);
    out << line;  // a failure to write is not the caller's concern
}

void DesktopPresence::registerForLaunchAtLoginIfPossible() {
    const char* rig = std::getenv("JEV_DOMO_BIRTH_RIG");
    if (rig && std::string(rig) == "1") {
        // A test-rig build leaves the operator's real login registration alone.
        loginItemNeedsApproval_ = false;
        loginItemLog("birth rig: left the real launch-at-login registration untouched");
        return;
    }

    LoginItem& item = *platform_.loginItem;
    const std::string version = files_.bundledAppVersion();
    const fs::path versionFile = files_.applicationSupportURL() / kRegisteredVersionFile;
    std::optional<std::string> last;
    if (auto text = readFile(versionFile)) last = trimWhitespaceAndNewlines(*text);
    const LoginItemState status = item.status();
    loginItemLog("launch v" + version + ": status=" + statusName(status) + " lastRegistered=" + last.value_or("never"));

    // Only an installed program starts at login: a build tree (./run) or a copied binary would leave an entry
    // that starts whatever stands at that path later.
    const RunningProgram program = runningProgram(bundleFactsForTesting_ ? bundleFactsForTesting_() : currentBundleFacts());
    if (program.kind != ProgramKind::appImage && program.kind != ProgramKind::installFolder) {
        loginItemNeedsApproval_ = false;
        loginItemLog(program.why + ": left the login item alone");
        return;
    }

    auto approvalPath = [this] {
        loginItemNeedsApproval_ = true;
        platform_.notifier->requestAuthorization(life_.guard([this](bool) { host_.notifyLoginItemNeedsApproval(); }));
    };
    auto registerItem = [&] {
        if (auto error = item.registerItem()) {
            loginItemLog("register failed: " + *error);
            return;
        }
        const LoginItemState now = item.status();
        loginItemLog("registered: status now " + statusName(now));
        if (now.status == LoginItemStatus::requiresApproval) {
            approvalPath();
            return;
        }
        loginItemNeedsApproval_ = false;
        if (now.status == LoginItemStatus::enabled) writeFileAtomic(versionFile, version + "\n", 0644);
    };

    // Absent or not a Boolean counts as on.
    if (!defaults_.boolValue("jevOpenAtLogin").value_or(true)) {
        loginItemNeedsApproval_ = false;
        if (status.status == LoginItemStatus::enabled) (void)item.unregisterItem();
        loginItemLog("operator turned open-at-login off: left unregistered");
        return;
    }

    const bool sameBuild = last && *last == version;
    if (sameBuild && (status.status == LoginItemStatus::notRegistered ||
                      status.status == LoginItemStatus::requiresApproval)) {
        // This build registered it and the operator took it away (or switched it off) since: respect that.
        defaults_.setBool("jevOpenAtLogin", false);
        loginItemNeedsApproval_ = false;
        loginItemLog("operator removed or disabled the login item's autostart entry: respecting it");
        return;
    }
    if (sameBuild && status.status == LoginItemStatus::enabled) {
        loginItemNeedsApproval_ = false;
        return;
    }
    if (status.status == LoginItemStatus::enabled) {
        // Registered by another build: replace it with this one.
        if (auto error = item.unregisterItem())
            loginItemLog("unregister failed (continuing): " + *error);
        else
            loginItemLog("unregistered stale item before re-register (bundle changed)");
        registerItem();
        return;
    }
    if (status.status == LoginItemStatus::requiresApproval) {
        approvalPath();
        return;
    }
    registerItem();
}

}  // namespace jev
