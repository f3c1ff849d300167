// CPU used by the windowed application at rest with the welcome page showing: the application and its WebKit
// processes, in clock ticks of /proc/<pid>/stat over a span (20 s unless given). Not a test; built on request:
// `ninja -C <build> bench_idle_cpu`, then
//
//   xvfb-run -a dbus-run-session -- <build>/bin/bench_idle_cpu [--no-rest] [--seconds N]
//
// It runs on a desktop of its own (Xvfb with openbox, as the tests that need a window manager), so that the window
// has the focus as an operator's would. Printed, one line per stage, with the ticks of the application ("app"), of
// its WebKit processes ("web") and the share of one core:
//   first       window in front and focused, the first 10 s after the page painted (no input since)
//   front-idle  window in front and focused, nothing happening for longer than the rest delay
//   behind      another window in front
//   hidden      window closed (hidden)
// --no-rest runs the same without pausing any animation (how the program drew before), for comparison.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_app.h"
#include "platform/main_loop.h"
#include "platform/windows.h"
#include "x_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main loop for a span, sleeping in between as the application does (pumpMainUntil polls, which would
// count in the figure).
void idle(std::chrono::milliseconds span) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(static_cast<guint>(span.count()), +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

struct Ticks {
    long app = 0;
    long web = 0;
};

Ticks ticksNow() {
    Ticks t;
    t.app = jev::test::cpuTicks(getpid());
    t.web = jev::test::treeCpuTicks(getpid()) - t.app;
    return t;
}

// Runs the main loop for `seconds` and prints what was used meanwhile.
void measure(const std::string& stage, double seconds) {
    const Ticks before = ticksNow();
    idle(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    const Ticks after = ticksNow();
    const long app = after.app - before.app, web = after.web - before.web;
    const double share = 100.0 * static_cast<double>(app + web) / (seconds * static_cast<double>(sysconf(_SC_CLK_TCK)));
    char line[160];
    std::snprintf(line, sizeof line, "cpu %-10s app %5ld web %5ld ticks in %.0f s: %5.1f%% of one core", stage.c_str(), app,
                  web, seconds, share);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    bool rest = true;
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-rest") rest = false;
        else if (arg == "--seconds" && i + 1 < argc) seconds = std::strtod(argv[++i], nullptr);
    }
    jev::markMainThread();
    if (!jev::gtkDisplayAvailable()) {
        std::cerr << "bench_idle_cpu: no display (run it under xvfb-run)\n";
        return 1;
    }
    jev::test::XDesktop desktop;
    if (!desktop.ready()) {
        std::cerr << "bench_idle_cpu: " << desktop.whyNot() << "\n";
        return 1;
    }
    desktop.makeDefault();
    jev::GtkGuiConfig config;
    if (!rest) config.motionRestSeconds = 0;
    jev::bench::BenchApp bench(config);
    const double restDelay = jev::GtkGuiConfig{}.motionRestSeconds;
    return bench.platform->host->run([&] {
        bench.app->applicationDidFinishLaunching();
        jev::pumpMainUntil([&] { return bench.shell->webView() != nullptr; });
        bool painted = false;
        if (bench.shell->webView()) jev::gtkOnFirstPaint(*bench.shell->webView(), [&] { painted = true; });
        jev::MainWindow* window = bench.shell->window();
        if (!jev::pumpMainUntil([&] { return painted && window && window->isKey(); }, std::chrono::seconds(30))) {
            std::cerr << "bench_idle_cpu: the welcome page never showed in a focused window\n";
            bench.platform->host->quit(1);
            return;
        }
        const auto shownAt = Clock::now();
        measure("first", 10);
        // Past the rest delay since the page came, with nothing happening.
        const auto settled = shownAt + std::chrono::milliseconds(static_cast<long>((restDelay + 2) * 1000));
        if (Clock::now() < settled) idle(std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now()));
        measure("front-idle", seconds);

        auto other = bench.platform->windows->createSheetWindow(jev::SheetWindowSpec{"In front", {400, 300}, true}, nullptr);
        other->present();
        jev::pumpMainUntil([&] { return !window->isKey(); });
        idle(std::chrono::seconds(1));
        measure("behind", seconds);
        other->close();

        bench.shell->hideMainWindow();
        idle(std::chrono::seconds(1));
        measure("hidden", seconds);
        bench.platform->host->quit(0);
    });
}
