#pragma once
// Restarting the operator's Ollama server. Linux has no Ollama application to quit and reopen: a user systemd
// unit "ollama.service" that is loaded is restarted through the user's service manager; otherwise the operator's
// own `ollama serve` processes are ended by their pids and started again as they were (same program, arguments,
// environment and folder), detached. A system-wide unit is the administrator's and is never touched; nothing is
// ended by name.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jev::OllamaRestart {

struct ServeProcess {
    pid_t pid = 0;
    std::filesystem::path exe;               // what /proc/<pid>/exe resolves to
    std::vector<std::string> args;           // after argv[0]
    std::map<std::string, std::string> env;  // its environment
    std::filesystem::path cwd;
    unsigned long long startTime = 0;        // field 22 of /proc/<pid>/stat: tells a reused pid apart
};

// The `ollama serve` processes of user `uid` under `procRoot`: the executable's name is "ollama" and its first
// argument is "serve".
std::vector<ServeProcess> findServeProcesses(const std::filesystem::path& procRoot, uid_t uid);

// Ends each process (SIGTERM, waiting up to `graceSeconds` for it to go) and starts it again detached; a process
// that does not end is left alone and not started a second time. How many were started again.
int restartServeProcesses(const std::vector<ServeProcess>& processes, double graceSeconds = 10);

// The whole restart, off the main thread: the user unit when the user's service manager has it loaded, else the
// serve processes. `done` runs on the main loop with a description of what was done.
void restart(std::function<void(const std::string& what)> done);

}  // namespace jev::OllamaRestart
