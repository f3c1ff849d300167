#pragma once
// Descriptors of the web-chat export code: closed on every path, opened for reading only when they are regular
// files (never waiting on a fifo or a device), and read in pieces of kChunkBytes.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace jev::WebChatExportSelection {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes the descriptor and reports a failure of the close itself (a delayed write error) as std::system_error.
    void close(const std::filesystem::path& path);

private:
    int fd_;
};

// A regular file of any size opened for reading (links followed); std::system_error when it cannot be.
Fd openForReading(const std::filesystem::path& file);
// Reads the descriptor to its end in pieces of kChunkBytes; std::system_error on a read error.
void readChunks(const Fd& fd, const std::filesystem::path& file, const std::function<void(std::string_view)>& piece);

}  // namespace jev::WebChatExportSelection
