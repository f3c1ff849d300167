#pragma once
// The runtime-mode switch of the links "back-to-docker" and "migrate-native": the deploy folder's .env is given
// the new JEV_DOMO_RUNTIME and JEV_MIGRATE_FROM_DOCKER in one rewrite (rewriteEnvLines), then the runtime is
// started. A failed write shows one alert, starts nothing and leaves the file as it was: both keys change
// together or neither.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/alerts.h"

namespace jev {

struct RuntimeModeSwitch {
    const char* mode;            // JEV_DOMO_RUNTIME
    const char* migrateFlag;     // JEV_MIGRATE_FROM_DOCKER
    const char* status;          // the status text once the file is written
    const char* failureTitle;    // the alert's title when it could not be written
    const char* failureSentence; // follows the assistant's name in the alert's text, before the error
};

inline constexpr RuntimeModeSwitch kBackToDocker{
    "docker", "0", "Returning to Docker", "Could not switch back",
    " could not update its configuration file, so nothing was changed. "};
inline constexpr RuntimeModeSwitch kMigrateNative{
    "native", "1", "Moving off Docker", "Move failed before it began",
    " could not update its configuration file, so nothing was changed and Docker keeps running it. "};

// Writes both keys into the deploy folder's .env at once. On a write failure: the alert to show (title, then the
// assistant's name, the sentence and the error), the file left as it was; none when the file was written.
std::optional<AlertSpec> writeRuntimeMode(const std::filesystem::path& deployDir, const RuntimeModeSwitch& to,
                                          const std::string& displayName);

}  // namespace jev
