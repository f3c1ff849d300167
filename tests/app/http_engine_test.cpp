// The HTTP engine against a loopback peer that never stops answering: the answer is cut off once it passes the
// request's ceiling, so whatever holds the runtime's port cannot make the program grow without bound.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "app/http_engine.h"

namespace {

// Answers one request with a header that promises a gigabyte and then sends until the client goes away (or
// 512 MiB were sent). Counts the bytes it got onto the connection.
class FloodingPeer {
public:
    FloodingPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FloodingPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    std::size_t sent() const { return sent_; }

private:
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        char request[4096];
        (void)::recv(fd, request, sizeof request, 0);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n";
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const std::string chunk(64 * 1024, ' ');
        while (sent_ < (512u << 20)) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent_ += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

TEST(HttpEngine, AnAnswerPastItsCeilingFailsAndStopsTheTransfer) {
    struct Case {
        const char* name;
        std::size_t ceiling;
    } cases[] = {{"the default ceiling", jev::HttpRequest::kDefaultMaxBodyBytes}, {"a caller's own", 1u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodingPeer peer;
        jev::HttpEngine engine(4);
        jev::HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/health";
        request.timeoutSeconds = 30;
        request.maxBodyBytes = c.ceiling;
        std::promise<jev::HttpResponse> answer;
        engine.send(request, [&answer](jev::HttpResponse r) { answer.set_value(std::move(r)); });
        const jev::HttpResponse reply = answer.get_future().get();
        EXPECT_FALSE(reply.answered);
        EXPECT_FALSE(reply.timedOut);
        EXPECT_TRUE(reply.body.empty());
        EXPECT_EQ(reply.error, "The answer was larger than " + std::to_string(c.ceiling) + " bytes.");
        // The transfer stopped at the ceiling, give or take what the sockets buffer, not at the promised gigabyte.
        EXPECT_LT(peer.sent(), c.ceiling + (32u << 20));
    }
}

}  // namespace
