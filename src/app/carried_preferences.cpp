// The operator's carried preferences (the ones a backup brings back) mirrored into app-preferences.json in the
// support folder, and the Dock-icon switch, which on Linux decides whether the resident main window shows in
// the task bar.
#include <memory>
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/desktop_presence.h"
#include "app/support_files.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev {

namespace {
constexpr const char* kCarriedPreferencesFile = "app-preferences.json";
}  // namespace

const std::vector<std::string> DesktopPresence::carriedPreferenceKeys = {"jevOpenAtLogin", "jevKeepDockIcon",
                                                                         "jevGrantedImportSources",
                                                                         "jevLanternTextZoom"};

nlohmann::json DesktopPresence::heldRestorePreferences = nlohmann::json::object();

DesktopPresence::DesktopPresence(Platform& platform, Defaults& defaults, Scheduler& scheduler,
                                 const SupportFiles& files, DesktopPresenceHost& host)
    : platform_(platform),
      defaults_(defaults),
      scheduler_(scheduler),
      files_(files),
      host_(host),
      keepAwake_(*platform.idleInhibitor, *platform.powerSource) {}

void DesktopPresence::onMainWhileAlive(std::function<void()> fn) const { onMain(life_.guard(std::move(fn))); }

void DesktopPresence::startMirroringCarriedPreferences() {
    writeCarriedPreferences();
    // Observers are heard on the main thread; the write itself runs as a task of its own. The defaults store
    // may outlive this object, so the observer checks that it still exists.
    const LifeToken::Weak life = life_.weak();
    defaults_.observe("", [this, life](const std::string&) {
        if (!life.alive()) return;
        onMainWhileAlive([this] { writeCarriedPreferences(); });
    });
}

void DesktopPresence::writeCarriedPreferences() {
    const fs::path support = files_.applicationSupportURL();
    std::error_code ec;
    if (!fs::is_directory(support, ec)) return;  // never the first to create the support folder

    nlohmann::json carried = nlohmann::json::object();
    for (const auto& key : carriedPreferenceKeys)
        if (auto value = defaults_.value(key)) carried[key] = *value;
    std::string bytes;
    try {
        bytes = carried.dump();  // compact, keys sorted, no line end
    } catch (const nlohmann::json::exception&) {
        return;  // a stored text that is not UTF-8 cannot be written as JSON
    }
    const fs::path file = support / kCarriedPreferencesFile;
    if (auto current = readFile(file); current && *current == bytes) return;
    writeFileAtomic(file, bytes, 0644);
}

void DesktopPresence::applyDockIconPreference() {
    if (!host_.resident()) return;  // not resident: set-up keeps its window in the task bar
    const ActivationPolicy wanted = defaults_.boolValue("jevKeepDockIcon").value_or(true) ? ActivationPolicy::regular
                                                                                         : ActivationPolicy::accessory;
    if (platform_.host->activationPolicy() == wanted) return;
    platform_.host->setActivationPolicy(wanted);
    // Bringing the window forward also gives its web view the keyboard focus.
    onMainWhileAlive([this] { host_.comeForward(); });
}

void DesktopPresence::windowDidResignKey() {
    // What losing the focus means is the page's own business; it is only told.
    host_.evaluateInPage("window.dispatchEvent(new Event('jev-window-inactive'));");
}

}  // namespace jev
