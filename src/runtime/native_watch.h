#pragma once
// The watch over the runtime's own processes when it runs natively. On every healthy engine poll it reads the
// process list of the runtime's health answer, remembers since when a process that never got a pid has been
// down, records a runtime failure for a process that died or never started, and repairs the runtime by running
// its install.sh again, at most once every 300 s. The repair is not awaited: later polls see whether it worked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

class RuntimeCore;
class SharedHost;
class UpdateHandOver;
class Scheduler;
class HttpEngine;
using Json = nlohmann::json;

// How long a process without a pid may stay down before it counts as not started, and the least spacing of
// repairs; the window after a launch or a wake in which a failure is marked as such.
inline constexpr double kNativeNotStartedAfter = 300.0;
inline constexpr double kNativeRepairSpacing = 300.0;
inline constexpr double kNativeContextWindow = 180.0;

// What one health answer says of the runtime's processes.
struct NativeProcesses {
    std::vector<std::string> dead;           // alive false, in answer order
    std::vector<std::string> alive;          // alive true
    std::map<std::string, std::int64_t> pids;      // for every entry with a name and a pid
    std::map<std::string, std::int64_t> restarts;  // for every entry with a name and a restart count
};

// The process list of a health answer; none unless the answer is an object whose "native_processes" is a list
// of objects. Entries without a text "name" are skipped; a key holding another type counts as absent.
std::optional<NativeProcesses> readNativeProcesses(const Json& answer);

// A name that may become a file name in the runtime's logs folder: letters, digits, "_", "-" and ".", and
// neither "." nor "..".
bool isPlainProcessName(const std::string& name);

class NativeWatch {
public:
    // What the watch hands on and the one thing it reads of the runtime's own status.
    class Outlet {
    public:
        virtual ~Outlet() = default;
        // The operator stopped the runtime: nothing is recorded or repaired.
        virtual bool operatorStopped() = 0;
        // Stores a runtime failure (the failure records).
        virtual void recordRuntimeFailure(const std::string& kind, const std::string& detail,
                                          const std::optional<std::string>& at,
                                          const std::optional<std::string>& logTail, const std::string& marker,
                                          const Json& fields) = 0;
        // Starts install.sh in the deploy folder with these extra variables; its outcome is not awaited.
        virtual void runInstall(const std::filesystem::path& deploy,
                                const std::map<std::string, std::string>& extraEnv) = 0;
    };

    // `host` says whether the application is busy and `updates` whether an update runs; no repair starts then.
    NativeWatch(RuntimeCore& core, SharedHost& host, UpdateHandOver& updates, Scheduler& scheduler, Outlet& outlet);
    ~NativeWatch();
    NativeWatch(const NativeWatch&) = delete;
    NativeWatch& operator=(const NativeWatch&) = delete;

    // Main thread only.
    std::map<std::string, std::chrono::system_clock::time_point> nativeAbsentSince;
    std::optional<std::chrono::system_clock::time_point> nativeHealLastAttempt;

    // Main thread. In native mode, asks the runtime's health answer for its processes (5 s, no cookie) and
    // assesses them on the main thread; any other answer changes nothing.
    void checkNativeProcesses();
    // Main thread. One assessment of a process list at the scheduler's current time.
    void assess(const NativeProcesses& processes);
    // The crash summary (at most 20 lines) of a process's log in the runtime's logs folder; none for "walker",
    // a refused name, a missing or unreadable log, or a log without crash lines.
    std::optional<std::string> nativeLogTail(const std::string& name);

private:
    RuntimeCore& core_;
    SharedHost& host_;
    UpdateHandOver& updates_;
    Scheduler& scheduler_;
    Outlet& outlet_;
    // Requests without the session cookie, on a client of their own; pending ones are dropped with it.
    std::shared_ptr<HttpEngine> session_;
    LifeToken life_;
};

}  // namespace jev
