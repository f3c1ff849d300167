#pragma once
// The one way the application runs the runtime's own scripts (install.sh, uninstall.sh): /bin/bash on a
// thread of its own, a fixed environment built from the operator's identity and model choice, output streamed
// to an optional observer, and one private log file per run in the support folder's "logs" folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/provider_policy.h"

namespace jev {

class RuntimeCore;
class ProcessRunner;

// What a run reads of the operator's identity and model choice (RuntimeCore::scriptSnapshot), copied on the
// calling thread so that later changes never reach a running script.
struct ScriptSnapshot {
    std::string operatorName;   // trimmed, "you" when empty
    std::string jevName;        // trimmed, "Jev" when empty
    std::string operatorAbout;  // trimmed
    std::string operatorPersona;
    std::string operatorPersonaAlso;
    std::string adminEmail;     // trimmed
    std::string adminPassword;  // trimmed
    std::string provider;
    std::string model;
};

// The variables laid over the application's own environment for a script: PATH, the identity table and the
// extra pairs (later entries win). `ownPath` is the application's PATH (none when unset); `realHome` is the
// user's home folder as the system reports it (not the operator-home override).
std::map<std::string, std::string> scriptEnvironment(const ScriptSnapshot& snapshot,
                                                     const std::optional<std::string>& ownPath,
                                                     const std::string& realHome,
                                                     const std::map<std::string, std::string>& extraEnv);

// The user's home folder from the password database (HOME when that has none).
std::string systemHomeFolder();

class ScriptRunner {
public:
    using Observer = std::function<void(const std::string&)>;
    using Completion = std::function<void(std::int32_t status, const std::string& output)>;

    explicit ScriptRunner(RuntimeCore& core);
    ScriptRunner(RuntimeCore& core, ProcessRunner& runner);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Main thread. Returns at once; the observer and the completion run on the run's own thread, the
    // completion exactly once, after the run's log has been queued to the main thread (so work the completion
    // queues there already sees lastScriptLogURL naming this run's log). No time limit.
    void runScript(const std::string& script, const std::vector<std::string>& args,
                   const std::filesystem::path& folder, const std::map<std::string, std::string>& extraEnv,
                   Observer onOutput, Completion completion);

    // Main thread. Writes one log (0600), keeps the 10 newest entries of the folder, returns the file.
    std::filesystem::path writeScriptLog(const std::string& script, const std::string& output);
    // The support folder's "logs" folder (0700), created when missing; a failure to create it is ignored.
    std::filesystem::path scriptLogDirectory() const;
    // The last `lines` lines of the newest log, or "" when there is none.
    std::string lastScriptLogTail(int lines) const;
    std::optional<std::filesystem::path> lastScriptLogURL() const;

    // Test seam: the shell that runs the scripts.
    std::filesystem::path shellPath = "/bin/bash";

private:
    struct Life;
    RuntimeCore& core_;
    ProcessRunner& runner_;
    std::shared_ptr<Life> life_;
};

// The log file's name and content for a run of `script` by `version` finishing at `finished` (ISO 8601 in
// UTC, ":" already replaced by "-").
std::string scriptLogName(const std::string& script, const std::string& version, const std::string& finished);
std::string scriptLogContent(const std::string& script, const std::string& version, const std::string& finished,
                             const std::string& output);
// Keeps the `keep` newest entries of a folder (by modification time, stable); files and empty folders only.
void pruneFolder(const std::filesystem::path& folder, std::size_t keep);

}  // namespace jev
