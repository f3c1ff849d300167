/*
 * Judges the opened descriptor rather than the path, so the item that was checked is the item that
 * gets read. openRegularFile yields a descriptor that passed the checks, readBlocks drains it
 * piece by piece into a sink, and readRegularFile joins the two into one string. The ceiling is
 * applied twice, to the size fstat reports and to the bytes counted while reading. A failure
 * travels in a ReadProblem, filled either as an operating system error or as a refusal.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jev {

namespace {

constexpr std::size_t kBlockSize = 1 << 16;

void setOsError(ReadProblem& problem, int code) {
    problem.code = code;
    problem.description = std::strerror(code);
    problem.refused = false;
}

void setRefused(ReadProblem& problem, int code, std::string description) {
    problem.code = code;
    problem.description = std::move(description);
    problem.refused = true;
}

void setTooLarge(ReadProblem& problem, std::uint64_t maxBytes) {
    setRefused(problem, EFBIG, "larger than the " + std::to_string(maxBytes) + " bytes such a file may hold");
}

}  // namespace

// ENOTDIR counts too: a parent in the path is not a folder, so nothing can exist below it.
bool ReadProblem::missing() const { return !refused && (code == ENOENT || code == ENOTDIR); }

int openRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, Links links, ReadProblem& problem,
                    struct stat* info) {
    // c_str() ends at the first NUL for open(), so "a\0b" would open "a", a different file from
    // the one named.
    if (path.native().find('\0') != std::string::npos) {
        setOsError(problem, EINVAL);
        return -1;
    }
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        setOsError(problem, errno);
        return -1;
    }
    struct stat st {};
    // Each branch but the last falls through to the shared close; errno is copied into the problem
    // first, since close may overwrite it.
    if (::fstat(fd, &st) != 0) {
        setOsError(problem, errno);
    } else if (S_ISDIR(st.st_mode)) {
        setRefused(problem, EISDIR, std::strerror(EISDIR));
    } else if (!S_ISREG(st.st_mode)) {
        setRefused(problem, EINVAL, "not a regular file");
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        setTooLarge(problem, maxBytes);
    } else {
        if (info) *info = st;
        return fd;
    }
    ::close(fd);
    return -1;
}

// write() may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
// remaining 6 from offset 4. Empty input succeeds without a call.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readBlocks(int fd, std::uint64_t maxBytes, const std::function<int(std::string_view)>& sink,
                ReadProblem& problem) {
    // The sink gets a view into this buffer, valid only during its call because the next read
    // overwrites it.
    char buffer[kBlockSize];
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            setOsError(problem, errno);
            return false;
        }
        if (n == 0) return true;
        // Counted before the sink sees the block: with a ceiling of 100 and reads of 60 and 50,
        // the sink gets the first block and the second is refused at 110.
        total += static_cast<std::uint64_t>(n);
        if (total > maxBytes) {
            setTooLarge(problem, maxBytes);
            return false;
        }
        if (const int err = sink(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            setOsError(problem, err);
            return false;
        }
    }
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, Links links,
                                           ReadProblem* problem) {
    ReadProblem local;
    ReadProblem& out = problem ? *problem : local;
    struct stat info {};
    const int fd = openRegularFile(path, maxBytes, links, out, &info);
    if (fd < 0) return std::nullopt;
    std::string text;
    // Only a hint, already bounded by maxBytes; the file may still change size, and append copes
    // with that.
    text.reserve(static_cast<std::size_t>(info.st_size));
    const bool read = readBlocks(fd, maxBytes, [&](std::string_view block) {
        text.append(block);
        return 0;
    }, out);
    ::close(fd);
    // Text gathered before a failure is dropped, so a caller never takes part of a file for the
    // whole.
    if (!read) return std::nullopt;
    return text;
}

}  // namespace jev
