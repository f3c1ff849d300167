#pragma once
// Finding the AI tools' command-line programs and opening one in a terminal with a first prompt.
//
// The launch script is written by script() (every word that comes from outside is quoted with shellQuoted, the
// flags come from our own table of tools and stay as written); surface_session_launch.h puts it in a private
// folder and the platform's Workspace opens it in the desktop's terminal.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform_words.h"

namespace jev::CLILaunch {

// The sentence a launch script prints when the program is missing: kNotFoundLead + name + kNotFoundTail.
inline constexpr std::string_view kNotFoundLead = "Jev could not find the ";
inline const std::string kNotFoundTail = " command on " + PlatformWords::kThisComputer + ".";

// The folders searched after PATH, in order (ten entries).
std::vector<std::string> fallbackFolders(const std::string& home);
// The absolute path that `command -v <name>` printed in a login shell (a path line, or an alias to a path, with
// "~/" and "$HOME/" taken as the home); none when no line gives one.
std::optional<std::string> parseCommandV(std::string_view output, std::string_view name, const std::string& home);
// A command line split at its first space: (name, flags); flags are empty when there is nothing after the name.
std::pair<std::string, std::string> split(std::string_view commandLine);
// The bash script that opens the tool at the home folder with the prompt, or, without a resolved path, only says
// that the command was not found (and the install hint, when given). Ends with a line feed.
std::string script(const std::string& home, const std::string& name, const std::optional<std::string>& resolvedPath,
                   const std::string& flags, const std::string& prompt,
                   const std::optional<std::string>& installHint);

// A regular file (after links) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The first executable file `name` in the folders of `searchPath` (":"-separated, empty pieces dropped) and then
// the fallback folders of `realHome`; none when there is none.
std::optional<std::filesystem::path> executablePath(const std::string& name, std::string_view searchPath,
                                                    const std::string& realHome);
// Where the tools' programs are looked for: JEV_DOMO_TOOL_PATH when set and not blank (":"-separated), else the
// process's PATH. A given tool path is the whole answer: no fallback folders and no login shell are asked, so
// that whoever starts the app (a test, a sandbox) says exactly which tools this computer has.
std::string toolSearchPath();
bool toolSearchPathGiven();
// The tool program `name` in toolSearchPath(), then (unless the tool path was given) in the fallback folders of
// the user's real home (not the operator-home override).
std::optional<std::filesystem::path> executablePath(const std::string& name);

// The search path for child processes that must find `docker`: Docker's usual folders, then `processPath`, or
// "/usr/bin:/bin:/usr/sbin:/sbin" when the process has no PATH. Duplicates stay.
std::string dockerAugmentedPATH(const std::string& realHome, const char* processPath);
// The first executable file `name` in the folders of `searchPath` alone; none for a name holding a "/".
std::optional<std::filesystem::path> executableIn(const std::string& name, std::string_view searchPath);
// The same with the process's PATH and the user's real home.
std::string dockerAugmentedPATH();

}  // namespace jev::CLILaunch
