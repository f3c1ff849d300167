// Start-up and memory figures of the windowed application, measured on the application's own launch path
// (the same objects src/main.cpp builds). Not a test; built on request: `ninja -C <build> bench_window`.
//
//   JEV_BENCH_T0=$EPOCHREALTIME xvfb-run -a dbus-run-session -- <build>/bin/bench_window [--straight]
//
// JEV_BENCH_T0 is the wall-clock time (seconds.micro) taken just before exec; without it the kernel's
// process start time (10 ms steps) stands in. Prints, as "name value" lines:
//   exec-to-main-ms, exec-to-first-paint-ms
//   pss-kb <stage> <process> for the stages resident (main loop running, no window yet), open (welcome page
//   painted, 2 s later) and hidden (window closed, 5 s later); processes: app and each WebKit process.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_app.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"

namespace {

double wallNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The moment of exec, as wall-clock seconds.
double execTime() {
    if (const char* t0 = std::getenv("JEV_BENCH_T0"); t0 && *t0) return std::strtod(t0, nullptr);
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) start = std::stoull(field);
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    return wallNow() - up + static_cast<double>(start) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long pssKB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

void reportMemory(const std::string& stage) {
    long total = pssKB(getpid());
    std::cout << "pss-kb " << stage << " app " << total << "\n";
    for (const auto& p : jev::test::descendants(getpid())) {
        const long kb = pssKB(p.pid);
        if (kb < 0) continue;
        total += kb;
        std::cout << "pss-kb " << stage << " " << p.name << " " << kb << "\n";
    }
    std::cout << "pss-kb " << stage << " total " << total << std::endl;
}

void idle(std::chrono::milliseconds span) { jev::pumpMainUntil([] { return false; }, span); }

}  // namespace

int main(int argc, char** argv) {
    // --straight: launch at once (the timing figures); otherwise first measure the resident process.
    const bool straight = argc > 1 && std::string(argv[1]) == "--straight";
    const double t0 = execTime();
    const double atMain = wallNow();
    jev::markMainThread();
    if (!jev::gtkDisplayAvailable()) {
        std::cerr << "bench_window: no display\n";
        return 1;
    }
    jev::bench::BenchApp bench(jev::GtkGuiConfig{});
    auto& platform = bench.platform;
    auto& app = *bench.app;
    auto* shell = bench.shell;

    const int status = platform->host->run([&] {
        const double readyAt = wallNow();
        if (!straight) {
            idle(std::chrono::milliseconds(1500));
            reportMemory("resident");
        }

        const double launchAt = wallNow();
        app.applicationDidFinishLaunching();
        bool painted = false;
        double paintedAt = 0;
        jev::pumpMainUntil([&] { return shell->webView() != nullptr; });
        double viewAt = wallNow(), committedAt = 0, finishedAt = 0;
        if (shell->webView()) {
            shell->webView()->onLoadCommitted([&](const std::string&) { if (!committedAt) committedAt = wallNow(); });
            shell->webView()->onLoadFinished([&](const std::string&) { if (!finishedAt) finishedAt = wallNow(); });
        }
        if (shell->webView()) jev::gtkOnFirstPaint(*shell->webView(), [&] {
            painted = true;
            paintedAt = wallNow();
        });
        jev::pumpMainUntil([&] { return painted; }, std::chrono::seconds(30));
        std::cout << "exec-to-main-ms " << (atMain - t0) * 1000 << "\n";
        if (painted) {
            // Any wait for the resident figure is left out: a launch goes straight on from start-up.
            std::cout << "exec-to-launch-ms " << (readyAt - t0) * 1000 << "\n";
            std::cout << "launch-to-first-paint-ms " << (paintedAt - launchAt) * 1000 << "\n";
            std::cout << "launch-to-view-ms " << (viewAt - launchAt) * 1000 << "\n";
            std::cout << "launch-to-commit-ms " << (committedAt - launchAt) * 1000 << "\n";
            std::cout << "launch-to-load-finished-ms " << (finishedAt - launchAt) * 1000 << "\n";
            std::cout << "exec-to-first-paint-ms " << ((readyAt - t0) + (paintedAt - launchAt)) * 1000 << "\n";
        } else {
            std::cout << "exec-to-first-paint-ms never\n";
        }
        idle(std::chrono::seconds(2));
        reportMemory("open");
        shell->hideMainWindow();
        idle(std::chrono::seconds(5));
        reportMemory("hidden");
        platform->host->quit(0);
    });
    return status;
}
