/*
 * Finds, launches and watches desktop applications by an app key. For opening and for the
 * installed check a key becomes a list of desktop entry ids; for looking through /proc it becomes
 * a list of process names, and a key without such names is never seen as running. Terminals are
 * started through the process runner first and through GIO as a fallback. The termination watch
 * needs a running default main context, while starting Docker Desktop uses its own thread and
 * reports on the main loop.
 */
#include "platform/real/workspace_desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/process_runner.h"

namespace jev::WorkspaceDesktop {

namespace fs = std::filesystem;

namespace {

// Frees the error it is given, so it can be used once per error.
std::string errorText(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The process's PATH, or the usual folders when it has none.
std::string searchPath() {
    const char* path = std::getenv("PATH");
    return path && *path ? path : "/usr/bin:/bin";
}

// Tries the folders in order and accepts only absolute ones. Empty and relative entries, which
// would depend on the current folder, are passed over: "/usr/bin::bin:/bin" tries /usr/bin and
// /bin.
std::optional<fs::path> onSearchPath(const std::string& name) {
    const std::string path = searchPath();
    std::size_t start = 0;
    // The loop ends because the last entry sets `end` to the size and `start` to one past it.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') {
            const fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            // access alone would also accept a folder, where the execute bit means it may be
            // entered.
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Launches a desktop entry made on the spot: GIO finds a terminal for Terminal=true entries.
bool launchInGioTerminal(const std::string& exec) {
    // GIO parses the Exec value as a command line with % codes, so `exec` must already have gone
    // through execQuoted. The key file's own escaping is added by g_key_file_set_string.
    GKeyFile* keyFile = g_key_file_new();
    g_key_file_set_string(keyFile, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
    g_key_file_set_string(keyFile, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME, "Jev");
    g_key_file_set_string(keyFile, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
    g_key_file_set_boolean(keyFile, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TERMINAL, TRUE);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(keyFile);
    g_key_file_unref(keyFile);
    if (!info) {
        logLine("[platform] could not describe the terminal launch");
        return false;
    }
    GError* error = nullptr;
    const bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!ok) logLine("[platform] the desktop could not open a terminal: " + errorText(error));
    return ok;
}

// The folders where Flatpak and Snap export their applications' desktop entries. A session usually has them in
// XDG_DATA_DIRS, but not every one does (a session started without the distribution's profile scripts).
std::vector<fs::path> exportedEntryFolders() {
    return {fs::path(g_get_user_data_dir()) / "flatpak/exports/share/applications",
            "/var/lib/flatpak/exports/share/applications", "/var/lib/snapd/desktop/applications"};
}

// Asks GIO for every id first and looks into the exported folders only if none was found, so an
// entry on the session's normal path wins. The caller owns the returned reference; null means not
// installed.
GDesktopAppInfo* firstInstalledEntry(const std::string& appKey) {
    const auto ids = desktopEntryIds(appKey);
    for (const auto& id : ids)
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) return info;
    for (const auto& folder : exportedEntryFolders())
        for (const auto& id : ids) {
            // An id with a slash would name a file outside `folder`, so it is not tried here.
            if (id.find('/') != std::string::npos) continue;
            const fs::path file = folder / id;
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) continue;
            if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str())) return info;
        }
    return nullptr;
}

}  // namespace

std::string execQuoted(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// True means that a terminal was launched, not that the script in it succeeded. If
// x-terminal-emulator is missing or does not start, GIO's choice of terminal is tried.
bool openTerminal(const std::optional<fs::path>& script) {
    if (auto terminal = onSearchPath("x-terminal-emulator")) {
        ProcSpec spec;
        spec.exe = *terminal;
        // The script is an argument of its own here, so it needs no quoting, unlike in the Exec
        // line below.
        if (script) spec.args = {"-e", script->string()};
        auto started = systemProcessRunner().spawnDetached(spec);
        if (!started.launchError) return true;
        logLine("[platform] x-terminal-emulator did not start: " + *started.launchError);
    }
    if (script) return launchInGioTerminal(execQuoted(script->string()));
    const char* shell = std::getenv("SHELL");
    // SHELL is used only if it is an absolute path; an unset, empty or relative one gives /bin/sh.
    return launchInGioTerminal(execQuoted(shell && *shell == '/' ? shell : "/bin/sh"));
}

std::vector<std::string> desktopEntryIds(const std::string& appKey) {
    // The suffix itself has 8 characters, so a bare ".desktop" is not taken for an id, while
    // "code.desktop" is returned as it stands.
    if (appKey.size() > 8 && appKey.ends_with(".desktop")) return {appKey};
    // The Linux names of the tools' applications that have one.
    static const std::map<std::string, std::vector<std::string>> known = {
        {"com.microsoft.VSCode", {"code.desktop", "com.visualstudio.code.desktop"}},
        {"com.todesktop.230313mzl4w4u92", {"cursor.desktop"}},
        {"com.google.antigravity", {"antigravity.desktop"}},
        {"com.anthropic.claudefordesktop", {"claude-desktop.desktop"}},
    };
    std::vector<std::string> ids;
    // Known names come first and the key itself last, and firstInstalledEntry tries them in that
    // order. A key outside the table, such as "org.example.App", gives just
    // "org.example.App.desktop".
    if (auto it = known.find(appKey); it != known.end()) ids = it->second;
    ids.push_back(appKey + ".desktop");
    return ids;
}

// An empty list means the application's processes cannot be recognised; runningApps then finds
// nothing and a watch on that key never fires.
std::vector<std::string> processNames(const std::string& appKey) {
    if (appKey == "com.anthropic.claudefordesktop") return {"claude-desktop", "Claude"};
    return {};
}

std::vector<RunningApp> runningApps(const std::string& appKey, const fs::path& procRoot) {
    const auto names = processNames(appKey);
    if (names.empty()) return {};
    const auto whole = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    // The btime line holds the boot time in seconds since 1970. Start times in /proc count from
    // boot, so without it no launch time can be worked out and the list stays empty.
    long long bootTime = -1;
    std::istringstream stat(whole(procRoot / "stat"));
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            stat >> bootTime;
            break;
        }
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || ticks <= 0) return {};

    std::vector<RunningApp> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // The kernel cuts comm to 15 characters and a program may change it, so the file name of
        // the first argument is compared as well.
        std::string comm = whole(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        // Arguments are separated by NUL bytes.
        std::vector<std::string> args;
        std::string cmdline = whole(entry.path() / "cmdline");
        // Each NUL ends one argument: for "a\0b\0" the start moves from 0 to 2 to 4, the size, and
        // the loop stops with two.
        for (std::size_t start = 0; start < cmdline.size();) {
            std::size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            args.push_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        const std::string first = args.empty() ? "" : fs::path(args.front()).filename().string();
        const bool named = std::find(names.begin(), names.end(), comm) != names.end() ||
                           std::find(names.begin(), names.end(), first) != names.end();
        // Child processes of Chromium and Electron applications carry a --type= argument. Leaving
        // them out keeps them from counting as running instances of their own.
        const bool helper = std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a.rfind("--type=", 0) == 0;
        });
        if (!named || helper) continue;
        // The fields after the name's closing parenthesis; the start time is the 20th of them.
        const std::string procStat = whole(entry.path() / "stat");
        const std::size_t close = procStat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(procStat.substr(close + 1));
        std::string field;
        for (int i = 0; i < 20 && fields >> field; ++i) {
        }
        // A line with fewer than 20 fields leaves the stream failed, and `field` would then hold
        // something other than the start time.
        if (!fields) continue;
        const long long startTicks = std::atoll(field.c_str());
        RunningApp app;
        app.pid = std::atoi(pid.c_str());
        // Multiplying before dividing keeps the milliseconds: at 100 ticks a second, 12345 ticks
        // are 123450 ms after boot.
        app.launchedAt = std::chrono::system_clock::time_point(std::chrono::seconds(bootTime)) +
                         std::chrono::milliseconds(startTicks * 1000 / ticks);
        found.push_back(app);
    }
    // Oldest first, as the folder order of /proc says nothing reliable about launch time.
    std::sort(found.begin(), found.end(), [](const RunningApp& a, const RunningApp& b) {
        return a.launchedAt < b.launchedAt;
    });
    return found;
}

// Polls the process list every `intervalSeconds` and calls the handler at most once, after which
// the timer removes itself. An application that is not running yet does not trigger it: the watch
// first waits to see it.
void watchTermination(const std::string& appKey, std::function<void()> handler, const fs::path& procRoot,
                      unsigned intervalSeconds) {
    struct Watch {
        std::string appKey;
        std::function<void()> handler;
        fs::path procRoot;
        bool seen = false;
    };
    auto* watch = new Watch{appKey, std::move(handler), procRoot};
    // Looking once right away lets the first tick already report an end, if the application was
    // running at this call.
    watch->seen = !runningApps(appKey, procRoot).empty();
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT_IDLE, intervalSeconds,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            const bool running = !runningApps(w->appKey, w->procRoot).empty();
            // `seen` only goes from false to true. The handler is reached when the application was
            // seen earlier and is now absent.
            if (running || !w->seen) {
                w->seen = w->seen || running;
                return G_SOURCE_CONTINUE;
            }
            if (w->handler) w->handler();
            // Removing the source runs the destroy function given below, which deletes the Watch,
            // so the handler has returned before its storage goes.
            return G_SOURCE_REMOVE;
        },
        watch, [](gpointer data) { delete static_cast<Watch*>(data); });
}

bool appInstalled(const std::string& appKey) {
    GDesktopAppInfo* info = firstInstalledEntry(appKey);
    if (!info) return false;
    // Only the existence matters here, but the lookup hands over a reference that has to be
    // released.
    g_object_unref(info);
    return true;
}

bool openApp(const std::string& appKey) {
    GDesktopAppInfo* info = firstInstalledEntry(appKey);
    if (!info) {
        logLine("[platform] no desktop entry for " + appKey);
        return false;
    }
    GError* error = nullptr;
    const bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    // The launch has already been requested, so the entry can be released before its result is
    // looked at.
    g_object_unref(info);
    if (!ok) logLine("[platform] could not open " + appKey + ": " + errorText(error));
    return ok;
}

// `done` is posted to the main loop on every path, with false when systemctl or the unit is
// missing or the launch fails.
void startDockerDesktop(std::function<void(bool started)> done) {
    runOnOwnThread([done = std::move(done)] {
        bool started = false;
        if (auto systemctl = onSearchPath("systemctl")) {
            ProcSpec probe;
            probe.exe = *systemctl;
            // "systemctl cat" fails for a unit that does not exist and starts nothing, so it
            // serves as the test for an installed Docker Desktop.
            probe.args = {"--user", "cat", "docker-desktop.service"};
            probe.timeoutSeconds = 10;
            probe.outputCeiling = 1 << 20;
            ProcResult known = systemProcessRunner().runSync(probe);
            if (!known.launchError && !known.timedOut && known.exitCode == 0) {
                ProcSpec start = probe;
                start.args = {"--user", "start", "docker-desktop"};
                // Not waited for: whoever asked waits for the daemon itself.
                auto spawned = systemProcessRunner().spawnDetached(start);
                if (spawned.launchError)
                    logLine("[platform] could not start Docker Desktop: " + *spawned.launchError);
                else
                    started = true;
            }
        }
        onMain([done, started] {
            if (done) done(started);
        });
    });
}

}  // namespace jev::WorkspaceDesktop
