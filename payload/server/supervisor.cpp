/*
 * Starts the server's child processes, restarts those that end, and reports their state; runChild
 * is the other side, the body of such a child. After start(), one watcher thread polls for
 * pidfiles and exits, and schedules restarts with growing pauses. The children's state is guarded
 * by mutex_, while processes() reads a separate published copy under its own lock. stop() ends the
 * watcher first and the children after it, so nothing is restarted during shutdown.
 */
#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util.h"

extern char** environ;

namespace fs = std::filesystem;

namespace jev::runtime {

namespace {

using Steady = std::chrono::steady_clock;

// How often the watcher looks for pidfiles, ended children and restarts that are due.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr int kLongestPauseSeconds = 30;
// Shared by all the children together, not granted to each.
constexpr auto kStopGrace = std::chrono::seconds(5);
// A child's log is set aside once it passes this size, when the child is started.
constexpr std::uintmax_t kLogLimit = 10u * 1024 * 1024;

// A pidfile holds a number and a newline.
constexpr std::size_t kMaxPidFileBytes = 64;

// Gives a number only for a first line of 1 to 10 digits that is above zero. A missing, empty,
// half-written or otherwise odd file gives none, and the watcher tries again on its next round.
std::optional<long> readPid(const fs::path& file) {
    FileText read = readRegularFile(file, kMaxPidFileBytes, /*followLinks=*/false);
    if (!read.text) return std::nullopt;
    std::string text = read.text->substr(0, read.text->find('\n'));
    // Ten digits are at most 9,999,999,999, which a 64-bit long holds, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 10) return std::nullopt;
    long pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Best effort: a line that cannot be written is dropped, and supervision goes on. O_APPEND puts
// the line after whatever the child wrote to the same log, and a symbolic link in the log's place
// makes the open fail.
void appendLine(const fs::path& file, const std::string& line) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

// Signal 9 gives "was ended by signal 9 (SIGKILL)" and an exit code of 1 gives "ended with status
// 1". A signal without a known abbreviation is named by its number alone.
std::string endWords(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = ::sigabbrev_np(sig);
        return "was ended by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// The pause before restart number n + 1: 1 s, doubling, at most 30 s.
std::chrono::seconds pauseBefore(int restarts) {
    // Restarts 0, 1, 2, 3 and 4 give 1, 2, 4, 8 and 16 s; from 5 on the shift gives 32, cut to 30.
    // Capping the shift at 5 keeps it defined for large counts.
    return std::chrono::seconds(std::min(kLongestPauseSeconds, 1 << std::min(restarts, 5)));
}

}  // namespace

Supervisor::Supervisor(Options options) : options_(std::move(options)) {
    for (const auto& name : options_.names) {
        Child child;
        child.name = name;
        children_.push_back(std::move(child));
    }
    // Published at once so that processes() has a list to copy even before start().
    std::lock_guard lock(mutex_);
    publish();
}

Supervisor::~Supervisor() { stop(); }

fs::path Supervisor::pidFile(const std::string& name) const { return options_.runDir / (name + ".pid"); }
fs::path Supervisor::logFile(const std::string& name) const { return options_.logDir / (name + ".log"); }

void Supervisor::start() {
    std::error_code ec;
    fs::create_directories(options_.runDir, ec);
    fs::create_directories(options_.logDir, ec);
    {
        std::lock_guard lock(mutex_);
        // Set before the first spawn; without it stop() returns early and would leave the children
        // and the watcher alone.
        started_ = true;
        for (auto& child : children_) spawn(child);
        publish();
    }
    // Begun after the lock is released, with each child already spawned or given a time for
    // another try.
    watcher_ = std::thread([this] { watch(); });
}

// Called with the lock held.
void Supervisor::spawn(Child& child) {
    const fs::path log = logFile(child.name);
    std::error_code ec;
    // For a missing file file_size returns the largest value there is, which passes the
    // comparison, so the error code must be checked after it. The rename replaces an earlier ".1",
    // so one old log is kept at most.
    if (fs::file_size(log, ec) > kLogLimit && !ec) fs::rename(log, fs::path(log.string() + ".1"), ec);
    // A pid held from an earlier run would make a child that never comes up look like one that died.
    fs::remove(pidFile(child.name), ec);
    child.pidInFile.reset();

    // No "--data": the scripts know the server by it, and a child ends with its server.
    std::vector<std::string> args = {options_.program.string(), "--child", child.name, "--run",
                                     options_.runDir.string(), "--parent", std::to_string(::getpid())};
    if (std::find(options_.failAtStart.begin(), options_.failAtStart.end(), child.name) != options_.failAtStart.end())
        args.push_back("--fail-at-start");
    // These pointers lead into the strings of `args`, which must not change or go away before
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened for appending, so output of earlier runs and the supervisor's own lines are kept. The
    // order matters: descriptor 2 is made a copy of 1 after 1 has become the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The server blocks its stop signals in every thread and ignores SIGPIPE; a child starts from the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Signals ignored by the parent stay ignored across an exec, and the blocked mask is inherited
    // too, so both are set explicitly.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGUSR2}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // Returns the error number itself and does not report through errno.
    int err = posix_spawn(&pid, options_.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        logLine("cannot start the " + child.name + " process: " + std::strerror(err));
        appendLine(log, "StartupError: the " + child.name + " process could not be started: " + std::strerror(err));
        child.pid = -1;
        // A failed start gets another try by the same count and pause as an exit; watch() picks it
        // up because pid is -1 and restartAt is set.
        if (child.restarts < options_.maxRestarts) child.restartAt = Steady::now() + pauseBefore(child.restarts);
        return;
    }
    child.pid = pid;
}

// Holds the lock except while it waits. With maxRestarts at 3, a child that keeps ending is
// restarted after 1, 2 and 4 s, and its fourth end leaves it down.
void Supervisor::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Steady::now();
        bool changed = false;
        for (auto& child : children_) {
            if (child.pid > 0) {
                // A child writes its pidfile once it is up; until then the file is looked for on each round.
                if (!child.pidInFile && (child.pidInFile = readPid(pidFile(child.name)))) changed = true;
                int status = 0;
                // Zero means the child still runs; otherwise the call has reaped it and its pid
                // must not be used again.
                if (::waitpid(child.pid, &status, WNOHANG) != child.pid) continue;
                changed = true;
                const std::string words = endWords(status);
                appendLine(logFile(child.name), "ProcessExit: the " + child.name + " process (pid " +
                                                    std::to_string(child.pid) + ") " + words);
                child.pid = -1;
                if (child.restarts < options_.maxRestarts) {
                    const auto pause = pauseBefore(child.restarts);
                    child.restartAt = now + pause;
                    logLine("the " + child.name + " process " + words + "; restarting it in " +
                            std::to_string(pause.count()) + " s");
                } else {
                    logLine("the " + child.name + " process " + words + "; it stays down after " +
                            std::to_string(child.restarts) + " restarts");
                }
            } else if (child.restartAt && now >= *child.restartAt) {
                // Cleared before the spawn, which may set a new time if it fails; clearing it
                // afterwards would lose that try.
                child.restartAt.reset();
                ++child.restarts;
                spawn(child);
                changed = true;
            }
        }
        if (changed) publish();
        // Gives up the lock while waiting, which lets stop() set its flag; the notify then ends
        // the pause early.
        wake_.wait_for(lock, kWatchInterval);
    }
}

void Supervisor::stop() {
    {
        std::lock_guard lock(mutex_);
        // Never started (the server could not listen), or stopped already: nothing of ours runs.
        if (!started_ || stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without holding the lock, since the watcher needs it to leave its wait. From here on
    // no other thread reaps or restarts a child.
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(mutex_);
    // All are signalled before any is waited for, so they shut down side by side and the whole
    // wait stays near one grace period.
    for (auto& child : children_) {
        if (child.pid > 0) ::kill(child.pid, SIGTERM);
    }
    const auto deadline = Steady::now() + kStopGrace;
    for (auto& child : children_) {
        while (child.pid > 0) {
            int status = 0;
            if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
                child.pid = -1;
                break;
            }
            // Past the deadline the child is killed and then waited for without a time limit, so
            // that it does not remain a zombie.
            if (Steady::now() >= deadline) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                child.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code ec;
        fs::remove(pidFile(child.name), ec);
    }
}

// Called with mutex_ held, as it reads the children. It builds a new list and swaps the pointer,
// so a reader that holds the old list is undisturbed.
void Supervisor::publish() {
    auto list = std::make_shared<nlohmann::json>(nlohmann::json::array());
    list->push_back({{"name", "api"}, {"alive", true}, {"pid", static_cast<long>(::getpid())}, {"restarts", 0}});
    for (const auto& child : children_) {
        nlohmann::json entry = {{"name", child.name}, {"alive", child.pid > 0}, {"restarts", child.restarts}};
        // The pid comes from the pidfile, so it is missing until the child is up and still shown
        // after an end, until the next spawn clears it.
        if (child.pidInFile) entry["pid"] = *child.pidInFile;
        list->push_back(std::move(entry));
    }
    std::lock_guard lock(publishedMutex_);
    published_ = std::move(list);
}

// Takes only the short lock around the pointer, so a caller does not wait while a child is being
// spawned. The copy is made after the lock is released.
nlohmann::json Supervisor::processes() const {
    std::shared_ptr<const nlohmann::json> list;
    {
        std::lock_guard lock(publishedMutex_);
        list = published_;
    }
    return *list;
}

// Runs in the child until a stop signal comes, and returns its exit status: 0 after a stop or when
// the parent is gone, 1 when it could not start.
int runChild(const std::string& name, const fs::path& runDir, pid_t parent, bool failAtStart) {
    // Nothing of the server (its listeners, the scripts' files) stays open here.
    ::close_range(3, ~0U, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Checked after the parent-death signal was requested: a parent that ended before the request
    // sends none, but the changed parent pid shows it.
    if (::getppid() != parent) return 0;  // the server is already gone
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked so that sigwait can take them. One that arrives before then stays pending and is not
    // lost, so a stop during startup still works.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (failAtStart) {
        // Standard output is the child's log, opened by spawn, so the reason ends up there.
        std::printf("StartupError: the %s process was told not to start (JEV_RUNTIME_CHILD_FAIL)\n", name.c_str());
        return 1;
    }
    const fs::path pidFile = runDir / (name + ".pid");
    if (!writePidFile(pidFile)) {
        std::printf("StartupError: the %s process cannot write its pidfile %s: %s\n", name.c_str(), pidFile.c_str(),
                    std::strerror(errno));
        return 1;
    }
    logLine(name + " is up (pid " + std::to_string(::getpid()) + ")");
    // The pidfile stays when the process ends, so that an end is told apart from a start that never happened;
    // the server removes it before the next start and when it stops.
    int signal = 0;
    // The process idles here; any of the three signals ends the wait, and so does the parent's
    // end, which arrives as SIGTERM.
    sigwait(&stopSignals, &signal);
    logLine(name + " stopping");
    return 0;
}

}  // namespace jev::runtime
