/*
 * Takes a descriptor through its life: openForReading wraps a newly opened regular file in an Fd,
 * readChunks drains it, and close gives it up with errors reported.
 */
#include "history/webchat_export_files.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

#include "history/webchat_export.h"
#include "platform/regular_file.h"

namespace jev::WebChatExportSelection {

void Fd::close(const std::filesystem::path& path) {
    const int fd = fd_;
    // The member is cleared before the descriptor is closed, so the destructor finds -1 and cannot
    // close the same number again, even when this throws.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), path.string());
}

Fd openForReading(const std::filesystem::path& file) {
    ReadProblem problem;
    const int fd = openRegularFile(file, std::numeric_limits<std::uint64_t>::max(), Links::follow, problem);
    if (fd < 0) throw std::system_error(problem.code, std::generic_category(), file.string());
    return Fd(fd);
}

void readChunks(const Fd& fd, const std::filesystem::path& file, const std::function<void(std::string_view)>& piece) {
    const auto buffer = std::make_unique<char[]>(kChunkBytes);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), kChunkBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        if (n == 0) return;
        // The view points into the reused buffer, so it holds good only until piece returns.
        piece(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
}

}  // namespace jev::WebChatExportSelection
