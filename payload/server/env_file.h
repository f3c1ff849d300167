#pragma once
// The deploy folder's .env. install.sh (jev_env_get in jev-common.sh) reads it by the same grammar, and
// tests/payload/env_grammar_cases.txt holds the cases both readers are tested on:
//   - The file is split into lines at LF. A line that holds a NUL byte or bytes that are not UTF-8 (RFC 3629)
//     is refused: it gives nothing, as if it were not there.
//   - Spaces and tabs are trimmed from both ends of a line (a CR stays, as part of the value).
//   - Empty lines and lines beginning with '#' give nothing.
//   - Leading '=' are dropped; a line without a further '=' gives nothing. The key is the text before that
//     '=', the value the text after it. A line with an empty value gives nothing.
//   - The first line that gives the key wins. Every '"' and '\'' is trimmed from both ends of its value.
//   - value() answers that text; nonEmpty() answers none when it is empty or only spaces and tabs (a later
//     line for the same key does not count then either).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jev::runtime {

class EnvFile {
public:
    // The largest .env taken; it holds a few dozen short lines.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    // None when the file cannot be read, with `error` saying why: it must be a regular file (a link to one is
    // followed) of at most kMaxBytes; a fifo, a device or a folder is refused at once, never waited on.
    static std::optional<EnvFile> load(const std::filesystem::path& path, std::string* error = nullptr);
    static EnvFile parse(std::string text);

    std::optional<std::string> value(std::string_view key) const;
    std::optional<std::string> nonEmpty(std::string_view key) const;

private:
    std::string text_;
};

}  // namespace jev::runtime
