#pragma once
// Everything the application asks of the desktop, in one place. The GUI half comes from a GUI backend
// (headless: makeHeadlessGui; gtk: later), the services half from the real services (makeRealServices) or
// the fakes (makeFakeServices). Members are reached flat: platform.host, platform.tray, platform.notifier.
//
//   jev::HeadlessScript script;
//   jev::Platform platform(jev::makeHeadlessGui(script), jev::makeFakeServices());
//
// Each factory is defined in its backend's library (jev_platform_headless, jev_platform_real,
// jev_platform_fake); link the ones you call.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "platform/app_host.h"
#include "platform/calendar_store.h"
#include "platform/clipboard.h"
#include "platform/file_panels.h"
#include "platform/finder_link.h"
#include "platform/hot_key.h"
#include "platform/login_item.h"
#include "platform/network.h"
#include "platform/notifier.h"
#include "platform/power.h"
#include "platform/selection_actions.h"
#include "platform/session_events.h"
#include "platform/sound.h"
#include "platform/tray.h"
#include "platform/updater.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace jev {

class Defaults;

struct PlatformGui {
    std::unique_ptr<AppHost> host;
    std::unique_ptr<WindowSystem> windows;
    std::unique_ptr<Screens> screens;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<Alerts> alerts;
    std::unique_ptr<FilePanels> filePanels;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<HotKey> hotKey;
    std::unique_ptr<KeyCapture> keyCapture;
    // Keeps backend state alive as long as the objects above (the headless backend's own script).
    std::shared_ptr<void> backendState;
};

struct PlatformServices {
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<IdleInhibitor> idleInhibitor;
    std::unique_ptr<PowerSource> powerSource;
    std::unique_ptr<SessionEvents> sessionEvents;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<NetworkMonitor> network;
    std::unique_ptr<DiskSpace> diskSpace;
    std::unique_ptr<SelectionActions> selectionActions;
    std::unique_ptr<CalendarStore> calendar;
    std::unique_ptr<FinderLink> finderLink;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<Sound> sound;
};

struct Platform : PlatformGui, PlatformServices {
    Platform(PlatformGui gui, PlatformServices services)
        : PlatformGui(std::move(gui)), PlatformServices(std::move(services)) {}
};

class HeadlessScript;

// The headless GUI: records every call in `script.recorder`, answers from `script`, never blocks. The
// script must outlive the returned objects.
PlatformGui makeHeadlessGui(HeadlessScript& script);
// What `jevdomo --headless` runs: a script of its own with no answers queued (alerts take their non-destructive
// button, panels are cancelled), the single instance under `applicationId` on the session bus (the windowed
// program's id, so that the two keep each other out), and `links` as this launch's request, handed to the running
// instance when there is one.
PlatformGui makeHeadlessGui(const std::string& applicationId, const std::vector<std::string>& links);

// Inputs of the real services, injectable so that tests run them against temporary trees.
struct RealServicesConfig {
    std::string bundleIdentifier = "com.jev.domo";
    std::filesystem::path executablePath;  // for the autostart entry
    std::filesystem::path powerSupplyRoot = "/sys/class/power_supply";
    std::filesystem::path userHome;        // empty: the password database's home of the real user
    // The bundle's icon theme folder (holding hicolor/): notices show the icon from there, so that a program run
    // from its build folder has it too; empty or without the icon: the theme's icon by name.
    std::filesystem::path iconFolder;
    // The operator's home, where the desktop's local calendars live (empty: as userHome), and the user defaults
    // that hold the calendar consent and folder (none: calendars are never read).
    std::filesystem::path operatorHome;
    Defaults* defaults = nullptr;
};

// The system services of this machine. Services whose real implementation comes later answer a safe
// default and log one line the first time each operation is used.
PlatformServices makeRealServices(const RealServicesConfig& config = {});

// Fakes: record calls, answer what the test sets. Reach a fake through its type:
//   jev::fake<jev::FakeNotifier>(platform.notifier).posts()
PlatformServices makeFakeServices();

}  // namespace jev
