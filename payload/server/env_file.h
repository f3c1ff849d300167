#pragma once
// The deploy folder's .env, read the way the application reads it: key=value lines, '#' comments, the first
// line with a value wins, quote characters trimmed from both ends of the value.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jev::runtime {

class EnvFile {
public:
    // None when the file cannot be read.
    static std::optional<EnvFile> load(const std::filesystem::path& path);
    static EnvFile parse(std::string text);

    std::optional<std::string> value(std::string_view key) const;
    // The value when present and not empty after trimming spaces and tabs.
    std::optional<std::string> nonEmpty(std::string_view key) const;

private:
    std::string text_;
};

}  // namespace jev::runtime
