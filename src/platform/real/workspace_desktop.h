#pragma once
// The desktop side of the real Workspace: terminals, other applications through their desktop entries, and
// Docker Desktop's user service. GIO and child processes only (no GTK).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"

namespace jev::WorkspaceDesktop {

// A terminal window running the script (or the user's shell): `x-terminal-emulator -e <script>` when the Debian
// alternative is on the search path, else the terminal that GIO picks for a desktop entry with Terminal=true.
// True when a terminal was started.
bool openTerminal(const std::optional<std::filesystem::path>& script);

// The desktop entry ids that stand for an application key (a bundle identifier, or a desktop entry id ending in
// ".desktop"): the names the application is known by on Linux, then "<key>.desktop".
std::vector<std::string> desktopEntryIds(const std::string& appKey);
// Whether one of those entries is installed, and launching the first one found.
bool appInstalled(const std::string& appKey);
bool openApp(const std::string& appKey);

// The process names an application key runs under ("claude-desktop" and "Claude" for the Claude app); none for
// keys without a known Linux name.
std::vector<std::string> processNames(const std::string& appKey);
// The application's running processes, found in `procRoot` (normally /proc): a process whose name (comm) or
// first argument's last component is one of processNames, leaving out Electron's helper processes (an argument
// beginning "--type="). Launch times come from the start time in <pid>/stat and the boot time in stat; the
// earliest first.
std::vector<RunningApp> runningApps(const std::string& appKey, const std::filesystem::path& procRoot = "/proc");

// Looks at runningApps every `intervalSeconds` on the main loop and calls `handler` once, at the first look that
// finds none of the application's processes after one that found some (a quit); then stops looking.
void watchTermination(const std::string& appKey, std::function<void()> handler,
                      const std::filesystem::path& procRoot = "/proc", unsigned intervalSeconds = 3);

// A word for a desktop entry's Exec line: quoted and escaped the way desktop entries require.
std::string execQuoted(std::string_view word);

// Starts Docker Desktop's user unit "docker-desktop" with `systemctl --user` on a thread of its own, and calls
// `done` on the main loop with true when the unit exists and its start was asked, false when there is no such
// unit (or no systemctl).
void startDockerDesktop(std::function<void(bool started)> done);

}  // namespace jev::WorkspaceDesktop
