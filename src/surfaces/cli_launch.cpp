/*
 * Finds a tool's program on disk and builds the bash script that starts it with a prompt. Disk
 * lookups end in firstExecutable, which tries the folders of a colon-separated search path in
 * order. The one-argument executablePath adds the fallback folders of the real home only when
 * JEV_DOMO_TOOL_PATH does not supply the path. parseCommandV and split work on shell text alone,
 * and script turns a resolved path, or the lack of one, into the script's text.
 */
#include "surfaces/cli_launch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "surfaces/shell_quote.h"

namespace jev::CLILaunch {

namespace fs = std::filesystem;

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, as are those of pieces, so that text must outlive
// them.
std::string_view trimSpacesTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing separator ends cleanly: there `end` equals
    // `start` and nothing is added. Runs of separators add nothing either, so "a  b" cut at spaces
    // gives "a" and "b".
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    // The regular-file test is needed because access() with X_OK also succeeds for folders that
    // may be entered. The error code keeps a failing lookup from throwing; it then counts as not
    // executable.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> fallbackFolders(const std::string& home) {
    return {home + "/.local/bin", home + "/.claude/local", home + "/bin", home + "/.npm-global/bin",
            home + "/.bun/bin",   home + "/.volta/bin",    "/opt/homebrew/bin", "/usr/local/bin",
            "/usr/bin",           "/bin"};
}

// Lines are tried in turn, and one that yields no path is skipped, so other output of a login
// shell need not hide the answer. With home "/h" and name "foo", the line alias foo='~/bin/foo
// --x' loses its quotes, is cut to its first word and gives "/h/bin/foo".
std::optional<std::string> parseCommandV(std::string_view output, std::string_view name, const std::string& home) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = start;
        while (end < output.size() && !isLineBreak(output[end])) ++end;
        std::string_view line = trimSpacesTabs(output.substr(start, end - start));
        // In "\r\n" the second character starts an empty line, which the next check drops.
        start = end + 1;
        if (line.empty()) continue;
        if (line.front() == '/') return std::string(line);
        if (!line.starts_with("alias ")) continue;
        std::string_view rest = line.substr(6);
        const std::string lead = std::string(name) + "=";
        if (!rest.starts_with(lead)) continue;
        std::string_view value = rest.substr(lead.size());
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        auto words = pieces(value, ' ');
        if (words.empty()) continue;
        std::string first(words.front());
        // The slash stays in what is appended: "~/x" loses one character and "$HOME/x" five, and
        // both become the home followed by "/x".
        if (first.starts_with("~/"))
            first = home + first.substr(1);
        else if (first.starts_with("$HOME/"))
            first = home + first.substr(5);
        // An alias to a bare command name is no path, so the search goes on with the next line.
        if (first.starts_with("/")) return first;
    }
    return std::nullopt;
}

std::pair<std::string, std::string> split(std::string_view commandLine) {
    auto words = pieces(commandLine, ' ');
    // A command line of nothing but spaces, or an empty one, comes back unchanged as the name.
    if (words.empty()) return {std::string(commandLine), ""};
    // `name` is a view into `commandLine`, which is what lets the pointer difference below count
    // leading spaces. For "  foo --a  b" the name starts at 2 and ends at 5, and the rest from 6
    // is "--a  b", inner spaces kept.
    const std::string_view name = words.front();
    // The rest after the first space that ends the name, as written.
    const std::size_t after = static_cast<std::size_t>(name.data() - commandLine.data()) + name.size();
    std::string_view rest = after < commandLine.size() ? commandLine.substr(after + 1) : std::string_view{};
    return {std::string(name), std::string(rest)};
}

std::string script(const std::string& home, const std::string& name, const std::optional<std::string>& resolvedPath,
                   const std::string& flags, const std::string& prompt,
                   const std::optional<std::string>& installHint) {
    std::string out = "#!/bin/bash\n";
    out += "export HOME=" + shellQuoted(home) + "\n";
    // bash expands this from the export above, so the two lines must keep their order.
    out += "cd \"$HOME\"\n";
    if (resolvedPath) {
        out += shellQuoted(*resolvedPath);
        // Unquoted, so that bash splits the flags into separate arguments; quoted, they would
        // reach the tool as one.
        if (!flags.empty()) out += " " + flags;
        out += " " + shellQuoted(prompt) + "\n";
    } else {
        out += "echo " + shellQuoted(std::string(kNotFoundLead) + name + kNotFoundTail) + "\n";
        if (installHint) out += "echo " + shellQuoted(*installHint) + "\n";
    }
    return out;
}

namespace {

std::optional<fs::path> firstExecutable(const std::string& name, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// Dropping empty pieces matters: in a shell's PATH an empty entry means the current folder, which
// is not searched here.
std::vector<std::string> searchFolders(std::string_view searchPath) {
    std::vector<std::string> folders;
    for (auto piece : pieces(searchPath, ':')) folders.emplace_back(piece);
    return folders;
}

// The pointer leads into the process environment, so callers copy or test it at once and do not
// keep it.
const char* givenToolPath() {
    const char* given = std::getenv("JEV_DOMO_TOOL_PATH");
    return given && !isBlank(given) ? given : nullptr;
}

}  // namespace

std::optional<fs::path> executablePath(const std::string& name, std::string_view searchPath,
                                       const std::string& realHome) {
    std::vector<std::string> folders = searchFolders(searchPath);
    // Appended last, so a program found on the search path wins over one in these folders.
    for (auto& folder : fallbackFolders(realHome)) folders.push_back(std::move(folder));
    return firstExecutable(name, folders);
}

std::optional<fs::path> executableIn(const std::string& name, std::string_view searchPath) {
    // Joined to a folder, "../x" would leave it and an absolute name would replace it altogether.
    if (name.find('/') != std::string::npos) return std::nullopt;
    return firstExecutable(name, searchFolders(searchPath));
}

std::string toolSearchPath() {
    if (const char* given = givenToolPath()) return given;
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

bool toolSearchPathGiven() { return givenToolPath() != nullptr; }

std::optional<fs::path> executablePath(const std::string& name) {
    // This branch avoids the three-argument overload because that one would add the fallback
    // folders.
    if (toolSearchPathGiven()) return executableIn(name, toolSearchPath());
    return executablePath(name, toolSearchPath(), realUserHome().string());
}

std::string dockerAugmentedPATH(const std::string& realHome, const char* processPath) {
    const std::string dockerTools = "/Applications/Docker.app/Contents/Resources/bin";
    // dockerTools starts with a slash, so home "/Users/a" gives
    // "/Users/a/Applications/Docker.app/Contents/Resources/bin". These folders come before the
    // process's own path and therefore win over it.
    return "/usr/local/bin:/opt/homebrew/bin:" + dockerTools + ":" + realHome + dockerTools + ":" +
           (processPath ? processPath : "/usr/bin:/bin:/usr/sbin:/sbin");
}

std::string dockerAugmentedPATH() { return dockerAugmentedPATH(realUserHome().string(), std::getenv("PATH")); }

}  // namespace jev::CLILaunch
