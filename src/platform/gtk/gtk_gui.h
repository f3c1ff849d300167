#pragma once
// The real GUI backend: GTK 3, WebKitGTK 4.1 and libayatana-appindicator3. This header includes none of them,
// so the rest of the program (and its tests) can use the backend without their headers.
//
//   if (!jev::gtkDisplayAvailable()) { ...say so and stop... }
//   jev::Platform platform(jev::makeGtkGui({bundleIdentifier()}), jev::makeRealServices());
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace jev {

struct GtkGuiConfig {
    // The single-instance name on the session bus: a second process with the same identifier hands its
    // request over to the first one and ends.
    std::string applicationId = "com.jev.domo";
    // Links given on the command line: delivered through onOpenURLs after the launch, or handed over to the
    // instance already running.
    std::vector<std::string> openURIs;
    // The bundle's icon theme folder (holding hicolor/), searched before the desktop's themes, so that the program
    // has its icon (kAppIconName) also when it runs from its build folder.
    std::filesystem::path iconFolder;
    // Where autosaved window frames are kept (a small JSON file); empty: for this run only.
    std::filesystem::path frameStore;
    // Endless page animations move at most this many frames a second (the slow ambient ones at half of it), and
    // stand while their window is hidden or not focused, and after `motionRestSeconds` without input (software
    // painting makes every frame cost). motionRestSeconds 0: the page's animations are left as they are.
    double motionFramesPerSecond = 12;
    double motionRestSeconds = 10;
};

// True when a display is named (DISPLAY or WAYLAND_DISPLAY) and GTK could open it; GTK is then initialised.
// Call on the main thread before makeGtkGui.
bool gtkDisplayAvailable();

// The gtk GUI half of the platform. gtkDisplayAvailable() must have answered true.
PlatformGui makeGtkGui(const GtkGuiConfig& config = {});

// --- For end-to-end tests ------------------------------------------------------------------------------

// Writes what the view shows now to a PNG file; done(ok) on the main loop.
void gtkSnapshotPNG(WebView& view, const std::filesystem::path& png, std::function<void(bool ok)> done);
// Runs once, when the view has painted after its next finished load.
void gtkOnFirstPaint(WebView& view, std::function<void()> handler);
// Presses a main-menu accelerator ("<Primary>q") as GTK would route it; false when nothing is bound to it.
bool gtkActivateAccelerator(AppHost& host, const std::string& accelerator);
// Whether a main window shows in the task bar (its skip-taskbar hint is off).
bool gtkInTaskBar(MainWindow& window);
// Whether a main window asks the window manager for its frame (title bar and buttons).
bool gtkDecorated(MainWindow& window);

}  // namespace jev
