#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/main_loop.h"

extern char** environ;

namespace jev {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the reader keeps going after the child has ended: it stops when the pipe has been quiet this long
// (a grandchild that escaped the group may hold it open) ...
constexpr milliseconds kDrainQuiet{200};
// ... and in any case this long after the end.
constexpr milliseconds kDrainLimit{2000};
// Between SIGTERM and SIGKILL once the time limit has passed.
constexpr milliseconds kKillGrace{2000};
// Without a process descriptor to poll, the child's end is checked this often.
constexpr milliseconds kExitCheck{50};

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

std::vector<std::string> buildEnvironment(const ProcSpec& spec) {
    std::vector<std::pair<std::string, std::string>> vars;
    auto find = [&](const std::string& name) {
        return std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    };
    if (spec.inheritEnv) {
        for (char** e = environ; e && *e; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string name = entry.substr(0, eq);
            if (find(name) == vars.end()) vars.emplace_back(std::move(name), entry.substr(eq + 1));
        }
    }
    for (const auto& [name, value] : spec.env) {
        if (auto it = find(name); it != vars.end())
            it->second = value;
        else
            vars.emplace_back(name, value);
    }
    for (const auto& name : spec.unsetEnv)
        vars.erase(std::remove_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; }),
                   vars.end());
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Streams {
    int stdinFd;   // -1: the null device
    int stdoutFd;  // -1: the null device
    int stderrFd;  // -1: the null device
};

// Starts the program in a new session (so it leads its own process group and has no controlling terminal),
// with default signal dispositions and an empty signal mask whatever this process has set, and with no
// descriptor of ours beyond the three standard ones. Answers 0 or an errno value.
int spawn(const ProcSpec& spec, const Streams& streams, pid_t& pid) {
    if (!spec.exe.is_absolute()) return ENOENT;
    std::vector<std::string> argvStrings;
    argvStrings.push_back(spec.exe.string());
    argvStrings.insert(argvStrings.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envStrings = buildEnvironment(spec);
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto stream = [&](int fd, int target, int nullFlags) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullFlags, 0);
    };
    stream(streams.stdinFd, 0, O_RDONLY);
    stream(streams.stdoutFd, 1, O_WRONLY);
    stream(streams.stderrFd, 2, O_WRONLY);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int rc = ::posix_spawn(&pid, spec.exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// The child and everything left in its process group. The child itself is signalled too, in case it moved to
// a group of its own. Only called while the child is not yet reaped, so its id cannot have been reused.
void signalGroup(pid_t pid, int sig) {
    ::kill(-pid, sig);
    ::kill(pid, sig);
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

enum class ChildState { Running, Ended, Gone };

// Ended: the child has ended and stays unreaped (a zombie), so that its group can still be signalled safely.
// Gone: someone else reaped it (SIGCHLD ignored, say); its id may already be reused and must not be signalled.
ChildState childState(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid ? ChildState::Ended : ChildState::Running;
        if (errno == EINTR) continue;
        return ChildState::Gone;
    }
}

void reap(pid_t pid, ProcResult& result) {
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid) return;  // reaped elsewhere; the status is unknown
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exitCode = 128 + result.signal;
    }
}

class SystemProcessRunner final : public ProcessRunner {
public:
    ProcResult runSync(const ProcSpec& spec) override;
    SpawnResult spawnDetached(const ProcSpec& spec) override;
};

ProcResult SystemProcessRunner::runSync(const ProcSpec& spec) {
    ProcResult result;
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.launchError = std::strerror(errno);
        return result;
    }
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]), errRead, errWrite;
    if (!spec.mergeStderr && !spec.discardStderr) {
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            result.launchError = std::strerror(errno);
            return result;
        }
        errRead.reset(errPipe[0]);
        errWrite.reset(errPipe[1]);
    }

    pid_t pid = -1;
    const int stderrFd = spec.discardStderr ? -1 : spec.mergeStderr ? outWrite.get() : errWrite.get();
    const int spawnError = spawn(spec, Streams{spec.stdinFd, outWrite.get(), stderrFd}, pid);
    outWrite.reset();
    errWrite.reset();
    if (spawnError != 0) {
        result.launchError = std::strerror(spawnError);
        return result;
    }

    UniqueFd pidFd(openPidFd(pid));
    const auto start = Clock::now();
    std::optional<Clock::time_point> termAt;
    if (spec.timeoutSeconds) {
        // Clamped so that the deadline stays representable (a limit of a century is no limit).
        const double raw = *spec.timeoutSeconds;
        const double seconds = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 3.0e9);
        termAt = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    std::optional<Clock::time_point> killAt;
    bool killSent = false;
    bool ended = false;
    Clock::time_point endedAt{};
    Clock::time_point lastData = start;
    std::size_t collected = 0;
    char buffer[65536];

    auto stopReading = [&] {
        outRead.reset();
        errRead.reset();
    };
    bool gone = false;
    auto onEnded = [&](Clock::time_point now, bool reapedElsewhere) {
        ended = true;
        gone = reapedElsewhere;
        endedAt = now;
        if (!gone && (spec.killGroupAfterExit || result.timedOut || result.ceilingExceeded || result.stoppedByReader))
            signalGroup(pid, SIGKILL);
    };
    // Reads what one pipe has; answers false at its end.
    auto readPipe = [&](UniqueFd& fd, std::string& into, bool chunks) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) return false;
        lastData = Clock::now();
        if (chunks && spec.onStream) {
            const std::string_view piece(buffer, static_cast<std::size_t>(n));
            if (spec.onChunk) spec.onChunk(piece);
            if (!spec.onStream(piece)) result.stoppedByReader = true;
            return true;
        }
        std::size_t take = static_cast<std::size_t>(n);
        if (spec.outputCeiling && collected + take > *spec.outputCeiling) {
            take = *spec.outputCeiling - collected;
            result.ceilingExceeded = true;
        }
        into.append(buffer, take);
        collected += take;
        lastData = Clock::now();
        if (chunks && spec.onChunk && take > 0) spec.onChunk(std::string_view(buffer, take));
        return true;
    };

    for (;;) {
        const auto now = Clock::now();
        const bool pipesOpen = outRead.get() >= 0 || errRead.get() >= 0;
        if (ended) {
            if (!pipesOpen) break;
            if (now - std::max(endedAt, lastData) >= kDrainQuiet || now - endedAt >= kDrainLimit) break;
        }

        // Time limits.
        if (!ended && termAt && !result.timedOut && now >= *termAt) {
            result.timedOut = true;
            signalGroup(pid, SIGTERM);
            signalGroup(pid, SIGCONT);  // a stopped child can only act on the TERM once it runs
            killAt = now + kKillGrace;
        }
        if (!ended && killAt && !killSent && now >= *killAt) {
            signalGroup(pid, SIGKILL);
            killSent = true;
        }

        // How long to wait for something to happen.
        Clock::time_point wake = now + std::chrono::hours(24);
        if (!ended && termAt && !result.timedOut) wake = std::min(wake, *termAt);
        if (!ended && killAt && !killSent) wake = std::min(wake, *killAt);
        if (!ended && pidFd.get() < 0) wake = std::min(wake, now + kExitCheck);
        if (ended) wake = std::min({wake, std::max(endedAt, lastData) + kDrainQuiet, endedAt + kDrainLimit});
        const auto waitMs = std::chrono::duration_cast<milliseconds>(wake - now).count() + 1;

        pollfd fds[3];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, pidIndex = -1;
        if (outRead.get() >= 0) {
            outIndex = static_cast<int>(count);
            fds[count++] = pollfd{outRead.get(), POLLIN, 0};
        }
        if (errRead.get() >= 0) {
            errIndex = static_cast<int>(count);
            fds[count++] = pollfd{errRead.get(), POLLIN, 0};
        }
        if (!ended && pidFd.get() >= 0) {
            pidIndex = static_cast<int>(count);
            fds[count++] = pollfd{pidFd.get(), POLLIN, 0};
        }
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(waitMs, 60 * 60 * 1000)));
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0) {
            if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR)))
                if (!readPipe(outRead, result.output, true)) outRead.reset();
            if (errIndex >= 0 && (fds[errIndex].revents & (POLLIN | POLLHUP | POLLERR)))
                if (!readPipe(errRead, result.stderrText, false)) errRead.reset();
        }
        if (result.ceilingExceeded && !ended) {
            signalGroup(pid, SIGKILL);
            stopReading();
        }
        if (result.stoppedByReader) {
            if (!ended) signalGroup(pid, SIGKILL);
            stopReading();
        }
        if (!ended) {
            const bool pidReady = pidIndex >= 0 && ready > 0 && (fds[pidIndex].revents & POLLIN);
            const bool mustCheck = pidFd.get() < 0 || pidReady || (outRead.get() < 0 && errRead.get() < 0);
            if (mustCheck) {
                const ChildState state = childState(pid);
                if (state != ChildState::Running) onEnded(Clock::now(), state == ChildState::Gone);
            }
        }
    }
    stopReading();
    if (!gone) reap(pid, result);
    return result;
}

SpawnResult SystemProcessRunner::spawnDetached(const ProcSpec& spec) {
    SpawnResult result;
    pid_t pid = -1;
    const int rc = spawn(spec, Streams{-1, -1, -1}, pid);
    if (rc != 0) {
        result.launchError = std::strerror(rc);
        return result;
    }
    result.pid = pid;
    // Nobody waits for it, but it must not stay a zombie once it ends.
    runOnOwnThread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return result;
}

}  // namespace

void ProcessRunner::run(ProcSpec spec, std::function<void(ProcResult)> done) {
    runOnOwnThread([this, spec = std::move(spec), done = std::move(done)]() mutable {
        ProcResult result = runSync(spec);
        onMain([done = std::move(done), result = std::move(result)]() mutable {
            if (done) done(std::move(result));
        });
    });
}

ProcessRunner& systemProcessRunner() {
    static SystemProcessRunner runner;
    return runner;
}

}  // namespace jev
