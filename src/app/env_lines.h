#pragma once
// The one routine that changes keys of a KEY=VALUE file such as the runtime's .env. Every .env key the
// application writes goes through it, so that every writer agrees on which lines count and how the file ends.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jev {

using EnvValues = std::vector<std::pair<std::string, std::string>>;

// The text with each key set, the keys taken in order. The text is split at every line feed (a carriage return
// before one stays part of its line). Every line that begins exactly with "KEY=" is replaced by "KEY=value";
// lines that begin with blanks, "export" or a comment mark, and longer keys that merely start with KEY, are not
// touched. When no line had the key, empty lines at the end go and "KEY=value" is appended with exactly one line
// feed after it. Values are written as given: no quoting, no escaping.
std::string rewrittenEnvText(std::string text, const EnvValues& values);

// Whether a value fits on one line: no carriage return, line feed or NUL.
bool envValueFits(const std::string& value);

// Reads the file, sets the keys and replaces the file at once through the private atomic writer (0600 from the
// first byte). None on success; otherwise the reason, and the file is as it was: a file that does not exist is
// not created, and a value that would not fit on one line is refused before anything is read or written.
std::optional<std::string> rewriteEnvLines(const std::filesystem::path& file, const EnvValues& values);
std::optional<std::string> rewriteEnvLine(const std::filesystem::path& file, const std::string& key,
                                          const std::string& value);

}  // namespace jev
