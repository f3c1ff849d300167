/*
 * Writes a runtime mode into the deploy folder's .env and turns a failed write into a log line and
 * an alert for the caller to show.
 */
#include "setup/runtime_mode_switch.h"

#include "app/env_lines.h"
#include "app/log.h"

namespace jev {

std::optional<AlertSpec> writeRuntimeMode(const std::filesystem::path& deployDir, const RuntimeModeSwitch& to,
                                          const std::string& displayName) {
    const auto failure =
        rewriteEnvLines(deployDir / ".env", {{"JEV_DOMO_RUNTIME", to.mode}, {"JEV_MIGRATE_FROM_DOCKER", to.migrateFlag}});
    if (!failure) return std::nullopt;
    logLine(std::string("[nav] runtime mode switch to ") + to.mode + " failed: " + *failure);
    AlertSpec alert;
    alert.title = to.failureTitle;
    // The failure sentence carries its own space at both ends, so name and error join cleanly.
    alert.text = displayName + to.failureSentence + *failure;
    alert.style = AlertStyle::warning;
    return alert;
}

}  // namespace jev
