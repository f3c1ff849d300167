/*
 * Speaks HTTP/1.1 over a single socket. Bytes received by fill() gather in buffer_, and read()
 * cuts one whole answer off its front and leaves the rest, so answers on a kept connection come
 * out in order. An fd_ of -1 means there is no connection, whether it was never made, was closed
 * here or was found ended while receiving.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace jev::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Changes only A to Z and keeps the length, so a position found in the result is valid in the
// original text too; RawReply::header() relies on that.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string RawReply::header(std::string_view name) const {
    // The CRLF in front ties the match to the start of a line: "Length" does not match inside
    // "Content-Length".
    const std::string wanted = "\r\n" + lowerAscii(name) + ":";
    const std::string h = lowerAscii(head);
    auto at = h.find(wanted);
    if (at == std::string::npos) return {};
    auto begin = head.find_first_not_of(' ', at + wanted.size());
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

std::string rawRequestText(const std::string& method, const std::string& path, int port,
                           const std::string& extraHeaders, const std::string& body) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                       extraHeaders;
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

RawHttpConnection::RawHttpConnection(int port, const std::string& fromAddress) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Without this the system may hold back small writes to join them, and a request sent a byte
    // at a time would not leave that way.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!fromAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close();
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawHttpConnection::~RawHttpConnection() { close(); }

void RawHttpConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawHttpConnection::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the other side has closed into an error;
        // otherwise SIGPIPE would end the test program.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

bool RawHttpConnection::fill(double timeoutSeconds) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Running out of time leaves the connection open, while an end or an error below closes it;
    // waitForEnd() tells the two apart by fd_.
    if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) return false;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
        close();
        return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<RawReply> RawHttpConnection::read(double timeoutSeconds) {
    // One deadline covers head and body together: each fill() gets only the time still left.
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto left = [&] { return std::chrono::duration<double>(deadline - Clock::now()).count(); };
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (left() <= 0 || !fill(left())) return std::nullopt;
    }
    RawReply reply;
    reply.head = buffer_.substr(0, headEnd + 4);
    if (reply.head.rfind("HTTP/1.", 0) != 0) return std::nullopt;
    // "HTTP/1.1 " is nine characters long, so the status code starts at index 9.
    reply.status = std::atoi(reply.head.c_str() + 9);
    const std::string length = reply.header("Content-Length");
    // Only Content-Length gives the size of the body; an answer without it is taken to have none.
    const std::size_t bodyBytes = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
    reply.closes = lowerAscii(reply.header("Connection")) == "close";
    while (buffer_.size() < headEnd + 4 + bodyBytes) {
        if (left() <= 0 || !fill(left())) return std::nullopt;
    }
    reply.body = buffer_.substr(headEnd + 4, bodyBytes);
    buffer_.erase(0, headEnd + 4 + bodyBytes);
    return reply;
}

bool RawHttpConnection::waitForEnd(double timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (fd_ >= 0) {
        double left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // What arrived is thrown away each round, so a server that keeps sending does not make the
        // buffer grow.
        buffer_.clear();
        fill(left);
    }
    return true;
}

bool RawHttpConnection::quiet() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // An end or a reset makes the socket readable as well, so 0 means that neither data nor an end
    // is waiting. Bytes already in buffer_ are not looked at.
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace jev::test
