#pragma once
// The runtime-mode switch of the links "back-to-docker" and "migrate-native": the deploy folder's .env is given
// the new JEV_DOMO_RUNTIME and JEV_MIGRATE_FROM_DOCKER in one rewrite, then the runtime is started. A failed
// write shows one alert, starts nothing and leaves the file as it was: both keys change together or neither.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

using EnvValues = std::vector<std::pair<std::string, std::string>>;

// The text of .env with every line of each key replaced by "KEY=value" (the first such line keeps its place,
// later ones go), or "KEY=value" appended when the text has no line of that key. Other lines stay byte for byte.
// A line's key is what stands before its first "=" (spaces, tabs and leading "=" aside); comments have none.
std::string rewrittenEnv(const std::string& text, const EnvValues& values);

// Reads the file, rewrites it with rewrittenEnv and replaces it at once (a private temporary renamed over it,
// keeping the file's mode; a new file is private). None on success; otherwise the error's description, and the
// file is as it was.
std::optional<std::string> rewriteEnvLines(const std::filesystem::path& env, const EnvValues& values);

// The switch itself: nothing without a deploy folder; on a write failure the alert (title, then the assistant's
// name, the sentence and the error) and nothing else; on success the status text, then the runtime's start.
void switchRuntimeMode(JevDomoApp& app, const RuntimeModeSwitch& to);

}  // namespace jev
