#pragma once
// One HTTP/1.1 connection to a loopback port on a plain socket, for tests and benchmarks that need what a client
// library hides: the bytes sent as they are (a byte at a time, malformed, a flood), the connection kept or
// watched for its end, and a source address of the client's choosing (127.0.0.2, say, for another client).
// Standalone (no test framework), so that the benchmarks can use it too.
#include <optional>
#include <string>
#include <string_view>

namespace jev::test {

// ASCII letters in lower case (header names compare without case).
std::string lowerAscii(std::string_view text);

struct RawReply {
    int status = 0;
    std::string head;  // status line and headers, with the blank line
    std::string body;
    bool closes = false;  // the answer said "Connection: close"

    // The first value of a header (name without case), empty when absent.
    std::string header(std::string_view name) const;
};

// "<method> <path> HTTP/1.1" with Host 127.0.0.1:<port>, the extra header lines (each ending in CRLF), and a
// Content-Length when there is a body or the method is POST.
std::string rawRequestText(const std::string& method, const std::string& path, int port,
                           const std::string& extraHeaders = "", const std::string& body = "");

class RawHttpConnection {
public:
    // Connects at once; `fromAddress` (a loopback address) is the client's own address when given.
    explicit RawHttpConnection(int port, const std::string& fromAddress = "");
    ~RawHttpConnection();
    RawHttpConnection(const RawHttpConnection&) = delete;
    RawHttpConnection& operator=(const RawHttpConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the connection is gone (the server may have answered and closed it).
    bool send(std::string_view bytes);
    // The next answer; none when the connection ended or nothing whole came within the time.
    std::optional<RawReply> read(double timeoutSeconds = 30);
    // True when the server ends the connection (an end or a reset) within the time; what it sends is dropped.
    bool waitForEnd(double timeoutSeconds);
    // True when nothing came and the connection was not ended so far.
    bool quiet();
    void close();

private:
    bool fill(double timeoutSeconds);

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace jev::test
