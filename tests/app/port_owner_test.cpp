// Who holds the runtime's port or the other end of a connection: read from the kernel's socket tables, and the
// API client's refusal to send anything to a program of another user.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "api_test_util.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/port_owner.h"
#include "support/app_fixture.h"
#include "support/foreign_listener.h"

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

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A listener of this process on a free loopback port: its descriptor (-1 when none could be had) and port.
std::pair<int, int> ownListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return {-1, 0};
    }
    return {fd, ntohs(address.sin_port)};
}

TEST(PortOwner, ThisProcesssOwnListenerIsOurs) {
    const auto [fd, port] = ownListener();
    ASSERT_GE(fd, 0);
    // The kernel lists it with this process's user.
    bool listed = false;
    for (const auto& l : jev::tcpListeners()) listed = listed || (l.port == port && l.owner == ::getuid());
    EXPECT_TRUE(listed);
    EXPECT_EQ(jev::foreignListenerOwner(port), std::nullopt);
    ::close(fd);
}

// The other end of a connection: the peer socket's owner, or, while the kernel still holds the connection for
// its listener (a record that names no owner), the listener's; another user's listener wins over ours.
TEST(PortOwner, TheOtherEndOfAConnection) {
    const std::optional<jev::PeerSocket> none;
    struct Case {
        const char* name;
        std::optional<jev::PeerSocket> peer;
        std::vector<jev::TcpListener> listeners;
        std::optional<uid_t> owner;
    } cases[] = {
        {"no such socket", none, {v4({127, 0, 0, 1}, 8111, 1000)}, std::nullopt},
        {"ours, established", jev::PeerSocket{TCP_ESTABLISHED, 1000}, {}, 1000},
        {"another user's, established", jev::PeerSocket{TCP_ESTABLISHED, 1001}, {v4({127, 0, 0, 1}, 8111, 1000)}, 1001},
        {"ours, closing", jev::PeerSocket{TCP_CLOSE_WAIT, 1000}, {}, 1000},
        {"pending for our listener", jev::PeerSocket{TCP_SYN_RECV, 0}, {v4({127, 0, 0, 1}, 8111, 1000)}, 1000},
        {"pending beside another user's listener", jev::PeerSocket{TCP_SYN_RECV, 0},
         {v4({127, 0, 0, 1}, 8111, 1000), v4({0, 0, 0, 0}, 8111, 7)}, 7},
        {"pending, no listener left", jev::PeerSocket{TCP_SYN_RECV, 0}, {}, std::nullopt},
        {"pending, a listener on another port only", jev::PeerSocket{TCP_SYN_RECV, 0}, {v4({127, 0, 0, 1}, 8112, 1000)},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jev::peerOwner(c.peer, 8111, 1000, c.listeners), c.owner) << c.name;
}

// The kernel names the owner of the other end of a real connection: this process's user for a listener of its
// own, "nobody" for another user's program; an address that cannot be read names no one.
TEST(PortOwner, ConnectionsAreTracedToTheProgramAtTheirOtherEnd) {
    auto ownerAcross = [](int port) -> std::optional<uid_t> {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return 424242;  // no connection: a value no check gives
        }
        sockaddr_in here{};
        socklen_t length = sizeof here;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &length);
        auto owner = jev::connectionPeerOwner("127.0.0.1", ntohs(here.sin_port), "127.0.0.1", port);
        ::close(fd);
        return owner;
    };
    const auto [fd, port] = ownListener();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ownerAcross(port), ::getuid());
    ::close(fd);
    EXPECT_EQ(jev::connectionPeerOwner("127.0.0.1", 40000, "not an address", 8111), std::nullopt);
    EXPECT_EQ(jev::connectionPeerOwner("::1", 40000, "127.0.0.1", 8111), std::nullopt);

    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    jev::test::ForeignListener foreign;
    ASSERT_GT(foreign.port(), 0);
    EXPECT_EQ(ownerAcross(foreign.port()), foreign.uid());
}

// Every kind of request the application makes of the runtime, to a port that a program of another user holds:
// each fails at once with the one sentence, and not a byte of any of them (no cookie, key, password, token or
// body) reaches that program. One log line says so, however many requests were refused.
TEST(PortOwner, NothingOfAnyRequestReachesAnotherUsersListener) {
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    jev::test::ForeignListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string port = listener.portText();
    jev::test::AppFixture f;
    f.stageDeploy("JEV_DOMO_API_PORT=" + port + "\nJEV_UI_TOKEN=ui-token-secret\n");
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    app.supportFiles().setMcpToken("app-key-secret");
    app.session().setSessionCookieHeader("jev_session=cookie-secret");
    jev::LogCapture log;
    struct Case {
        const char* path;
        const char* method;
        Json payload;
        std::optional<std::string> bearer;
    } cases[] = {
        {"/jev/state?scope=all", "GET", Json::object(), std::nullopt},  // the session cookie alone
        {"/capture/pause", "POST", Json::object(), std::nullopt},
        {"/ingest/extraction-status", "GET", Json::object(), std::nullopt},
        {"/agents/x/revoke-surface", "POST", Json::object(), std::string("a-key-secret")},
        {"/auth/session-from-key", "POST", Json::object(), std::string("app-key-secret")},
        {"/auth/login", "POST", Json{{"email", "a@b.c"}, {"password", "password-secret"}}, std::nullopt},
        {"/llm-connectors/default", "POST", Json{{"provider", "openai"}, {"api_key", "sk-secret"}}, std::nullopt},
        {"/agents/claude-code/provision", "POST",
         Json{{"surface", "claude-code"}, {"scope", "all"}, {"current_token", "tool-token-secret"}}, std::nullopt},
        {"/chat/sessions/import/tail", "POST", Json{{"tail", "a transcript's new lines\n"}}, std::nullopt},
    };
    const std::string held = "The runtime's port " + port + " is held by another user's program.";
    for (const auto& c : cases) {
        auto result = jev::test::call(app.api(), c.path, c.method, c.payload, c.bearer, 5);
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error().message, held) << c.path;
    }
    // A whole transcript, already encoded.
    auto whole = std::make_shared<jev::test::Pending>();
    app.api().requestEncodedJSON("/chat/sessions/import", "POST",
                                 std::make_shared<const std::string>(R"({"transcript":"the whole file"})"), 5,
                                 [whole](jev::Result<Json> r) {
                                     std::lock_guard lock(whole->mutex);
                                     whole->result.emplace(std::move(r));
                                 });
    auto encoded = jev::test::await(whole);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().message, held);
    // An upload with the application's key, its body read from a file.
    f.root.write("upload.bin", "--b\r\nan export\r\n--b--\r\n");
    jev::HttpRequest upload;
    upload.method = "POST";
    upload.headers = {"Content-Type: multipart/form-data; boundary=b"};
    upload.bodyFile = f.root / "upload.bin";
    std::mutex m;
    std::optional<jev::HttpResponse> uploaded;
    app.api().sendWithAppKey("/chat/import-export", std::move(upload), [&](jev::HttpResponse r) {
        std::lock_guard lock(m);
        uploaded = std::move(r);
    });
    ASSERT_TRUE(jev::pumpMainUntil([&] {
        std::lock_guard lock(m);
        return uploaded.has_value();
    }));
    EXPECT_FALSE(uploaded->answered);
    EXPECT_TRUE(uploaded->peerRefused);
    EXPECT_EQ(uploaded->peerOwner, std::optional<uid_t>(listener.uid()));
    EXPECT_EQ(uploaded->error, held);

    EXPECT_EQ(listener.seen().bytes, "");
    EXPECT_EQ(log.count("[api] sent nothing for "), 1u);
    EXPECT_TRUE(log.contains("[api] sent nothing for /jev/state?scope=all: port " + port +
                             " is held by another user (uid " + std::to_string(listener.uid()) + ")"));
}

// The check is made for every request on the connection it goes out on, not remembered: when the runtime stops
// and another user's program takes its port, the next request sends it nothing.
TEST(PortOwner, APortThatChangesHandsIsCheckedAgain) {
    JEV_SKIP_WITHOUT_FOREIGN_LISTENER();
    jev::test::ServerApp s;
    s.app().session().setSessionCookieHeader("jev_session=cookie-secret");
    ASSERT_TRUE(jev::test::call(s.app().api(), "/health", "GET").ok());
    const int port = s.server.apiPort();
    s.server.stop();
    jev::test::ForeignListener listener(port);
    ASSERT_EQ(listener.port(), port);
    auto result = jev::test::call(s.app().api(), "/health", "GET", Json::object(), std::nullopt, 5);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "The runtime's port " + std::to_string(port) + " is held by another user's program.");
    EXPECT_EQ(listener.seen().bytes, "");
}

}  // namespace
