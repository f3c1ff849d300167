/*
 * Looks up the docker command, runs it on a separate thread and reports one bool: up or not. The
 * waiting loop repeats that same probe and hops to the main thread for the pause between two
 * attempts. A missing command, a launch error, a timeout and a nonzero status all read as not up,
 * so callers cannot tell them apart. The remaining methods hand requests to the platform's
 * workspace and do nothing when there is none.
 */
#include "runtime/docker_probe.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "app/log.h"
#include "app/settings.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/workspace.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_watch.h"
#include "runtime/script_runner.h"

namespace fs = std::filesystem;

namespace jev {

namespace {
std::optional<std::vector<std::string>>& preferredFoldersOverride() {
    static std::optional<std::vector<std::string>> folders;
    return folders;
}
}  // namespace

void setDockerFoldersForTesting(std::optional<std::vector<std::string>> folders) {
    preferredFoldersOverride() = std::move(folders);
}

std::string dockerSearchPATH() {
    // Docker's own folders come first so that the docker of Docker Desktop wins over any older one the
    // inherited PATH happens to hold.
    std::vector<std::string> folders;
    // An override that is set but empty is still an override: the result is then the inherited
    // PATH alone.
    if (preferredFoldersOverride()) {
        folders = *preferredFoldersOverride();
    } else {
        folders = {"/usr/local/bin", "/opt/docker-desktop/bin"};
        const std::string home = systemHomeFolder();
        if (!home.empty()) folders.push_back(home + "/.docker/bin");
    }
    std::string path;
    for (const auto& folder : folders) path += folder + ":";
    const char* inherited = std::getenv("PATH");
    // An empty PATH is treated like an unset one; otherwise the result would end in a bare colon,
    // which is an empty entry.
    path += (inherited && *inherited) ? inherited : "/usr/bin:/bin:/usr/sbin:/sbin";
    return path;
}

std::optional<fs::path> findOnSearchPath(const std::string& name, const std::string& searchPath) {
    std::size_t start = 0;
    // For "/a:/b" the start goes 0, 3, 6, and the loop ends because 6 is past the size 5.
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string dir = searchPath.substr(start, end - start);
        // Empty and relative entries are skipped, since they would depend on the current folder.
        if (!dir.empty() && dir[0] == '/') {
            const fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            // A folder can pass the X_OK test too, hence the file test first; with an error code
            // it yields false instead of throwing.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// Blocks the calling (worker) thread: whether "docker info" ends with status 0.
bool probeDockerDaemon() {
    const std::string path = dockerSearchPATH();
    auto docker = findOnSearchPath("docker", path);
    if (!docker) return false;
    ProcSpec spec;
    spec.exe = *docker;
    spec.args = {"info"};
    spec.env["PATH"] = path;
    spec.timeoutSeconds = kDockerProbeTimeout;
    spec.outputCeiling = 1 << 20;
    ProcResult r = systemProcessRunner().runSync(spec);
    return !r.launchError && !r.timedOut && r.exitCode == 0;
}

}  // namespace

void RuntimeWatch::dockerDaemonReachable(std::function<void(bool)> completion) {
    runOnOwnThread([completion = std::move(completion)] {
        const bool reachable = probeDockerDaemon();
        if (completion) completion(reachable);
    });
}

void RuntimeWatch::waitForDockerDaemon(int maxAttempts, std::function<void(bool)> completion) {
    struct Wait {
        int limit;
        int counter = 0;
        std::function<void(bool)> completion;
    };
    auto wait = std::make_shared<Wait>(Wait{maxAttempts, 0, std::move(completion)});
    const LifeToken::Weak life = life_.weak();
    auto tick = std::make_shared<std::function<void()>>();
    // The tick refers to itself weakly: a strong reference inside its own function would be a
    // cycle and would not be freed.
    std::weak_ptr<std::function<void()>> weakTick = tick;
    *tick = [this, life, wait, weakTick] {
        ++wait->counter;
        // The pending probe or pause holds the chain.
        auto self = weakTick.lock();
        dockerDaemonReachable([this, life, wait, self](bool up) {
            // The count is tested after the probe, so a limit of 0 still probes once. With a limit
            // of 3 and no daemon there are three probes and two pauses, then the completion gets
            // false. It runs on the probe's thread, not on the main one.
            if (up || wait->counter >= wait->limit) {
                if (wait->completion) wait->completion(up);
                return;
            }
            onMain([this, life, self] {
                if (!life.alive()) return;
                scheduler_.after(kDockerProbePause, [life, self] {
                    if (life.alive() && self) (*self)();
                });
            });
        });
    };
    (*tick)();
}

void RuntimeWatch::openDockerDesktopInBackground() {
    Workspace* workspace = core_.platform().workspace.get();
    if (!workspace) return;
    workspace->startDockerDesktop([](bool started) {
        if (!started)
            logLine("[runtime] Docker Desktop is not installed as a user service; the Docker engine must be started "
                    "by the system");
    });
}

void RuntimeWatch::openDocker() {
    Workspace* workspace = core_.platform().workspace.get();
    if (!workspace) return;
    // The callback keeps the bare workspace pointer, so the workspace must outlive the request.
    workspace->startDockerDesktop([workspace](bool started) {
        if (!started) workspace->openURL(dockerDesktopInstallURL());
    });
}

void RuntimeWatch::openRuntimeFolder() {
    const auto deploy = core_.deployDir();
    if (!deploy || !core_.platform().workspace) return;
    core_.platform().workspace->reveal(*deploy);
}

}  // namespace jev
