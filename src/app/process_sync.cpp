/*
 * Wraps one blocking run of the system process runner, folding launch failures and timeouts into
 * exit code 1 with a readable text.
 */
#include "app/process_sync.h"

#include <cstdlib>

#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/process_runner.h"

namespace jev {

ProcessOutcome runProcessSync(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              double timeout) {
    ProcSpec spec;
    spec.exe = executable;
    spec.args = arguments;
    spec.mergeStderr = true;
    spec.timeoutSeconds = timeout;
    // Child processes look for the tools' files in the operator's home when it is overridden.
    if (const char* home = std::getenv("JEV_DOMO_HOME_DIR"); home && !isBlank(home))
        spec.env["HOME"] = operatorHomeURL().string();

    ProcResult result = systemProcessRunner().runSync(spec);
    // A launch error is handled first, since its description stands in for the output.
    if (result.launchError) return ProcessOutcome{1, *result.launchError};

    // One invalid byte discards the whole text, so a timed-out program with such output gets the
    // sentence below.
    std::string output = isValidUtf8(result.output) ? std::move(result.output) : std::string();
    if (result.timedOut) {
        const std::string name = executable.filename().string();
        // The cast drops fractions: a limit of 2.5 reads as 2s.
        const std::string seconds = std::to_string(static_cast<long long>(timeout));
        logLine("[proc] " + name + " exceeded " + seconds + "s and was terminated");
        if (output.empty()) output = name + " did not finish within " + seconds + "s.";
        return ProcessOutcome{1, std::move(output)};
    }
    return ProcessOutcome{static_cast<std::int32_t>(result.exitCode), std::move(output)};
}

}  // namespace jev
