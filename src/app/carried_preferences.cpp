// The operator's carried preferences (the ones a backup brings back) mirrored into app-preferences.json in the
// support folder, and the Dock-icon switch, which on Linux decides whether the resident main window shows in
// the task bar.
#include <memory>
#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace jev {

namespace {
constexpr const char* kCarriedPreferencesFile = "app-preferences.json";
}  // namespace

const std::vector<std::string> JevDomoApp::carriedPreferenceKeys = {"jevOpenAtLogin", "jevKeepDockIcon",
                                                                    "jevGrantedImportSources", "jevLanternTextZoom"};

Json JevDomoApp::heldRestorePreferences = Json::object();

void JevDomoApp::startMirroringCarriedPreferences() {
    writeCarriedPreferences();
    // Observers are heard on the main thread; the write itself runs as a task of its own. The defaults store
    // may outlive this object, so the observer checks that it still exists.
    const LifeToken::Weak life = apiLife_.weak();
    defaults_.observe("", [this, life](const std::string&) {
        if (!life.alive()) return;
        onMainWhileAlive([this] { writeCarriedPreferences(); });
    });
}

void JevDomoApp::writeCarriedPreferences() {
    const fs::path support = applicationSupportURL();
    std::error_code ec;
    if (!fs::is_directory(support, ec)) return;  // never the first to create the support folder

    Json carried = Json::object();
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

void JevDomoApp::applyDockIconPreference() {
    if (!shell().hasStatusItem()) return;  // not resident: set-up keeps its window in the task bar
    const ActivationPolicy wanted = defaults_.boolValue("jevKeepDockIcon").value_or(true) ? ActivationPolicy::regular
                                                                                         : ActivationPolicy::accessory;
    if (platform_.host->activationPolicy() == wanted) return;
    platform_.host->setActivationPolicy(wanted);
    // Bringing the window forward also gives its web view the keyboard focus.
    onMainWhileAlive([this] { shell().comeForward(); });
}

void JevDomoApp::windowDidResignKey() {
    // What losing the focus means is the page's own business; it is only told.
    shell().evaluateInPage("window.dispatchEvent(new Event('jev-window-inactive'));");
}

}  // namespace jev
