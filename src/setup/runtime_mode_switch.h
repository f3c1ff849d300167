#pragma once
// The runtime-mode switch of the links "back-to-docker" and "migrate-native": the deploy folder's .env is given
// the new JEV_DOMO_RUNTIME and JEV_MIGRATE_FROM_DOCKER in one rewrite (rewriteEnvLines), then the runtime is
// started. A failed write shows one alert, starts nothing and leaves the file as it was: both keys change
// together or neither.

namespace jev {

class JevDomoApp;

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

// The switch itself: nothing without a deploy folder; on a write failure the alert (title, then the assistant's
// name, the sentence and the error) and nothing else; on success the status text, then the runtime's start.
void switchRuntimeMode(JevDomoApp& app, const RuntimeModeSwitch& to);

}  // namespace jev
