// The windowed program beside the least a GTK 3 + WebKitGTK program does to show one page (bench_bare_view), in the
// same run, started the same way and probed the same way from outside: how long from exec until the window first
// shows its page, and what the whole process tree (the program and its WebKit processes) costs once the page is
// there and nobody touches it, in front and minimised. Not a test; built on request:
//
//   ninja -C <build> bench_window_rest jevdomo bench_bare_view
//   xvfb-run -a dbus-run-session -- <build>/bin/bench_window_rest [--rounds N] [--paint-only] [--seconds W]
//                                                                 [--settle S] [--page P] [--threads]
//                                                                 [--bare-shows-our-page]
//
// --page welcome (the default) starts bin/jevdomo on a fresh home, which shows the welcome page; --page setup, hello
// or view starts bin/bench_page_host on that page (the soul page of set-up; the hello page; the runtime's memories
// view with set-up done), hello and view against a real runtime server that this benchmark starts once for all
// rounds (its CPU over the same spans is printed apart, as "runtime").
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
// the first paint alone (more rounds in less time). With each first paint it prints where the time went, the same
// probe for both programs: exec until the window is mapped and until the web process exists, and the CPU time each
// process of the tree had used when the page first showed (load-proof, unlike the wall-clock figures).
// When libbench_start_probe.so was built beside it, both programs run with it preloaded (start_probe.cpp), and
// each first paint comes with the steps before it, timed by the same probe in both: exec until main(), GTK's
// start, the application's registration, the web context, the web view, the first load asked, the window shown,
// the web and network processes started; the main thread's CPU time until the first load; the synchronous D-Bus
// calls before it; the programs started before it. Their medians close the output, side by side.
// --bare-shows-our-page first starts the program once to keep the page it shows first (the probe writes it down),
// then has the bare view show that page instead of its own: the same least program around our page, which tells
// what the page costs WebKit from what the program does around it.
// With each first paint it also prints what loading the program cost before main(): the shared libraries it had
// loaded then (from the probe), the relocations the dynamic loader made then, symbol lookups and relative ones
// (LD_DEBUG=statistics, both programs), and the shared libraries mapped when the page first showed.
// --threads prints the threads that used the most CPU over each span (what runs while the page rests), and each
// synchronous D-Bus call before the first load.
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
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_stat.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "x_desktop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Program {
    std::string name;
    fs::path exe;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// The start probe (libbench_start_probe.so beside this program), put into both programs when it was built.
fs::path probeLibrary;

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
    // The dynamic loader's own figures of the start (one file per process, ld.<pid>).
    setenv("LD_DEBUG", "statistics", 1);
    setenv("LD_DEBUG_OUTPUT", (dir / "ld").c_str(), 1);
    if (fs::exists(probeLibrary)) {
        setenv("LD_PRELOAD", probeLibrary.c_str(), 1);
        setenv("JEV_START_PROBE", (dir / "probe").c_str(), 1);
    }
    for (const auto& [name, value] : program.env) setenv(name.c_str(), value.c_str(), 1);
    const std::string exe = program.exe.string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& arg : program.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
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

std::string threadName(int tid) {
    std::string name = jev::test::procText("/proc/" + std::to_string(tid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name.empty() ? "?" : name;
}

bool showThreads = false;
// Someone else's process whose CPU is counted over the same spans (the runtime server of --page hello and view).
pid_t alsoCounted = -1;

struct Share {
    double tree = -1, other = -1;
};

// The share of one core the tree of `pid` uses over `span` (and `alsoCounted`, apart); with --threads, the threads
// that used the most.
Share cpuShare(pid_t pid, std::chrono::seconds span, const char* label) {
    const auto before = jev::test::treeThreadTimes(pid);
    const long long otherBefore = alsoCounted > 0 ? jev::test::processCpuNanos(alsoCounted) : 0;
    std::this_thread::sleep_for(span);
    const auto after = jev::test::treeThreadTimes(pid);
    const long long used = jev::test::cpuNanosBetween(before, after);
    const double spanNanos = static_cast<double>(span.count()) * 1e9;
    Share share;
    share.tree = 100.0 * static_cast<double>(used) / spanNanos;
    if (alsoCounted > 0) share.other = 100.0 * static_cast<double>(jev::test::processCpuNanos(alsoCounted) - otherBefore) / spanNanos;
    if (showThreads) {
        std::vector<std::pair<long long, int>> busiest;
        for (const auto& [tid, ns] : after) {
            const auto was = before.find(tid);
            if (was != before.end() && ns > was->second) busiest.emplace_back(ns - was->second, tid);
        }
        std::sort(busiest.rbegin(), busiest.rend());
        std::cout << "  " << label << ":";
        for (std::size_t i = 0; i < busiest.size() && i < 6; ++i)
            std::cout << " " << threadName(busiest[i].second) << "/" << busiest[i].second << " "
                      << busiest[i].first / 1000000.0 << "ms";
        std::cout << std::endl;
    }
    return share;
}

// The steps the start probe writes, in the order a start takes them, with the name each is printed under; the web
// and network processes' steps are their "linked" (their libraries loaded), and "web-process-exec" is the web
// process's start time as /proc gives it (10 ms steps).
const char* const kSteps[] = {"linked",        "main",          "gtk-init",     "gtk-application-new",
                              "g-application-run", "web-context", "web-view",     "load",
                              "show",          "web-process-exec", "web-process-linked", "network-process-linked",
                              "web-process-main", "web-process-media-start", "web-process-media-ready",
                              "first-paint"};

struct Steps {
    std::map<std::string, double> ms;  // exec until each step
    double mainCpuAtLoadMs = -1;       // the CPU time the main thread had used when it asked the first load
    double syncBusMs = 0;              // synchronous D-Bus calls and bus connections on the main thread before it
    int syncBusCalls = 0;
    std::string spawnedBeforeLoad;     // the programs started before the first load
    double webFontMs = -1;             // the web processes' CPU time in font matching until the first paint
    int webFontCalls = 0;              // and how many font matches that was
    double librariesAtStart = -1;      // the shared libraries loaded before main()
};

double bootMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// When a process started (its /proc start time), in ms since boot; -1 when it is gone.
double processStartBootMs(int pid) {
    const std::string stat = jev::test::procText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the name.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    if (!fields) return -1;
    return std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads the probe's lines of one run: the program's own steps, and its web and network processes' first ones.
Steps readProbe(const fs::path& file, pid_t program, Clock::time_point t0, double paintMs) {
    Steps steps;
    std::ifstream in(file);
    std::string line;
    const double t0Ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count());
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long pid = 0;
        std::string name, step, detail;
        long long mono = 0, cpu = 0;
        if (!(f >> pid >> name >> step >> mono >> cpu >> detail)) continue;
        const double ms = (static_cast<double>(mono) - t0Ns) / 1e6;
        std::string key;
        if (name.rfind("WebKitWebProces", 0) == 0 && step == "fontconfig") {
            // Running totals per web process: the last line before the first paint counts (one web process here).
            if (paintMs < 0 || ms <= paintMs) {
                const auto colon = detail.find(':');
                steps.webFontCalls = std::atoi(detail.c_str());
                if (colon != std::string::npos) steps.webFontMs = std::atof(detail.c_str() + colon + 1);
            }
            continue;
        }
        if (pid == program) {
            key = step;
            if (step == "linked" && steps.librariesAtStart < 0) steps.librariesAtStart = std::atof(detail.c_str());
            if (step == "load") steps.mainCpuAtLoadMs = static_cast<double>(cpu) / 1e6;
            if ((step == "dbus-call-sync" || step == "bus-get-sync" || step == "dbus-proxy-sync" ||
                 step == "application-register") && !steps.ms.count("load")) {
                const auto colon = detail.rfind(':');
                if (colon != std::string::npos && step != "application-register") {
                    steps.syncBusMs += std::atof(detail.c_str() + colon + 1);
                    ++steps.syncBusCalls;
                }
                if (showThreads) std::cout << "    " << step << " " << detail << " at " << ms << " ms" << std::endl;
            }
            if (step == "call" && !steps.ms.count("load") && showThreads)
                std::cout << "    " << detail << " at " << ms << " ms" << std::endl;
            if (step == "spawn" && !steps.ms.count("load")) steps.spawnedBeforeLoad += " " + detail;
        } else if (name.rfind("WebKitWebProces", 0) == 0 && (step == "linked" || step == "main")) {
            key = step == "linked" ? "web-process-linked" : "web-process-main";
        } else if (name.rfind("WebKitWebProces", 0) == 0 && step == "call" && detail.rfind("gst_init_check:", 0) == 0) {
            // The media framework's start in the web process (a page with a video or sound element), at its end.
            key = "web-process-media-ready";
        } else if (name.rfind("WebKitWebProces", 0) == 0 && step == "call-start" && detail == "gst_init_check") {
            key = "web-process-media-start";
        } else if (name.rfind("WebKitNetworkPr", 0) == 0 && step == "linked") {
            key = "network-process-linked";
        }
        if (!key.empty() && !steps.ms.count(key)) steps.ms[key] = ms;
    }
    return steps;
}

struct Run {
    Steps steps;
    double load = -1;  // the machine's load average over the last minute when the run started
    double paintMs = -1, moving = -1, front = -1, minimised = -1;
    double runtimeFront = -1, runtimeMinimised = -1;
    // Exec until the first client window, until the first web process, both in ms; the CPU time of the program's
    // own process and of all its descendants at the first paint, in ms.
    double windowMs = -1, webProcessMs = -1, mainCpuMs = -1, childrenCpuMs = -1;
    // Of the children's CPU time at the first paint, the web processes' and the network process's, in ms.
    double webCpuMs = -1, networkCpuMs = -1;
    // Before main(): the shared libraries loaded (the probe's count), the symbol relocations and the relative ones
    // the dynamic loader made; and the shared libraries mapped at the first paint.
    double librariesAtStart = -1, relocations = -1, relativeRelocations = -1, librariesAtPaint = -1;
};

// The figure after `label` in the dynamic loader's statistics of one process (its start's, the first block).
double loaderFigure(const fs::path& file, const std::string& label) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(label);
        if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
    }
    return -1;
}

// The shared libraries a process has mapped (distinct files named *.so or *.so.N).
double librariesMapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        if (file.find(".so") != std::string::npos) files.insert(file);
    }
    return static_cast<double>(files.size());
}

Run measure(const Program& program, const jev::test::XDesktop& desktop, bool paintOnly, std::chrono::seconds span,
            std::chrono::seconds settle) {
    Run run;
    jev::test::TempDir dir("window-rest");
    run.load = std::atof(jev::test::procText("/proc/loadavg").c_str());
    const double t0Boot = bootMs();
    const auto t0 = Clock::now();
    const pid_t pid = start(program, dir, desktop.display());
    double webProcessBootMs = -1;
    unsigned long window = 0;
    const auto deadline = t0 + 60s;
    auto msSince = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    for (int look = 0; Clock::now() < deadline; ++look) {
        // Asked each time: a program may put a new window in place of its first one.
        const auto clients = desktop.clientsOf(pid);
        if (run.windowMs < 0 && !clients.empty()) run.windowMs = msSince();
        if (run.webProcessMs < 0 && look % 4 == 0)
            for (const auto& p : jev::test::descendants(pid))
                if (p.name.rfind("WebKitWebProces", 0) == 0) {
                    run.webProcessMs = msSince();
                    webProcessBootMs = processStartBootMs(p.pid);
                }
        for (unsigned long client : clients)
            if (showsAPage(desktop, client)) window = client;
        if (window) {
            run.paintMs = msSince();
            run.mainCpuMs = jev::test::processCpuNanos(pid) / 1e6;
            run.librariesAtPaint = librariesMapped(pid);
            long long children = 0;
            long long web = 0, network = 0;
            for (const auto& p : jev::test::descendants(pid)) {
                const long long used = jev::test::processCpuNanos(p.pid);
                children += used;
                if (p.name.rfind("WebKitWebProces", 0) == 0) web += used;
                if (p.name.rfind("WebKitNetworkPr", 0) == 0) network += used;
            }
            run.childrenCpuMs = children / 1e6;
            run.webCpuMs = web / 1e6;
            run.networkCpuMs = network / 1e6;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    run.steps = readProbe(dir / "probe", pid, t0, run.paintMs);
    run.librariesAtStart = run.steps.librariesAtStart;
    const fs::path loaderStats = dir / ("ld." + std::to_string(pid));
    run.relocations = loaderFigure(loaderStats, " number of relocations: ");
    run.relativeRelocations = loaderFigure(loaderStats, "number of relative relocations: ");
    if (webProcessBootMs >= 0) run.steps.ms["web-process-exec"] = webProcessBootMs - t0Boot;
    if (run.paintMs >= 0 && !run.steps.ms.empty()) run.steps.ms["first-paint"] = run.paintMs;
    if (run.paintMs < 0) {
        std::cerr << program.name << ": no page within 60 s; its log: " << jev::test::readText(dir / "log") << "\n";
    } else if (!paintOnly) {
        const auto painted = Clock::now();
        run.moving = cpuShare(pid, span, "moving").tree;
        std::this_thread::sleep_until(painted + settle);
        const Share front = cpuShare(pid, span, "front");
        run.front = front.tree;
        run.runtimeFront = front.other;
        desktop.iconify(window);
        jev::test::XDesktop::waitUntil([&] { return desktop.wmState(window) == 3; });
        // Past WebKit's own work of a page going out of sight (memory measured and released, in both programs).
        std::this_thread::sleep_for(15s);
        const Share minimised = cpuShare(pid, span, "minimised");
        run.minimised = minimised.tree;
        run.runtimeMinimised = minimised.other;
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
    bool paintOnly = false, bareShowsOurPage = false;
    long seconds = 10, settle = 20;
    std::string page = "welcome";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--paint-only") paintOnly = true;
        else if (arg == "--bare-shows-our-page") bareShowsOurPage = true;
        else if (arg == "--threads") showThreads = true;
        else if (arg == "--page" && i + 1 < argc) page = argv[++i];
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
    if (page != "welcome" && page != "setup" && page != "hello" && page != "view") {
        std::cerr << "bench_window_rest: --page welcome|setup|hello|view\n";
        return 2;
    }
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    probeLibrary = bin / "libbench_start_probe.so";
    Program app{"jevdomo", bin / "jevdomo", {}, {}};
    std::unique_ptr<jev::test::RuntimeServer> runtime;
    if (page != "welcome") {
        app = {"jevdomo", bin / "bench_page_host", {page}, {}};
        if (page != "setup") {
            runtime = std::make_unique<jev::test::RuntimeServer>();
            const std::string cookie = runtime->login();
            app.env = {{"JEV_BENCH_DEPLOY_DIR", runtime->deployDir().string()}, {"JEV_BENCH_COOKIE", cookie}};
            if (page == "view") app.env.emplace_back("JEV_BENCH_OWNER_KEY", runtime->issueOwnerKey(cookie));
            alsoCounted = runtime->pid();
        }
    }
    Program bare{"bare", bin / "bench_bare_view", {}, {}};
    jev::test::TempDir pageDir("window-rest-page");
    if (bareShowsOurPage) {
        if (!fs::exists(probeLibrary)) {
            std::cerr << "bench_window_rest: --bare-shows-our-page needs libbench_start_probe.so (ninja bench_start_probe)\n";
            return 1;
        }
        const fs::path page = pageDir / "page.html";
        Program keeper = app;
        keeper.env.emplace_back("JEV_START_PROBE_PAGE", page.string());
        measure(keeper, desktop, true, std::chrono::seconds(seconds), std::chrono::seconds(settle));
        if (!fs::exists(page)) {
            std::cerr << "bench_window_rest: the program loaded no page of its own to show in the bare view\n";
            return 1;
        }
        bare.args = {page.string()};
        std::cout << "the bare view shows the program's own first page (" << fs::file_size(page) << " bytes)" << std::endl;
    }
    const Program programs[] = {app, bare};
    std::cout << "page " << page << std::endl;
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
            char line[440];
            std::snprintf(line, sizeof line,
                          "round %d %-8s load %4.1f first-paint-ms %7.0f  moving %5.1f%%  front %5.1f%%  minimised %5.2f%%"
                          "  | window-ms %6.0f web-process-ms %6.0f cpu-at-paint-ms main %6.0f children %6.0f"
                          " (web %5.0f network %5.0f)",
                          round + 1, program.name.c_str(), r.load, r.paintMs, r.moving, r.front, r.minimised, r.windowMs,
                          r.webProcessMs, r.mainCpuMs, r.childrenCpuMs, r.webCpuMs, r.networkCpuMs);
            std::cout << line;
            std::printf("  | libraries at start %.0f (at paint %.0f) relocations %.0f (relative %.0f)", r.librariesAtStart,
                        r.librariesAtPaint, r.relocations, r.relativeRelocations);
            if (program.name == "jevdomo" && r.runtimeFront >= 0)
                std::printf("  | runtime front %.2f%% minimised %.2f%%", r.runtimeFront, r.runtimeMinimised);
            std::cout << std::endl;
            if (!r.steps.ms.empty()) {
                std::cout << "  steps (ms after exec):";
                for (const char* step : kSteps)
                    if (r.steps.ms.count(step)) std::printf(" %s %.0f", step, r.steps.ms.at(step));
                std::printf(" | main-thread-cpu-at-load %.0f ms, sync-bus %d calls %.0f ms, web font matching %d calls"
                            " %.1f ms cpu, started before load:%s\n",
                            r.steps.mainCpuAtLoadMs, r.steps.syncBusCalls, r.steps.syncBusMs, r.steps.webFontCalls,
                            r.steps.webFontMs,
                            r.steps.spawnedBeforeLoad.empty() ? " none" : r.steps.spawnedBeforeLoad.c_str());
                std::cout << std::flush;
            }
        }
    }

    // Each round's pair, program over bare view (both ran under the same load, one after the other).
    std::vector<double> pairRatios;
    for (int round = 0; round < rounds; ++round) {
        const double a = runs["jevdomo"][round].paintMs, b = runs["bare"][round].paintMs;
        if (a > 0 && b > 0) pairRatios.push_back(a / b);
        std::cout << "round " << round + 1 << " first-paint jevdomo/bare " << ratio(a, b) << "\n";
    }
    char pairLine[80];
    std::snprintf(pairLine, sizeof pairLine, "first-paint ratio of same-round pairs, median %.2f", median(pairRatios));
    std::cout << pairLine << std::endl;

    auto medianOf = [&](const std::string& name, double Run::*field) {
        std::vector<double> values;
        for (const auto& r : runs[name]) values.push_back(r.*field);
        return median(values);
    };
    std::cout << "median (of " << rounds << ")   jevdomo     bare   ratio\n";
    const std::pair<const char*, double Run::*> figures[] = {
        {"first-paint-ms", &Run::paintMs}, {"window-ms", &Run::windowMs}, {"web-process-ms", &Run::webProcessMs},
        {"main-cpu-ms", &Run::mainCpuMs}, {"children-cpu-ms", &Run::childrenCpuMs}, {"  web-cpu-ms", &Run::webCpuMs},
        {"  network-cpu-ms", &Run::networkCpuMs}, {"moving %", &Run::moving}, {"front %", &Run::front},
        {"minimised %", &Run::minimised}, {"libs-at-start", &Run::librariesAtStart},
        {"libs-at-paint", &Run::librariesAtPaint}, {"relocations", &Run::relocations},
        {"  relative", &Run::relativeRelocations}};
    const bool paintFigure[] = {true, true, true, true, true, true, true, false, false, false, true, true, true, true};
    for (std::size_t i = 0; i < std::size(figures); ++i) {
        const auto& [label, field] = figures[i];
        if (paintOnly && !paintFigure[i]) continue;
        const double app = medianOf("jevdomo", field), bare = medianOf("bare", field);
        char line[160];
        std::snprintf(line, sizeof line, "%-16s %9.2f %8.2f   %s", label, app, bare, ratio(app, bare).c_str());
        std::cout << line << std::endl;
    }
    // The same steps of both programs side by side (medians; "-" where a program has no such step of its own).
    auto stepMedian = [&](const std::string& name, const std::string& step) {
        std::vector<double> values;
        for (const auto& r : runs[name])
            if (r.steps.ms.count(step)) values.push_back(r.steps.ms.at(step));
        return median(values);
    };
    auto fieldMedian = [&](const std::string& name, double Steps::*field) {
        std::vector<double> values;
        for (const auto& r : runs[name]) values.push_back(r.steps.*field);
        return median(values);
    };
    bool probed = false;
    for (const auto& [name, list] : runs)
        for (const auto& r : list) probed = probed || !r.steps.ms.empty();
    if (probed) {
        std::cout << "start steps, ms after exec (median)   jevdomo     bare\n";
        for (const char* step : kSteps) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-34s %9.0f %8.0f", step, stepMedian("jevdomo", step), stepMedian("bare", step));
            std::cout << line << "\n";
        }
        char line[160];
        std::snprintf(line, sizeof line, "  %-34s %9.0f %8.0f", "main-thread-cpu-at-load",
                      fieldMedian("jevdomo", &Steps::mainCpuAtLoadMs), fieldMedian("bare", &Steps::mainCpuAtLoadMs));
        std::cout << line << "\n";
        std::snprintf(line, sizeof line, "  %-34s %9.0f %8.0f", "sync-bus-ms-before-load",
                      fieldMedian("jevdomo", &Steps::syncBusMs), fieldMedian("bare", &Steps::syncBusMs));
        std::cout << line << "\n";
        std::snprintf(line, sizeof line, "  %-34s %9.1f %8.1f", "web-font-matching-cpu-ms-at-paint",
                      fieldMedian("jevdomo", &Steps::webFontMs), fieldMedian("bare", &Steps::webFontMs));
        std::cout << line << std::endl;
    }
    return 0;
}
