#pragma once
// Child processes: started directly with posix_spawn (absolute path, no search path, no shell unless the shell
// is the program), each in a new session so that it leads its own process group, which a time limit ends as a
// whole.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

struct ProcSpec {
    std::filesystem::path exe;       // absolute; run as it is
    std::vector<std::string> args;   // after argv[0] (which is `exe`)
    std::optional<std::filesystem::path> cwd;

    // The child's environment: this process's environment with `env` laid over it (inheritEnv), or exactly
    // `env`; then the names in `unsetEnv` are removed.
    bool inheritEnv = true;
    std::map<std::string, std::string> env;
    std::vector<std::string> unsetEnv;

    // Standard input: the null device, or this descriptor (which stays the caller's to close).
    int stdinFd = -1;
    // Standard error into the same pipe as standard output (ProcResult::output, interleaved as written), or
    // collected apart in ProcResult::stderrText.
    bool mergeStderr = true;

    // After this many seconds: SIGTERM and SIGCONT to the child's process group, SIGKILL to the group 2 s later
    // if the child still runs.
    std::optional<double> timeoutSeconds;
    // Past this many collected bytes (output and stderrText together) the group is killed and reading stops.
    std::optional<std::size_t> outputCeiling;
    // Called on the runner's thread with each piece of standard output (merged output), in pipe order.
    std::function<void(std::string_view)> onChunk;
    // Streaming: when set, standard output (merged output) goes only to this callback, in pipe order, and
    // nothing of it is collected (ProcResult::output stays empty and outputCeiling does not count it), so memory
    // does not grow with the output. Answering false stops the child: its process group is killed and reading
    // stops (ProcResult::stoppedByReader).
    std::function<bool(std::string_view)> onStream;
    // Standard error to the null device (mergeStderr then does not matter).
    bool discardStderr = false;

    // Once the child has ended, whatever is left of its process group (a grandchild still holding the output
    // pipe, say) is killed. A script that starts a long-lived program on purpose sets this false; the reader
    // then stops shortly after the child's end instead of waiting for the grandchild to close the pipe.
    bool killGroupAfterExit = true;
};

struct ProcResult {
    int exitCode = -1;         // the exit status; 128 + signal when a signal ended the child; -1 when not started
    int signal = 0;            // the signal that ended the child, else 0
    std::string output;        // standard output (with standard error when merged)
    std::string stderrText;    // standard error when not merged
    bool timedOut = false;     // the time limit ended it
    bool ceilingExceeded = false;  // the output ceiling ended it
    bool stoppedByReader = false;  // the streaming callback stopped it
    std::optional<std::string> launchError;  // the platform's description, when the program could not start
};

struct SpawnResult {
    pid_t pid = -1;
    std::optional<std::string> launchError;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Blocks until the child has ended and its output has been read. Worker threads only.
    virtual ProcResult runSync(const ProcSpec& spec) = 0;
    // Runs on a thread of its own and calls `done` on the main thread.
    virtual void run(ProcSpec spec, std::function<void(ProcResult)> done);
    // Starts a program in a new session with standard streams on the null device and does not wait for it
    // (it is reaped in the background when it ends).
    virtual SpawnResult spawnDetached(const ProcSpec& spec) = 0;
};

// The real runner (stateless; safe from any thread).
ProcessRunner& systemProcessRunner();

}  // namespace jev
