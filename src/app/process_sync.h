#pragma once
// Runs one short command-line program to completion with a hard time limit and hands back its exit code and
// its combined output (standard output and standard error as written).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jev {

struct ProcessOutcome {
    std::int32_t exitCode = 0;
    std::string output;
};

// Blocks the calling thread until the program has ended and its output has been read: call it from a worker
// thread, never from the main thread. `executable` is run directly (absolute path, no shell, no search path);
// stdin is the null device. When JEV_DOMO_HOME_DIR is set and not blank, the child's HOME is the operator's
// home. Launch failure: exit code 1 with the platform's description. Time limit: the program's whole process
// group gets SIGTERM (and SIGCONT), SIGKILL 2 s later; exit code 1 with the output so far, or
// "<name> did not finish within <seconds>s." when there was none. Output that is not valid UTF-8 reads as
// empty text.
ProcessOutcome runProcessSync(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              double timeout);

}  // namespace jev
