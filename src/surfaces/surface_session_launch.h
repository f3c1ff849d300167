#pragma once
// Opening an AI tool straight into a first conversation with the memory: command-line tools in a terminal through
// a small script that runs the tool with a wake-up prompt, desktop tools by their desktop entry with the prompt on
// the clipboard. The decisions are pure functions here; Surfaces::launchSurfaceSession runs them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace jev {

class Defaults;
namespace SourceRegistry {
struct Tool;
}

// How a launch went, as the page hears it: `how` is "terminal", "terminal-paste", "app" or "failed"; `app` is
// what was opened ("Terminal", "Claude", a name of the app table) or "" when nothing could be.
struct SurfaceLaunchOutcome {
    std::string surface;
    std::string how;
    std::string app;

    bool operator==(const SurfaceLaunchOutcome&) const = default;
};

namespace SurfaceLaunch {

inline constexpr const char* kTerminalName = "Terminal";
inline constexpr const char* kClaudeAppName = "Claude";

// Surface id to command line (program name, then its flags) and to application name, with the registry tools'
// launches joined in (replacing a built-in row of the same surface).
struct Tables {
    std::map<std::string, std::string> cli;
    std::map<std::string, std::string> apps;
};
Tables tables(const std::vector<SourceRegistry::Tool>& registry);

// The application name's desktop-entry key for the platform's Workspace (a registry tool's own name otherwise).
std::string appKey(const std::string& appName);

// The prompt that asks the tool to load the memory and introduce itself; `name` is the assistant's name.
std::string wakePrompt(const std::string& name, std::optional<bool> persona);
// The line the operator pastes into a terminal: the command line and the prompt as one single-quoted word, so that
// nothing in the assistant's name ($(...), backticks, !) runs when it is pasted.
std::string pasteLine(const std::string& commandLine, const std::string& prompt);
// "Install <tool> from <page>, then press the button again." for claude, codex and gemini; the pages are user
// defaults (jevInstallPageClaude, jevInstallPageCodex, jevInstallPageGemini) with the public pages as defaults.
std::optional<std::string> installHint(const std::string& program, const Defaults& defaults);

// The login-shell lookup: only names made of [A-Za-z0-9._+-] are looked up, and the name goes to the shell as a
// parameter, never as part of the command text.
bool lookupNameAllowed(std::string_view name);
std::vector<std::string> lookupArguments(const std::string& name);
// The shell to ask: SHELL when set and not empty, else the account's login shell, else /bin/sh.
std::filesystem::path lookupShell();
// The program's path: PATH and the usual folders first, then the login shell (5 s at most). Blocks: never on
// the main thread.
std::optional<std::filesystem::path> resolveCLI(const std::string& name);
// The last line of the output that holds anything but white space (what the shell printed before is job-control
// noise), or "".
std::string lastNonEmptyLine(std::string_view output);

// The private folder for launch scripts: $XDG_RUNTIME_DIR/jev-domo when XDG_RUNTIME_DIR is set, else
// <support>/run; made 0700, refused when it is a link, not a folder or not ours.
std::optional<std::filesystem::path> scriptFolder(const std::filesystem::path& support, std::string* error);
// Writes "jev-launch-<surface>.command" there afresh (an old one is removed first; the new file is created with
// O_EXCL|O_NOFOLLOW at 0700); answers its path.
std::optional<std::filesystem::path> writeScript(const std::filesystem::path& folder, const std::string& surface,
                                                 const std::string& text, std::string* error);

// What the page's window.jevSurfaceLaunched is told: {surface, how, app}.
nlohmann::json launchedAnswer(const SurfaceLaunchOutcome& outcome);

}  // namespace SurfaceLaunch
}  // namespace jev
