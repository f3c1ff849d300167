#pragma once
// Opening and reading files that may not be what they should be: a fifo (whose open would wait for a writer),
// a device or a link to one (/dev/zero never ends), a folder, a socket, or a regular file of absurd size (a
// sparse file of many gigabytes). Every reader of our own files and of other programs' files goes through here;
// anything but a regular file within the reader's ceiling reads as unreadable.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jev {

// Ceilings per kind of file, each far above any real file of its kind.
// Our own small files: the state file, the runtime's .env, the defaults file, markers and versions.
inline constexpr std::uint64_t kSmallFileReadLimit = std::uint64_t{4} << 20;  // 4 MiB
// Anything else: page templates, logs, and other programs' files (also their backups and hashes).
inline constexpr std::uint64_t kFileReadLimit = std::uint64_t{256} << 20;  // 256 MiB

enum class Links { follow, refuse };

// Why a file was not read.
struct ReadProblem {
    // The errno of the failing call; for an item that is there but is not taken: EISDIR for a folder, EINVAL for
    // any other item that is not a regular file, EFBIG for a file past the ceiling.
    int code = 0;
    std::string description;
    // True for those three refusals, false for errors of the operating system.
    bool refused = false;
    // Nothing is at the path.
    bool missing() const;
};

// Opens `path` for reading without ever waiting (O_NONBLOCK: a fifo without a writer or a device answers at once;
// O_NOCTTY: a terminal never becomes ours), close-on-exec, and with Links::refuse not through a link at the last
// component (ELOOP). Then checks on the opened descriptor that it is a regular file of at most `maxBytes`.
// Answers the descriptor, which the caller closes, or -1 and `problem`. `info` receives the descriptor's fstat.
int openRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, Links links, ReadProblem& problem,
                    struct stat* info = nullptr);

// Writes all of `bytes` to the descriptor, going on after a signal; false on any other failure (errno set).
bool writeAll(int fd, std::string_view bytes);

// Reads a descriptor from openRegularFile to its end, handing each block to `sink` (which answers 0 or an errno
// that stops the reading). A file that grew past `maxBytes` after it was opened is refused the same way.
// Answers true, or false and `problem` (a sink's errno as an error of the operating system).
bool readBlocks(int fd, std::uint64_t maxBytes, const std::function<int(std::string_view)>& sink,
                ReadProblem& problem);

// A whole regular file, read as above; none and `problem` (when given) otherwise.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                           Links links = Links::follow, ReadProblem* problem = nullptr);

}  // namespace jev
