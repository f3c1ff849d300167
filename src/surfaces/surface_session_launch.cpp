/*
 * Works out what is needed to open a surface's tool: its command line or application, the wake-up
 * prompt, the program's path and a script file. The functions keep no state between calls, so the
 * caller carries the results from one to the next. scriptFolder has to come before writeScript,
 * which checks the surface id but takes the folder as already checked. Both answer none on failure
 * and put a sentence in `error` when the caller gave a pointer. The login shell that resolveCLI
 * asks is the one process started here, and the call waits for it.
 */
#include "surfaces/surface_session_launch.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "app/process_sync.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "surfaces/claude_desktop_reach.h"
#include "surfaces/cli_launch.h"
#include "surfaces/shell_quote.h"
#include "surfaces/source_registry.h"

namespace jev::SurfaceLaunch {

namespace fs = std::filesystem;

namespace {

std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

Tables tables(const std::vector<SourceRegistry::Tool>& registry) {
    Tables t;
    // The prompt is appended after these command lines as their last word, which is why opencode's
    // row ends in the flag that takes it.
    t.cli = {{"claude-code", "claude"}, {"codex", "codex"},         {"gemini", "gemini"},
             {"qwen", "qwen"},          {"codewhale", "codewhale"}, {"opencode", "opencode --prompt"}};
    t.apps = {{"cursor", "Cursor"},
              {"vscode", "Visual Studio Code"},
              {"antigravity", "Antigravity"},
              {"anythingllm", "AnythingLLM"}};
    // Registry rows are assigned after the built-in ones, so in the same map a registry row wins,
    // and the later of two for one surface wins. Tools without a launch add nothing.
    for (const auto& tool : registry) {
        if (!tool.launch) continue;
        if (tool.launch->kind == SourceRegistry::Launch::Kind::terminal)
            t.cli[tool.surface] = tool.launch->value;
        else
            t.apps[tool.surface] = tool.launch->value;
    }
    return t;
}

std::string appKey(const std::string& appName) {
    // The keys the platform's Workspace knows by their desktop entries.
    static const std::map<std::string, std::string> known = {
        {"Cursor", "com.todesktop.230313mzl4w4u92"},
        {"Visual Studio Code", "com.microsoft.VSCode"},
        {"Antigravity", "com.google.antigravity"},
        {"AnythingLLM", "anythingllm-desktop.desktop"},
        {kClaudeAppName, ClaudeDesktopReach::kAppKey},
    };
    if (auto it = known.find(appName); it != known.end()) return it->second;
    // Another tool's application: its desktop entry is its name in lower case, spaces as dashes.
    std::string id;
    // "My Tool" becomes "my-tool.desktop". The cast to unsigned char is needed because
    // std::tolower is undefined for negative values, which a plain char can hold in UTF-8 text.
    for (char c : appName) id += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id + ".desktop";
}

std::string wakePrompt(const std::string& name, std::optional<bool> persona) {
    std::string trimmed = trimWhitespaceAndNewlines(name);
    if (trimmed.empty()) trimmed = "Jev";
    // An unset persona is not equal to true, so it gets the same memory prompt as false.
    if (persona == true)
        return "Hey " + trimmed + ", wake up and introduce yourself. What do you already know, and what can we work on "
                                  "together?";
    return "Load my " + trimmed + " memory with its wake tool, then tell me what you know about me and what we could "
                                  "work on together.";
}

// Only the prompt is quoted; the command line goes in as it is, so that its flags stay separate
// words. "opencode --prompt" therefore receives the whole prompt as that flag's value.
std::string pasteLine(const std::string& commandLine, const std::string& prompt) {
    return commandLine + " " + shellQuoted(prompt);
}

std::optional<std::string> installHint(const std::string& program, const Defaults& defaults) {
    struct Hint {
        const char* program;
        const char* tool;
        const char* key;
        const char* page;
    };
    static const Hint hints[] = {
        {"claude", "Claude Code", "jevInstallPageClaude", "https://docs.anthropic.com/en/docs/claude-code/setup"},
        {"codex", "Codex", "jevInstallPageCodex", "https://github.com/openai/codex"},
        {"gemini", "Gemini CLI", "jevInstallPageGemini", "https://github.com/google-gemini/gemini-cli"},
    };
    for (const auto& hint : hints) {
        // The match is on the exact program name, so a path or a command line with flags gets no
        // hint.
        if (program != hint.program) continue;
        const auto stored = defaults.string(hint.key);
        // A stored page that is blank counts as unset, so the sentence never lacks an address.
        const std::string page = stored && !isBlank(*stored) ? trimWhitespaceAndNewlines(*stored) : hint.page;
        return std::string("Install ") + hint.tool + " from " + page + ", then press the button again.";
    }
    return std::nullopt;
}

bool lookupNameAllowed(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// With -c, the first word after the command text becomes $0 and the next $1, so "jev" only fills
// the $0 place and `name` arrives as $1. The "--" keeps a name that starts with a dash from being
// read as an option.
std::vector<std::string> lookupArguments(const std::string& name) {
    return {"-ilc", "command -v -- \"$1\"", "jev", name};
}

fs::path lookupShell() {
    if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
    // getpwuid answers null for a user without an account entry, and its result lies in storage
    // that later calls may overwrite, so the shell is copied into the returned path at once.
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_shell && *account->pw_shell)
        return account->pw_shell;
    return "/bin/sh";
}

std::optional<fs::path> resolveCLI(const std::string& name) {
    // The direct search comes first, which spares starting a shell when it finds the program.
    if (auto found = CLILaunch::executablePath(name)) return found;
    // Here a miss is final: no shell is asked when a search path was given or the name holds other
    // characters.
    if (CLILaunch::toolSearchPathGiven() || !lookupNameAllowed(name)) return std::nullopt;
    // An interactive login shell knows the operator's own PATH and aliases; it may hang, hence the 5 s.
    const ProcessOutcome asked = runProcessSync(lookupShell(), lookupArguments(name), 5.0);
    if (asked.exitCode != 0) return std::nullopt;
    // Startup files may print before the answer, so only the last line with content is parsed.
    const std::string line = lastNonEmptyLine(asked.output);
    if (line.empty()) return std::nullopt;
    auto parsed = CLILaunch::parseCommandV(line, name, realUserHome().string());
    // The shell's answer is only text, so the parsed path counts only if it is an executable file
    // now.
    if (!parsed || !CLILaunch::isExecutableFile(*parsed)) return std::nullopt;
    return fs::path(*parsed);
}

std::string lastNonEmptyLine(std::string_view output) {
    std::string last;
    std::size_t start = 0;
    // The bound includes size() so that the empty rest after a final newline is still a valid
    // substr. "noise\n/usr/bin/codex\n" keeps the second line, as the empty rest is blank and does
    // not replace it.
    while (start <= output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string_view line = output.substr(start, end == std::string_view::npos ? output.npos : end - start);
        if (!isBlank(line)) last = std::string(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return trimWhitespaceAndNewlines(last);
}

std::optional<fs::path> scriptFolder(const fs::path& support, std::string* error) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    const fs::path folder = runtimeDir && *runtimeDir ? fs::path(runtimeDir) / "jev-domo" : support / "run";
    std::error_code ec;
    // The error code is not read here: if the parent is still missing, the mkdir below fails and
    // reports it.
    fs::create_directories(folder.parent_path(), ec);
    // The last folder is made by mkdir so that it is never wider than 0700, even for a moment. One
    // that already exists goes on to the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = errnoText("could not make " + folder.string(), errno);
        return std::nullopt;
    }
    struct stat info {};
    // lstat looks at the name itself, so a link fails the folder test even when it points to a
    // folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (error) *error = errnoText("could not read " + folder.string(), errno);
        return std::nullopt;
    }
    // Scripts are run by the terminal: a folder that another user could have prepared is never used.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        if (error) *error = folder.string() + " is not a private folder of this user";
        return std::nullopt;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 0755 and 02700 are both brought
    // back to 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        if (error) *error = errnoText("could not make " + folder.string() + " private", errno);
        return std::nullopt;
    }
    return folder;
}

std::optional<fs::path> writeScript(const fs::path& folder, const std::string& surface, const std::string& text,
                                    std::string* error) {
    // The surface id names the file: one that could leave the folder is refused.
    if (surface.empty() || surface.find('/') != std::string::npos || surface == "." || surface == "..") {
        if (error) *error = "no launch script for surface \"" + surface + "\"";
        return std::nullopt;
    }
    const fs::path script = folder / ("jev-launch-" + surface + ".command");
    // ENOENT is the normal case of a first launch. Removing the name rather than truncating the
    // file means that a link there is removed and its target left untouched.
    if (::unlink(script.c_str()) != 0 && errno != ENOENT) {
        if (error) *error = errnoText("could not replace " + script.string(), errno);
        return std::nullopt;
    }
    // O_EXCL makes this fail if anything has taken the name since the unlink, so the text goes
    // only into a file made by this call.
    const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        if (error) *error = errnoText("could not create " + script.string(), errno);
        return std::nullopt;
    }
    std::size_t written = 0;
    // write may take only part of the text: if 600 of 1000 bytes go out, the next round sends the
    // remaining 400 from offset 600. An interrupted call is simply repeated.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // The partly written script is removed, so that a terminal cannot run half of it.
        if (n <= 0) {
            if (error) *error = errnoText("could not write " + script.string(), errno);
            ::close(fd);
            ::unlink(script.c_str());
            return std::nullopt;
        }
        written += static_cast<std::size_t>(n);
    }
    // The umask may have narrowed the mode given to open.
    const bool modeSet = ::fchmod(fd, 0700) == 0;
    const int modeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!modeSet || !closed) {
        if (error) *error = errnoText("could not finish " + script.string(), modeSet ? errno : modeError);
        ::unlink(script.c_str());
        return std::nullopt;
    }
    return script;
}

nlohmann::json launchedAnswer(const SurfaceLaunchOutcome& outcome) {
    return {{"surface", outcome.surface}, {"how", outcome.how}, {"app", outcome.app}};
}

}  // namespace jev::SurfaceLaunch
