#pragma once
// Logging, time stamps and the pid file of the runtime server.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jev::runtime {

// One line on stderr, prefixed "[runtime] ". Never pass a secret.
void logLine(std::string_view text);

// UTC, second precision, "2024-05-01T09:51:00Z".
std::string isoTime(std::int64_t epochSeconds);
std::string isoNow();
std::int64_t epochNow();
// Parses what isoTime writes; none for anything else.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// Writes this process's id and a newline to `file` through a temporary file beside it (0600, no link followed)
// and a rename, so a reader never sees half a number. False when it could not.
bool writePidFile(const std::filesystem::path& file);

}  // namespace jev::runtime
