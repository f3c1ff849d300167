// Who holds the runtime's port: read from the kernel's socket tables, and the API client's refusal to send a key
// or a password to a listener of another user.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "api_test_util.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/port_owner.h"
#include "support/app_fixture.h"

using jev::Json;

namespace {

jev::TcpListener v4(std::array<std::uint8_t, 4> address, int port, uid_t owner) {
    jev::TcpListener l{AF_INET, {}, port, owner};
    std::copy(address.begin(), address.end(), l.address.begin());
    return l;
}
jev::TcpListener v6(std::array<std::uint8_t, 16> address, int port, uid_t owner) {
    return jev::TcpListener{AF_INET6, address, port, owner};
}

TEST(PortOwner, ListenersThatTakeLoopbackConnections) {
    const std::array<std::uint8_t, 16> any6{}, loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    struct Case {
        const char* name;
        std::vector<jev::TcpListener> listeners;
        std::optional<uid_t> foreign;
    } cases[] = {
        {"nothing listens", {}, std::nullopt},
        {"ours on 127.0.0.1", {v4({127, 0, 0, 1}, 8111, 1000)}, std::nullopt},
        {"another user's on 127.0.0.1", {v4({127, 0, 0, 1}, 8111, 1001)}, 1001},
        {"another user's on every address", {v4({0, 0, 0, 0}, 8111, 0)}, 0},
        {"another user's on another address", {v4({192, 168, 1, 1}, 8111, 1001)}, std::nullopt},
        {"another user's on another port", {v4({127, 0, 0, 1}, 8112, 1001)}, std::nullopt},
        {"ours beside another user's", {v4({127, 0, 0, 1}, 8111, 1000), v4({0, 0, 0, 0}, 8111, 7)}, 7},
        {"another user's on IPv6 any", {v6(any6, 8111, 1001)}, 1001},
        {"another user's on ::ffff:127.0.0.1", {v6(mapped, 8111, 1002)}, 1002},
        {"another user's on ::1 only", {v6(loopback6, 8111, 1001)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jev::foreignListenerOwner(8111, 1000, c.listeners), c.foreign) << c.name;
}

TEST(PortOwner, ThisProcesssOwnListenerIsOurs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    // The kernel lists it with this process's user.
    bool listed = false;
    for (const auto& l : jev::tcpListeners()) listed = listed || (l.port == port && l.owner == ::getuid());
    EXPECT_TRUE(listed);
    EXPECT_EQ(jev::foreignListenerOwner(port), std::nullopt);
    ::close(fd);
}

// A listener of another user (nobody) on a loopback port, in a child process; it reports through a pipe whether
// anything connected to it.
class ForeignListener {
public:
    ForeignListener() {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(report_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) _exit(3);
            socklen_t len = sizeof addr;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            const int port = ntohs(addr.sin_port);
            (void)!::write(ready[1], &port, sizeof port);
            pollfd p{fd, POLLIN, 0};
            const char connected = ::poll(&p, 1, 3000) > 0 ? 'y' : 'n';
            (void)!::write(report_[1], &connected, 1);
            _exit(0);
        }
        ::close(ready[1]);
        if (::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // Whether anything connected within 3 s of the listener starting.
    bool connected() {
        char c = 'n';
        return ::read(report_[0], &c, 1) == 1 && c == 'y';
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int report_[2] = {-1, -1};
};

TEST(PortOwner, NoKeyOrPasswordGoesToAnotherUsersListener) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    ForeignListener listener;
    ASSERT_GT(listener.port(), 0);
    jev::test::AppFixture f;
    f.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(listener.port()) + "\n");
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    jev::LogCapture log;
    struct Case {
        const char* path;
        Json payload;
        std::optional<std::string> bearer;
    } cases[] = {
        {"/agents/x/revoke-surface", Json::object(), std::string("a-key")},
        {"/auth/login", Json{{"email", "a@b.c"}, {"password", "secret"}}, std::nullopt},
        {"/llm-connectors/default", Json{{"provider", "openai"}, {"api_key", "sk-x"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = jev::test::call(app.api(), c.path, "POST", c.payload, c.bearer, 2);
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error().message,
                  "The runtime's port " + std::to_string(listener.port()) + " is held by another user's program.");
        EXPECT_TRUE(log.contains("[api] not sending credentials for " + std::string(c.path) + ": port " +
                                 std::to_string(listener.port()) + " is held by another user (uid 65534)"));
    }
    EXPECT_FALSE(listener.connected());
}

}  // namespace
