#pragma once
// The runtime's own processes. The server (listed as "api") starts its helper processes as children, each the
// same program run with "--child <name>", with its output in <logs>/<name>.log and, once it is up, its pid in
// <run>/<name>.pid. A child that ends is restarted after a pause that doubles from 1 s up to 30 s, at most
// `maxRestarts` times; after that it stays down until the runtime is started again (install.sh does that).
// The health answer lists every process: name, alive, pid (only when the child wrote its pidfile) and restarts.
// That list is kept ready and replaced whenever a child starts, ends or writes its pidfile, so that answering
// health reads no file and never waits for the watch.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::runtime {

class Supervisor {
public:
    struct Options {
        std::filesystem::path program;  // this program
        std::filesystem::path runDir;
        std::filesystem::path logDir;
        std::vector<std::string> names;
        int maxRestarts = 5;
        // Children told to fail before they are up (test switch).
        std::vector<std::string> failAtStart;
    };

    explicit Supervisor(Options options);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Starts every child and the watch over them.
    void start();
    // Stops the watch, then every child (SIGTERM, up to 5 s, then SIGKILL), and removes their pidfiles.
    void stop();
    // The health answer's process list, this process first.
    nlohmann::json processes() const;

private:
    struct Child {
        std::string name;
        pid_t pid = -1;  // -1: not running
        int restarts = 0;
        std::optional<std::chrono::steady_clock::time_point> restartAt;
        std::optional<long> pidInFile;  // what its pidfile says, once it has written one
    };
    void spawn(Child& child);
    void watch();
    // Rebuilds the published process list from the children; called with `mutex_` held.
    void publish();
    std::filesystem::path pidFile(const std::string& name) const;
    std::filesystem::path logFile(const std::string& name) const;

    Options options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool started_ = false;
    bool stopping_ = false;
    std::vector<Child> children_;
    std::thread watcher_;
    mutable std::mutex publishedMutex_;
    std::shared_ptr<const nlohmann::json> published_;
};

// The body of a child process: closes what it inherited, ends with its parent, writes its pidfile and waits to
// be stopped. Answers the exit status.
int runChild(const std::string& name, const std::filesystem::path& runDir, pid_t parent, bool failAtStart);

}  // namespace jev::runtime
