// The windowed program beside the least a GTK 3 + WebKitGTK program does to show one page (bench_bare_view), in the
// same run, started the same way and probed the same way from outside: how long from exec until the window first
// shows its page, and what the whole process tree (the program and its WebKit processes) costs once the page is
// there and nobody touches it, in front and minimised. Not a test; built on request:
//
//   ninja -C <build> bench_window_rest jevdomo bench_bare_view
//   xvfb-run -a dbus-run-session -- <build>/bin/bench_window_rest [--rounds N] [--paint-only] [--seconds W]
//                                                                 [--settle S]
//
// It runs on a desktop of its own (Xvfb with openbox, as the tests that need a window manager), so that the window
// has the focus as an operator's would. Each round starts both programs one after the other, in turns (the program
// that goes first alternates), each in a scratch home of its own. Per run it prints
//   first-paint-ms  exec until the window's pixels first show a page: two clearly different colours (a window
//                   filled with one colour has not painted its page yet)
//   moving          CPU over W s (10 unless given) right after the first paint
//   front           CPU over W s in front and focused, from S s after the first paint (the animations' rest; 20 s
//                   unless given) with no input since
//   minimised       CPU over W s from 15 s after the window manager minimised the window
// as a share of one core, then the medians and the ratios of the program to the bare view. --paint-only measures
// the first paint alone (more rounds in less time).
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_stat.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Program {
    std::string name;
    fs::path exe;
};

// Starts `exe` in a process group of its own with a scratch home, on the desktop's display; stdout and stderr go to
// <dir>/log.
pid_t start(const Program& program, const jev::test::TempDir& dir, const std::string& display) {
    fs::create_directories(dir / "home");
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const std::string log = (dir / "log").string();
    if (FILE* out = std::freopen(log.c_str(), "w", stdout)) dup2(fileno(out), 2);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("JEV_DOMO_SUPPORT_DIR", (dir / "support").c_str(), 1);
    setenv("JEV_DOMO_HOME_DIR", (dir / "home").c_str(), 1);
    unsetenv("JEV_DOMO_RESOURCES_DIR");
    setenv("DISPLAY", display.c_str(), 1);
    const std::string exe = program.exe.string();
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

void stop(pid_t pid) {
    kill(pid, SIGINT);  // the operator's Quit for ours; GTK's default for the bare view ends it too
    for (int i = 0; i < 250 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Whether the window shows two colours that differ by more than a faint gradient step (a window filled with one
// colour has not painted its page yet).
bool showsAPage(const jev::test::XDesktop& desktop, unsigned long window) {
    const auto pixels = desktop.pixels(window);
    if (pixels.empty()) return false;
    auto channel = [](unsigned long c, int shift) { return static_cast<int>((c >> shift) & 0xff); };
    for (unsigned long p : pixels)
        for (int shift : {0, 8, 16})
            if (std::abs(channel(p, shift) - channel(pixels.front(), shift)) > 8) return true;
    return false;
}

// The share of one core the tree of `pid` uses over `span`.
double cpuShare(pid_t pid, std::chrono::seconds span) {
    const auto before = jev::test::treeThreadTimes(pid);
    std::this_thread::sleep_for(span);
    const long long used = jev::test::cpuNanosBetween(before, jev::test::treeThreadTimes(pid));
    return 100.0 * static_cast<double>(used) / (static_cast<double>(span.count()) * 1e9);
}

struct Run {
    double paintMs = -1, moving = -1, front = -1, minimised = -1;
};

Run measure(const Program& program, const jev::test::XDesktop& desktop, bool paintOnly, std::chrono::seconds span,
            std::chrono::seconds settle) {
    Run run;
    jev::test::TempDir dir("window-rest");
    const auto t0 = Clock::now();
    const pid_t pid = start(program, dir, desktop.display());
    unsigned long window = 0;
    const auto deadline = t0 + 60s;
    while (Clock::now() < deadline) {
        // Asked each time: a program may put a new window in place of its first one.
        for (unsigned long client : desktop.clientsOf(pid))
            if (showsAPage(desktop, client)) window = client;
        if (window) {
            run.paintMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (run.paintMs < 0) {
        std::cerr << program.name << ": no page within 60 s; its log: " << jev::test::readText(dir / "log") << "\n";
    } else if (!paintOnly) {
        const auto painted = Clock::now();
        run.moving = cpuShare(pid, span);
        std::this_thread::sleep_until(painted + settle);
        run.front = cpuShare(pid, span);
        desktop.iconify(window);
        jev::test::XDesktop::waitUntil([&] { return desktop.wmState(window) == 3; });
        // Past WebKit's own work of a page going out of sight (memory measured and released, in both programs).
        std::this_thread::sleep_for(15s);
        run.minimised = cpuShare(pid, span);
    }
    stop(pid);
    return run;
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ratio(double a, double b) {
    if (a < 0 || b <= 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    bool paintOnly = false;
    long seconds = 10, settle = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--paint-only") paintOnly = true;
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc) seconds = std::atol(argv[++i]);
        else if (arg == "--settle" && i + 1 < argc) settle = std::atol(argv[++i]);
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "bench_window_rest: no display (run it under xvfb-run)\n";
        return 1;
    }
    jev::test::XDesktop desktop;
    if (!desktop.ready()) {
        std::cerr << "bench_window_rest: " << desktop.whyNot() << "\n";
        return 1;
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const Program programs[] = {{"jevdomo", bin / "jevdomo"}, {"bare", bin / "bench_bare_view"}};
    for (const auto& p : programs)
        if (!fs::exists(p.exe)) {
            std::cerr << "bench_window_rest: build " << p.exe.filename() << " first\n";
            return 1;
        }

    std::map<std::string, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const Program& program = programs[(round + k) % 2];
            const Run r = measure(program, desktop, paintOnly, std::chrono::seconds(seconds), std::chrono::seconds(settle));
            runs[program.name].push_back(r);
            char line[200];
            std::snprintf(line, sizeof line, "round %d %-8s first-paint-ms %7.0f  moving %5.1f%%  front %5.1f%%  minimised %5.2f%%",
                          round + 1, program.name.c_str(), r.paintMs, r.moving, r.front, r.minimised);
            std::cout << line << std::endl;
        }
    }

    auto medianOf = [&](const std::string& name, double Run::*field) {
        std::vector<double> values;
        for (const auto& r : runs[name]) values.push_back(r.*field);
        return median(values);
    };
    std::cout << "median (of " << rounds << ")   jevdomo     bare   ratio\n";
    const std::pair<const char*, double Run::*> figures[] = {
        {"first-paint-ms", &Run::paintMs}, {"moving %", &Run::moving}, {"front %", &Run::front}, {"minimised %", &Run::minimised}};
    for (const auto& [label, field] : figures) {
        if (paintOnly && field != &Run::paintMs) continue;
        const double app = medianOf("jevdomo", field), bare = medianOf("bare", field);
        char line[160];
        std::snprintf(line, sizeof line, "%-16s %9.2f %8.2f   %s", label, app, bare, ratio(app, bare).c_str());
        std::cout << line << std::endl;
    }
    return 0;
}
