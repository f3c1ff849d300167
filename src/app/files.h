#pragma once
// Whole-file reads and atomic writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regular_file.h"

namespace jev {

// Writes bytes to a temporary file created 0600 with O_CREAT|O_EXCL beside `path`, fsyncs it, renames it
// over `path` and fsyncs the folder. The file is never readable by others, not even for a moment.
// On failure answers false and, when `error` is given, the platform's description.
bool writeFileAtomicPrivate(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);
// The same, keeping the given mode for the final file (for files that are not secret).
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                     std::string* error = nullptr);
// Reads a whole regular file (openRegularFile: never waits on a fifo or a device, follows links); none when it
// cannot be read, is not a regular file, or holds more than `maxBytes`. `error` (optional) receives the reason,
// and `missing` whether the file simply does not exist.
std::optional<std::string> readFile(const std::filesystem::path& path, std::string* error = nullptr,
                                    bool* missing = nullptr, std::uint64_t maxBytes = kFileReadLimit);
// The same for one of the application's own files (the state file, the runtime's .env), which should always be
// readable: one that is there but cannot be read is named in one log line, "[files] could not read <path>: <why>",
// once per path and cause (the line holds nothing of the file's content). After a good read of the path, a later
// failure is logged again.
std::optional<std::string> readOwnFile(const std::filesystem::path& path, std::string* error = nullptr,
                                       bool* missing = nullptr, std::uint64_t maxBytes = kSmallFileReadLimit);

}  // namespace jev
