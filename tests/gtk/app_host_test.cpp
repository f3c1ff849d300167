// The application host, the tray, and the real binary on a display: single instance, the main menu's
// accelerators, a desktop without a tray host, and the sentence printed without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/jev_domo_app.h"
#include "desktop_test.h"
#include "gtk_world.h"
#include "platform/log.h"
#include "support/app_process.h"
#include "support/proc_stat.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/progress_wait.h"

// Xlib last: its macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace fs = std::filesystem;

namespace jev::test {
namespace {

MenuModel mainMenu() {
    MenuModel menu;
    MenuItem app;
    app.id = "appMenu";
    app.submenuTitle = "Jev";
    MenuItem quit;
    quit.id = "quit";
    quit.title = "Quit Jev";
    quit.action = "quit";
    quit.accelerator = "<Primary>q";
    app.submenu.push_back(quit);
    MenuItem edit;
    edit.id = "editMenu";
    edit.submenuTitle = "Edit";
    MenuItem copy;
    copy.id = "copy";
    copy.title = "Copy";
    copy.action = "copy";
    copy.accelerator = "<Primary>c";
    edit.submenu.push_back(copy);
    MenuItem view;
    view.id = "viewMenu";
    view.submenuTitle = "View";
    MenuItem bigger;
    bigger.id = "zoomIn";
    bigger.title = "Bigger";
    bigger.action = "zoomIn";
    bigger.accelerator = "<Primary>plus";
    MenuItem off;
    off.id = "zoomReset";
    off.title = "Actual Size";
    off.action = "zoomReset";
    off.accelerator = "<Primary>0";
    off.enabled = false;
    view.submenu = {bigger, off};
    menu.items = {app, edit, view};
    return menu;
}

TEST(GtkAppHost, MainMenuAcceleratorsUseCtrlAndSkipEditingKeys) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    std::vector<std::string> chosen;
    bool launched = false;
    world.gui.host->onMenuAction([&](const MenuActivation& a) { chosen.push_back(a.itemId + ":" + a.action); });
    const int status = world.run([&] {
        launched = true;
        world.gui.host->setMainMenu(mainMenu());
        EXPECT_TRUE(gtkActivateAccelerator(*world.gui.host, "<Control>q"));
        EXPECT_TRUE(gtkActivateAccelerator(*world.gui.host, "<Control>plus"));
        // The editing keys stay with the web view; a disabled row takes no key.
        EXPECT_FALSE(gtkActivateAccelerator(*world.gui.host, "<Control>c"));
        EXPECT_FALSE(gtkActivateAccelerator(*world.gui.host, "<Control>0"));
        EXPECT_FALSE(gtkActivateAccelerator(*world.gui.host, "<Alt>q"));
        // A new menu replaces the old bindings.
        world.gui.host->setMainMenu(MenuModel{});
        EXPECT_FALSE(gtkActivateAccelerator(*world.gui.host, "<Control>q"));
    });
    EXPECT_TRUE(launched);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit:quit", "zoomIn:zoomIn"}));
}

// Ctrl+Q typed on a keyboard reaches the Quit row even while a text field of the page has the keyboard: the web view
// does not swallow the main menu's keys.
using GtkDesktopAppHost = DesktopTest;

TEST_F(GtkDesktopAppHost, CtrlQFromTheKeyboardReachesQuitPastAFocusedPage) {
    GtkWorld world;
    std::vector<std::string> chosen;
    world.gui.host->onMenuAction([&](const MenuActivation& a) { chosen.push_back(a.action); });
    world.run([&] {
        world.gui.host->setMainMenu(Launch::mainMenu());
        Page page(world, {480, 320});
        ASSERT_TRUE(page.loadHTML("<input id='field' autofocus>", "file:///"));
        ASSERT_TRUE(pumpMainUntil([&] { return page.window->isKey(); }));
        ASSERT_TRUE(pumpMainUntil([&] {
            return page.eval("document.hasFocus() && document.activeElement.id").json == "\"field\"";
        })) << page.eval("[document.hasFocus(), document.activeElement.id]").json;
        desktop().pressKey("q", {"Control_L"});
        EXPECT_TRUE(pumpMainUntil([&] { return !chosen.empty(); }));
        EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
        // The page kept its text field's keys: a plain q is typed, not taken.
        desktop().pressKey("q");
        EXPECT_TRUE(pumpMainUntil([&] { return page.eval("document.getElementById('field').value").json == "\"q\""; }));
        EXPECT_EQ(chosen.size(), 1u);
    });
}

// Every window carries the program's icon, found in the bundle's icon folder (so also when it runs from its build
// folder) at each size a desktop asks for.
TEST(GtkAppHost, WindowsCarryTheProgramIconFromTheBundle) {
    JEV_REQUIRE_DISPLAY();
    const fs::path icons = fs::path(JEV_TEST_RESOURCES_DIR) / "icons";
    GtkGuiConfig config;
    config.iconFolder = icons;
    GtkWorld world(config);
    EXPECT_STREQ(gtk_window_get_default_icon_name(), kAppIconName);
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), kAppIconName, size, GtkIconLookupFlags(0));
        ASSERT_NE(info, nullptr) << size;
        const std::string file = gtk_icon_info_get_filename(info);
        const std::string sized = "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/com.jev.domo.png";
        EXPECT_EQ(file, (icons / "hicolor").string() + sized);
        int width = 0, height = 0;
        EXPECT_NE(gdk_pixbuf_get_file_info(file.c_str(), &width, &height), nullptr) << file;
        EXPECT_EQ(width, size);
        EXPECT_EQ(height, size);
        g_object_unref(info);
    }
    // No icon of the launch's own: the program's stays.
    world.gui.host->setAppIcon(std::nullopt);
    EXPECT_STREQ(gtk_window_get_default_icon_name(), kAppIconName);
}

// The icons a window hands the window manager (_NET_WM_ICON) as {width, height}, in the order given.
std::vector<std::pair<unsigned long, unsigned long>> windowManagerIcons(GtkWindow* window) {
    std::vector<std::pair<unsigned long, unsigned long>> out;
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    if (!shown) return out;
    Display* d = gdk_x11_display_get_xdisplay(gdk_window_get_display(shown));
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, gdk_x11_window_get_xid(shown), XInternAtom(d, "_NET_WM_ICON", False), 0,
                                          1 << 22, False, XA_CARDINAL, &actual, &format, &count, &after, &data);
    if (status == Success && data && format == 32) {
        // One image after the other: width, height, then width * height pixels.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long at = 0; at + 2 <= count;) {
            const unsigned long width = values[at], height = values[at + 1];
            out.emplace_back(width, height);
            if (width == 0 || height == 0) break;
            at += 2 + width * height;
        }
    }
    if (data) XFree(data);
    return out;
}

// The program's own drawing, given as the launch's icon, reaches the window manager at modest sizes: a window manager
// reads (and a task bar scales) every window's icons, and a drawing rendered at its natural size is far larger than
// any of them shows.
TEST(GtkAppHost, WindowsHandTheWindowManagerTheirIconUpTo128Pixels) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    world.run([&] {
        const fs::path drawing = fs::path(JEV_TEST_RESOURCES_DIR) / "icons/hicolor/scalable/apps/com.jev.domo.svg";
        int width = 0, height = 0;
        ASSERT_NE(gdk_pixbuf_get_file_info(drawing.c_str(), &width, &height), nullptr) << drawing;
        ASSERT_GT(width, 128) << "a drawing as large as the icons handed over proves nothing";
        world.gui.host->setAppIcon(drawing);
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Icon probe", {320, 200}, std::nullopt});
        window->present();
        GtkWindow* shown = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (const char* title = gtk_window_get_title(GTK_WINDOW(l->data)); title && std::string(title) == "Icon probe")
                shown = GTK_WINDOW(l->data);
        g_list_free(all);
        ASSERT_NE(shown, nullptr);
        std::vector<std::pair<unsigned long, unsigned long>> icons;
        EXPECT_TRUE(pumpMainUntil([&] {
            icons = windowManagerIcons(shown);
            return !icons.empty();
        })) << "the window hands over no icon";
        unsigned long largest = 0;
        for (const auto& [w, h] : icons) {
            EXPECT_GT(w, 0u);
            EXPECT_LE(w, 128u);
            EXPECT_LE(h, 128u);
            largest = std::max({largest, w, h});
        }
        // Still sharp where a task bar or a window switcher shows it large.
        EXPECT_EQ(largest, 128u);
    });
}

TEST(GtkAppHost, TerminateProtocolEndsTheRunWithTheDelegatesAnswer) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    std::vector<QuitReason> asked;
    world.gui.host->onShouldTerminate([&](QuitReason r) {
        asked.push_back(r);
        return asked.size() == 1 ? TerminateReply::cancel : TerminateReply::later;
    });
    const int status = world.gui.host->run([&] {
        world.gui.host->requestQuit(QuitReason::operatorQuit);  // cancelled
        pumpMainUntil([&] { return asked.size() == 1; });
        ::raise(SIGINT);  // the operator's Quit again: answered later
        pumpMainUntil([&] { return world.gui.host->terminateReplyPending(); });
        world.gui.host->replyToTerminate(true);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(world.gui.host->hasQuit());
    EXPECT_EQ(asked, (std::vector<QuitReason>{QuitReason::operatorQuit, QuitReason::operatorQuit}));
}

// The private bus has no StatusNotifierWatcher: the tray says so, and everything still works without one.
TEST(GtkTray, WithoutATrayHostReportsUnavailableAndCarriesOn) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    Tray& tray = *world.gui.tray;
    std::vector<bool> changes;
    tray.onHostAvailableChanged([&](bool available) { changes.push_back(available); });
    MenuModel menu;
    MenuItem status;
    status.id = "status";
    status.title = "Jev is starting";
    MenuItem pause;
    pause.id = "pause";
    pause.title = "Pause capture";
    pause.action = "pause";
    pause.checked = false;
    menu.items = {status, MenuItem::makeSeparator("sep"), pause};
    tray.setMenu(menu);
    tray.setTitle("Jev");
    tray.setIcon(TrayIconState{StatusMark::working, "#34c759", true, false, 1.0});
    tray.show();
    tray.setItemTitle("status", "Jev is running");
    tray.setItemChecked("pause", true);
    tray.setItemHidden("sep", true);
    tray.setItemTitle("unknown", "nothing");
    // The bus has answered the name watch by the time a round trip to it completes.
    GDBusConnection* probe = newBusConnection();
    GVariant* reply = g_dbus_connection_call_sync(probe, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    bool tick = false;
    g_timeout_add(200, +[](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &tick);
    pumpMainUntil([&] { return tick; });
    EXPECT_FALSE(tray.hostAvailable());
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(tray.isShown());
    EXPECT_EQ(tray.menu().find("status")->title, "Jev is running");
    EXPECT_EQ(tray.menu().find("pause")->checked, std::optional<bool>(true));

    // A tray host arriving is reported.
    FakeTrayHost host;
    EXPECT_TRUE(pumpMainUntil([&] { return tray.hostAvailable(); }));
    EXPECT_FALSE(changes.empty());
    tray.remove();
    EXPECT_FALSE(tray.isShown());
    g_dbus_connection_close_sync(probe, nullptr, nullptr);
    g_object_unref(probe);
}

// The Dock-icon switch the Linux way: the accessory policy takes the main window out of the task bar, but only
// while a tray host shows the way back to it.
TEST(GtkAppHost, AccessoryPolicyLeavesTheTaskBarOnlyWhileATrayHostIsThere) {
    JEV_REQUIRE_DISPLAY();
    GtkWorld world;
    const int status = world.run([&] {
        auto first = world.gui.windows->createMainWindow(MainWindowSpec{"First probe", {400, 300}, std::nullopt});
        world.gui.host->setActivationPolicy(ActivationPolicy::accessory);
        // No tray host on the private bus: the task bar stays the way back to the window.
        EXPECT_TRUE(gtkInTaskBar(*first));
        first.reset();

        FakeTrayHost host;
        ASSERT_TRUE(pumpMainUntil([&] { return world.gui.tray->hostAvailable(); }));

        // A window made while the policy is accessory and a tray host is there stays out of the task bar.
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Task bar probe", {400, 300}, std::nullopt});
        EXPECT_FALSE(gtkInTaskBar(*window));
        world.gui.host->setActivationPolicy(ActivationPolicy::regular);
        EXPECT_TRUE(gtkInTaskBar(*window));
        world.gui.host->setActivationPolicy(ActivationPolicy::accessory);
        EXPECT_FALSE(gtkInTaskBar(*window));

        // The tray host goes away: the window comes back to the task bar.
        host.leave();
        EXPECT_TRUE(pumpMainUntil([&] { return gtkInTaskBar(*window); }));
    });
    EXPECT_EQ(status, 0);
}

// --- The real binary -----------------------------------------------------------------------------------

TEST(GtkBinary, WithoutADisplayItSaysSoInOneSentence) {
    gtkTestSetUp();
    TempDir dir("nodisplay");
    AppProcess app = launchApp(dir, "app", false);
    EXPECT_EQ(waitAppExit(app.pid, jev::test::kNoProgressLimit), 1);
    EXPECT_EQ(readText(app.log), "jevdomo: no display found; run jevdomo --headless to run without windows.\n");
}

// A second launch hands over to the first and ends; the first stays.
TEST(GtkBinary, SecondLaunchHandsOverToTheFirst) {
    JEV_REQUIRE_DISPLAY();
    TempDir dir("single");
    AppProcess first = launchApp(dir, "first", true);
    ASSERT_TRUE(waitForBusName("com.jev.domo")) << readText(first.log);

    AppProcess second = launchApp(dir, "second", true, {"jevdomo://open?view=memories"});
    EXPECT_EQ(waitAppExit(second.pid, jev::test::kNoProgressLimit), 0) << readText(second.log);
    EXPECT_NE(readText(second.log).find("handed over"), std::string::npos) << readText(second.log);
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first instance ended: " << readText(first.log);

    kill(first.pid, SIGINT);
    EXPECT_EQ(waitAppExit(first.pid, jev::test::kNoProgressLimit), 0) << readText(first.log);
}

// One instance per user in every mode: the windowed program and `jevdomo --headless` share the name on the session
// bus, whichever came first.
TEST(GtkBinary, WindowedAndHeadlessKeepEachOtherOut) {
    JEV_REQUIRE_DISPLAY();
    for (const bool headlessFirst : {false, true}) {
        SCOPED_TRACE(headlessFirst ? "headless first" : "windowed first");
        TempDir dir("modes");
        const std::vector<std::string> firstArgs = headlessFirst ? std::vector<std::string>{"--headless"} : std::vector<std::string>{};
        std::vector<std::string> secondArgs{"jevdomo://open?view=memories"};
        if (!headlessFirst) secondArgs.insert(secondArgs.begin(), "--headless");
        AppProcess first = launchApp(dir, "first", true, firstArgs);
        ASSERT_TRUE(waitForBusName("com.jev.domo")) << readText(first.log);
        AppProcess second = launchApp(dir, "second", true, secondArgs);
        EXPECT_EQ(waitAppExit(second.pid, jev::test::kNoProgressLimit), 0) << readText(second.log);
        EXPECT_NE(readText(second.log).find("another instance is already running; handed over to it"), std::string::npos)
            << readText(second.log);
        if (headlessFirst) {
            EXPECT_TRUE(XDesktop::waitUntil([&] {
                return readText(first.log).find("[headless] app.openURLs jevdomo://open") != std::string::npos;
            })) << readText(first.log);
        }
        EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first instance ended: " << readText(first.log);
        kill(first.pid, SIGINT);
        EXPECT_EQ(waitAppExit(first.pid, jev::test::kNoProgressLimit), 0) << readText(first.log);
    }
}

using GtkDesktopBinary = DesktopTest;

// Closing the welcome window with the window manager's close button: without a tray host it is minimised and stays
// in the task bar; with one it goes away. Either way the program stays. The window shows the program's icon.
TEST_F(GtkDesktopBinary, ClosingTheWindowMinimisesItWithoutATrayHostAndHidesItWithOne) {
    for (const bool withTrayHost : {false, true}) {
        SCOPED_TRACE(withTrayHost ? "with a tray host" : "without a tray host");
        std::optional<FakeTrayHost> host;
        if (withTrayHost) host.emplace();
        TempDir dir("close");
        AppProcess app;
        const unsigned long window = launchToWelcome(dir, app);
        ASSERT_NE(window, 0u) << readText(app.log);
        // The amber mark at the icon's centre, not the desktop's stand-in.
        const unsigned long centre = desktop().iconCentre(window);
        EXPECT_TRUE(((centre >> 16) & 0xff) > 0xe0 && (centre & 0xff) < 0x90) << std::hex << centre;
        desktop().requestClose(window);
        if (withTrayHost) {
            EXPECT_TRUE(XDesktop::waitUntil([&] { return desktop().clientsOf(app.pid).empty(); }))
                << "state " << desktop().wmState(window);
        } else {
            EXPECT_TRUE(XDesktop::waitUntil([&] { return desktop().wmState(window) == 3; })) << "state " << desktop().wmState(window);
            EXPECT_EQ(desktop().clientsOf(app.pid), std::vector<unsigned long>{window}) << "still in the task bar";
        }
        EXPECT_EQ(waitpid(app.pid, nullptr, WNOHANG), 0) << readText(app.log);
        kill(app.pid, SIGINT);
        EXPECT_EQ(waitAppExit(app.pid, jev::test::kNoProgressLimit), 0) << readText(app.log);
    }
}

// The welcome page at rest costs the program and its WebKit processes next to nothing: its sky and mark move at
// first, then stand after a while with nothing happening; from then on the whole process tree uses under 3% of one
// core in front and under 0.5% minimised. Each figure is CPU time over a span in which the page demonstrably drew
// nothing (a loaded machine draws the moving page later and slower, and may still be catching up after it looked
// still, but a page that draws nothing costs the same): the quietest of a few such spans. That the loops stand at
// once when the window goes out of sight is shown with a page of its own (MotionRest).
TEST_F(GtkDesktopBinary, TheWelcomePageAtRestCostsAlmostNothing) {
    TempDir dir("rest");
    AppProcess app;
    const unsigned long window = launchToWelcome(dir, app);
    ASSERT_NE(window, 0u) << readText(app.log);
    std::vector<unsigned long> seen = desktop().pixels(window);
    auto changed = [&] {
        auto now = desktop().pixels(window);
        const bool moved = !now.empty() && !seen.empty() && now != seen;
        seen = std::move(now);
        return moved;
    };
    // The share of one core the whole tree uses over a span.
    auto shareOver = [&](std::chrono::seconds span) {
        const ThreadTimes before = treeThreadTimes(app.pid);
        std::this_thread::sleep_for(span);
        return 100.0 * static_cast<double>(cpuNanosBetween(before, treeThreadTimes(app.pid))) /
               (1e9 * static_cast<double>(span.count()));
    };
    EXPECT_TRUE(XDesktop::waitUntil(changed, jev::test::kNoProgressLimit)) << "the page does not seem to move at all";

    // In front: spans of 5 s that begin once the pixels have stood for 3 s and end on the same pixels.
    double front = 100;
    int stillSpans = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (front >= 3.0 && stillSpans < 4 && std::chrono::steady_clock::now() < giveUp) {
        auto still = std::chrono::steady_clock::now();
        if (!XDesktop::waitUntil([&] {
                if (changed()) still = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - still >= std::chrono::seconds(3);
            }, std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now())))
            break;
        const double share = shareOver(std::chrono::seconds(5));
        if (changed()) continue;  // it drew meanwhile: not a span at rest
        ++stillSpans;
        front = std::min(front, share);
    }
    ASSERT_GT(stillSpans, 0) << "the page never came to rest";
    EXPECT_LT(front, 3.0) << "% of one core at rest in front";

    desktop().iconify(window);
    ASSERT_TRUE(XDesktop::waitUntil([&] { return desktop().wmState(window) == 3; }));
    // The first spans may still hold the page's own work of going out of sight.
    double minimised = shareOver(std::chrono::seconds(10));
    for (int i = 0; i < 5 && minimised >= 0.5; ++i) minimised = std::min(minimised, shareOver(std::chrono::seconds(10)));
    EXPECT_LT(minimised, 0.5) << "% of one core minimised";
    std::printf("welcome page at rest: %.2f%% of one core in front, %.2f%% minimised\n", front, minimised);
    kill(app.pid, SIGINT);
    EXPECT_EQ(waitAppExit(app.pid, jev::test::kNoProgressLimit), 0) << readText(app.log);
}

// The operator's Ctrl+Q on the welcome page ends the program.
TEST_F(GtkDesktopBinary, CtrlQQuitsTheProgram) {
    TempDir dir("ctrlq");
    AppProcess app;
    ASSERT_NE(launchToWelcome(dir, app), 0u) << readText(app.log);
    desktop().pressKey("q", {"Control_L"});
    EXPECT_EQ(waitAppExit(app.pid, jev::test::kNoProgressLimit), 0) << readText(app.log);
}

}  // namespace
}  // namespace jev::test
