/*
 * Restarts an Ollama server in one of two ways, tried in order on a worker thread: a RestartUnit
 * call over the session bus, and, when that finds no manager or unit, a scan of /proc followed by
 * SIGTERM and a detached relaunch. The scan copies what the relaunch needs into ServeProcess
 * records before a signal is sent, because /proc/<pid> disappears with its process. Pid and start
 * time together identify a process between the scan and the signal. The outcome is a line of text
 * that is logged and then handed to the caller on the main loop.
 */
#include "platform/real/ollama_restart.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/process_runner.h"

namespace jev::OllamaRestart {

namespace fs = std::filesystem;

namespace {

// Reads until the stream ends instead of asking for a size, since files under /proc report a size
// of 0. Null means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Empty pieces between NULs are kept, so later arguments hold their positions: "a\0\0b\0" gives
// {"a", "", "b"}.
std::vector<std::string> nulSeparated(const std::string& text) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (c == '\0') {
            out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // A last piece without its closing NUL still counts; after a closing NUL nothing is left over
    // and no extra entry appears.
    if (!piece.empty()) out.push_back(piece);
    return out;
}

// Field 22 of a stat line (after the command name in parentheses, which may hold anything).
std::optional<unsigned long long> startTimeOf(const fs::path& procDir) {
    auto stat = readAll(procDir / "stat");
    if (!stat) return std::nullopt;
    // The last parenthesis is the one that closes the name: in "12 (a) b) S 1" the text after it
    // starts at S, which is field 3.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    // Fields 3 to 21, then 22.
    for (int i = 3; i <= 21; ++i)
        if (!(rest >> field)) return std::nullopt;
    unsigned long long start = 0;
    if (!(rest >> start)) return std::nullopt;
    return start;
}

// The same process is still there: its pid exists with the start time it had.
bool stillThere(const ServeProcess& p) {
    // An unreadable stat gives null, which never equals the stored start time, so a vanished
    // process and a reused pid both count as gone.
    return startTimeOf(fs::path("/proc") / std::to_string(p.pid)) == std::optional<unsigned long long>(p.startTime);
}

// The user's service manager has "ollama.service" loaded: restarted there. False when there is no such manager
// or unit.
bool restartUserUnit(std::string& what) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return false;
    }
    // A private connection, unlike the shared one of g_bus_get_sync, does not end this process
    // when the bus goes away. The message bus flag makes GIO send the Hello that a bus expects
    // before other calls.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    bool restarted = false;
    // GetUnit answers for units the manager has loaded and fails for others. That failure leaves
    // `restarted` false, which sends the caller on to the /proc scan.
    GVariant* unit = g_dbus_connection_call_sync(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                 "org.freedesktop.systemd1.Manager", "GetUnit",
                                                 g_variant_new("(s)", "ollama.service"), G_VARIANT_TYPE("(o)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (unit) {
        g_variant_unref(unit);
        GVariant* job = g_dbus_connection_call_sync(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                    "org.freedesktop.systemd1.Manager", "RestartUnit",
                                                    g_variant_new("(ss)", "ollama.service", "replace"),
                                                    G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (job) {
            g_variant_unref(job);
            restarted = true;
            what = "restarted the user service ollama.service";
        } else {
            what = std::string("the user service ollama.service did not restart: ") + (error ? error->message : "");
            restarted = true;  // the unit is the server: no process of it is ended by hand
        }
    }
    // A failed GetUnit leaves its error here unreported, as having no such unit is an ordinary
    // case.
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return restarted;
}

}  // namespace

// An entry is dropped at the first required fact that cannot be read or does not match, because
// processes may end during the scan. A procRoot that cannot be opened gives an empty list.
std::vector<ServeProcess> findServeProcesses(const fs::path& procRoot, uid_t uid) {
    std::vector<ServeProcess> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != uid) continue;
        std::error_code linkError;
        fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError) continue;
        // The suffix is 10 characters long: "/usr/bin/ollama (deleted)" has 25 and is cut to the
        // 15 of "/usr/bin/ollama", so the relaunch gets a usable path.
        std::string exeText = exe.string();
        // A program replaced while it runs reads "<path> (deleted)"; its path is still the program's.
        if (exeText.ends_with(" (deleted)")) exe = exeText.substr(0, exeText.size() - 10);
        if (exe.filename() != "ollama") continue;
        const auto cmdline = readAll(entry.path() / "cmdline");
        if (!cmdline) continue;
        auto args = nulSeparated(*cmdline);
        if (args.size() < 2 || args[1] != "serve") continue;
        // Without a start time the process could not be told from a later one with the same pid,
        // so it is left out.
        const auto start = startTimeOf(entry.path());
        if (!start) continue;
        ServeProcess p;
        p.pid = static_cast<pid_t>(std::stol(name));
        p.exe = exe;
        p.args.assign(args.begin() + 1, args.end());
        // Each entry is split at its first '=', as values may hold more of them: "A=b=c" gives A
        // the value "b=c". An unreadable environ leaves the map empty.
        if (auto environ = readAll(entry.path() / "environ"))
            for (const std::string& pair : nulSeparated(*environ))
                if (const auto eq = pair.find('='); eq != std::string::npos && eq > 0)
                    p.env[pair.substr(0, eq)] = pair.substr(eq + 1);
        p.cwd = fs::read_symlink(entry.path() / "cwd", linkError);
        if (linkError) p.cwd.clear();
        p.startTime = *start;
        found.push_back(std::move(p));
    }
    return found;
}

// Processes are handled one after another and each may use the whole grace period, so three that
// do not end take about 30 seconds at the default of 10. Call it off the main thread.
int restartServeProcesses(const std::vector<ServeProcess>& processes, double graceSeconds) {
    int started = 0;
    for (const ServeProcess& p : processes) {
        // The list may be out of date by now; this check keeps the signal from reaching another
        // process that took over the pid.
        if (!stillThere(p)) continue;
        if (::kill(p.pid, SIGTERM) != 0) continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
        while (stillThere(p) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (stillThere(p)) {
            logLine("[platform] ollama serve (pid " + std::to_string(p.pid) + ") did not end; it was not started again");
            continue;
        }
        ProcSpec spec;
        spec.exe = p.exe;
        spec.args = p.args;
        if (!p.cwd.empty()) spec.cwd = p.cwd;
        spec.inheritEnv = false;
        spec.env = p.env;
        const SpawnResult spawned = systemProcessRunner().spawnDetached(spec);
        if (spawned.launchError) {
            logLine("[platform] could not start ollama serve again: " + *spawned.launchError);
            continue;
        }
        ++started;
    }
    return started;
}

void restart(std::function<void(const std::string& what)> done) {
    runOnOwnThread([done = std::move(done)] {
        std::string what;
        // A unit that was found but failed to restart also returns true, so the scan does not run
        // behind the service manager's back.
        if (!restartUserUnit(what)) {
            const auto processes = findServeProcesses("/proc", ::getuid());
            if (processes.empty()) {
                what = "found no Ollama server of this user to restart";
            } else {
                const int started = restartServeProcesses(processes);
                what = "restarted " + std::to_string(started) + " of " + std::to_string(processes.size()) +
                       " ollama serve process(es)";
            }
        }
        logLine("[platform] Ollama: " + what);
        // `done` and `what` are copied into the closure because this thread's locals may be gone
        // before the main loop runs it.
        onMain([done, what] {
            if (done) done(what);
        });
    });
}

}  // namespace jev::OllamaRestart
