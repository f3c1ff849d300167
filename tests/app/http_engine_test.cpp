// The HTTP engine against a loopback peer that never stops answering: the answer is cut off once it passes the
// request's ceiling, so whatever holds the runtime's port cannot make the program grow without bound. Against a
// peer that keeps connections open: requests one after another share one connection. Against the runtime
// server: a request sent on a reused transfer handle carries nothing of the one before it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "support/runtime_server.h"

namespace {

// A listening socket on a free loopback port; stop() makes a blocked accept return.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
    LoopbackListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    void stop() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
};

// Answers one request with a header that promises a gigabyte and then sends until the client goes away (or
// 512 MiB were sent). Counts the bytes it got onto the connection.
class FloodingPeer {
public:
    FloodingPeer() {
        thread_ = std::thread([this] { serve(); });
    }
    ~FloodingPeer() {
        listener_.stop();
        thread_.join();
    }
    int port() const { return listener_.port; }
    std::size_t sent() const { return sent_; }

private:
    void serve() {
        const int fd = ::accept(listener_.fd, nullptr, nullptr);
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

    LoopbackListener listener_;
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

// Answers every request (bodyless ones only) with "{}" and keeps the connection open for the next one. Counts
// the connections it accepted and the requests it answered.
class KeepAlivePeer {
public:
    KeepAlivePeer() {
        thread_ = std::thread([this] { acceptAll(); });
    }
    ~KeepAlivePeer() {
        listener_.stop();
        thread_.join();
        for (auto& t : connections_) t.join();
    }
    int port() const { return listener_.port; }
    int accepted() const { return accepted_; }
    int answered() const { return answered_; }

private:
    void acceptAll() {
        for (;;) {
            const int fd = ::accept(listener_.fd, nullptr, nullptr);
            if (fd < 0) return;
            ++accepted_;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            pending.erase(0, end + 4);
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
            // Counted before it goes: the client may look at the count as soon as the answer reaches it.
            ++answered_;
            (void)::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL);
        }
    }

    LoopbackListener listener_;
    std::atomic<int> accepted_{0}, answered_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

jev::HttpResponse sendAndWait(jev::HttpEngine& engine, jev::HttpRequest request) {
    std::promise<jev::HttpResponse> answer;
    engine.send(std::move(request), [&answer](jev::HttpResponse r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

TEST(HttpEngine, RequestsOneAfterAnotherShareOneConnection) {
    KeepAlivePeer peer;
    jev::HttpEngine engine(4);
    for (const char* method : {"GET", "HEAD", "GET", "DELETE"}) {
        SCOPED_TRACE(method);
        jev::HttpRequest request;
        request.method = method;
        request.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/health";
        const jev::HttpResponse reply = sendAndWait(engine, request);
        ASSERT_TRUE(reply.answered) << reply.error;
        EXPECT_EQ(reply.status, 200);
    }
    EXPECT_EQ(peer.answered(), 4);
    EXPECT_EQ(peer.accepted(), 1);
}

TEST(HttpEngine, ARequestCarriesNothingOfTheOneBeforeIt) {
    jev::test::RuntimeServer server;
    server.control({{"clear_requests", true}});
    jev::HttpEngine engine(1);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/health";
    struct Step {
        const char* method;
        std::vector<std::string> headers;
        std::optional<std::string> body;
    } steps[] = {
        {"PUT", {"X-Probe: first", "Content-Type: application/json"}, R"({"first":true})"},
        {"GET", {}, std::nullopt},
        {"POST", {"X-Other: second"}, ""},
        {"HEAD", {}, std::nullopt},
    };
    for (const auto& step : steps) {
        jev::HttpRequest request;
        request.method = step.method;
        request.url = url;
        request.headers = step.headers;
        request.body = step.body;
        const jev::HttpResponse reply = sendAndWait(engine, request);
        ASSERT_TRUE(reply.answered) << step.method << ": " << reply.error;
    }
    const nlohmann::json seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(steps)) << seen.dump();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].method);
        const nlohmann::json& r = seen[i];
        EXPECT_EQ(r["method"], steps[i].method);
        EXPECT_EQ(r["body"], steps[i].body.value_or(""));
        EXPECT_EQ(r["headers"].contains("x-probe"), i == 0) << r["headers"].dump();
        EXPECT_EQ(r["headers"].contains("x-other"), i == 2) << r["headers"].dump();
        EXPECT_EQ(r["headers"].contains("content-length"), steps[i].body.has_value()) << r["headers"].dump();
    }
}

}  // namespace
