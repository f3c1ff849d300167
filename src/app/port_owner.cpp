/*
 * Finds out which user stands behind a loopback port or connection by asking the kernel over a
 * netlink socket. One routine sends the request and reads the answer, both for a dump of listeners
 * and for the lookup of one socket. The deciding functions work on plain records and a user id
 * handed to them, while their wrappers fetch the records and this process's own id. Nothing is
 * cached, so an answer holds for the moment of the call.
 */
#include "app/port_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "app/settings.h"

namespace jev {
namespace {

// Whether the listener takes connections to 127.0.0.1 (and, with `ipv6Loopback`, to ::1).
bool takesLoopbackConnections(const TcpListener& l, bool ipv6Loopback = false) {
    static constexpr std::uint8_t kLoopback4[4] = {127, 0, 0, 1};
    // An IPv6 socket holds an IPv4 address in mapped form: ten zero bytes, two 0xff bytes, then
    // the four IPv4 bytes.
    static constexpr std::uint8_t kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::uint8_t kAny[16] = {};
    // An IPv4 record uses only the first four bytes, so just those are compared.
    if (l.family == AF_INET)
        return std::memcmp(l.address.data(), kLoopback4, 4) == 0 || std::memcmp(l.address.data(), kAny, 4) == 0;
    if (l.family == AF_INET6)
        return std::memcmp(l.address.data(), kAny, 16) == 0 || std::memcmp(l.address.data(), kMapped, 16) == 0 ||
               (ipv6Loopback && std::memcmp(l.address.data(), kLoopback6, 16) == 0);
    return false;
}

std::optional<uid_t> foreignOwner(int port, uid_t me, const std::vector<TcpListener>& listeners, bool ipv6Loopback) {
    for (const auto& l : listeners) {
        if (l.port == port && takesLoopbackConnections(l, ipv6Loopback) && l.owner != me) return l.owner;
    }
    return std::nullopt;
}

// Sends one sock_diag request (a dump, or the lookup of one socket) and hands each socket of the answer to `take`.
// Nothing is handed over when the kernel knows no such socket or cannot be asked.
void askKernel(const inet_diag_req_v2& request, bool dump, const std::function<void(const inet_diag_msg&)>& take) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The netlink length counts the header as well as the request behind it.
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request = request;
    // The port id left at zero addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return;
    }
    // The buffer is read in place as netlink headers, hence the alignment.
    alignas(nlmsghdr) char buffer[16384];
    // A dump can arrive in several datagrams with several messages in each, so reading goes on
    // until a DONE or ERROR message, or a failed receive.
    for (bool more = true; more;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        int n = static_cast<int>(received);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); more && NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                more = false;
            } else if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                take(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
                // The lookup of one socket is answered by that socket alone.
                more = dump;
            }
        }
    }
    ::close(fd);
}

// Asks the kernel for the listening TCP sockets of one address family.
void appendListeners(int family, std::vector<TcpListener>& out) {
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    // The mask has one bit per TCP state, so a state number must be shifted before use.
    request.idiag_states = 1u << TCP_LISTEN;
    askKernel(request, true, [&out](const inet_diag_msg& m) {
        TcpListener l;
        l.family = m.idiag_family;
        // This fills all 16 bytes of the address; an IPv4 address sits in the first four.
        std::memcpy(l.address.data(), m.id.idiag_src, sizeof m.id.idiag_src);
        l.port = ntohs(m.id.idiag_sport);
        l.owner = m.idiag_uid;
        out.push_back(l);
    });
}

// A text address as the kernel's records hold it (network order, 4 or 16 bytes); the family, or 0 when unreadable.
int readAddress(const std::string& text, __be32 (&out)[4]) {
    // Clearing first leaves the last 12 bytes zero when the text is an IPv4 address.
    std::memset(out, 0, sizeof out);
    if (::inet_pton(AF_INET, text.c_str(), out) == 1) return AF_INET;
    if (::inet_pton(AF_INET6, text.c_str(), out) == 1) return AF_INET6;
    return 0;
}

}  // namespace

std::optional<uid_t> foreignListenerOwner(int port, uid_t me, const std::vector<TcpListener>& listeners) {
    return foreignOwner(port, me, listeners, false);
}

std::vector<TcpListener> tcpListeners() {
    std::vector<TcpListener> out;
    appendListeners(AF_INET, out);
    appendListeners(AF_INET6, out);
    return out;
}

std::optional<uid_t> foreignListenerOwner(int port) { return foreignListenerOwner(port, ::getuid(), tcpListeners()); }

std::optional<uid_t> runtimePortHeldBy(const std::string& port) {
    // This check must stay ahead of std::stoi, which throws on text that is no number.
    if (!isUsablePort(port)) return std::nullopt;
    return foreignOwner(std::stoi(port), ::getuid(), tcpListeners(), true);
}

std::optional<uid_t> peerOwner(const std::optional<PeerSocket>& peer, int port, uid_t me,
                               const std::vector<TcpListener>& listeners) {
    if (!peer) return std::nullopt;
    // In any other state the record names the real owner and the listeners are not consulted.
    if (peer->state != TCP_SYN_RECV) return peer->owner;
    if (auto foreign = foreignListenerOwner(port, me, listeners)) return foreign;
    // No foreign listener matched above, so an owner returned from this loop is `me`.
    for (const auto& l : listeners)
        if (l.port == port && takesLoopbackConnections(l)) return l.owner;
    return std::nullopt;
}

std::optional<uid_t> connectionPeerOwner(const std::string& localIP, int localPort, const std::string& remoteIP,
                                         int remotePort) {
    inet_diag_req_v2 request{};
    const int family = readAddress(remoteIP, request.id.idiag_src);
    if (family == 0 || readAddress(localIP, request.id.idiag_dst) != family) return std::nullopt;
    // Without this range check the 16-bit casts below would wrap, turning 65537 into port 1.
    if (localPort <= 0 || localPort > 65535 || remotePort <= 0 || remotePort > 65535) return std::nullopt;
    // The socket asked for is the other end's: its own address and port are our connection's remote ones.
    request.sdiag_family = static_cast<std::uint8_t>(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(static_cast<std::uint16_t>(remotePort));
    request.id.idiag_dport = htons(static_cast<std::uint16_t>(localPort));
    // With no cookie given, the kernel matches on addresses and ports alone.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<PeerSocket> peer;
    askKernel(request, false, [&peer](const inet_diag_msg& m) { peer = PeerSocket{m.idiag_state, m.idiag_uid}; });
    // Only a pending connection needs the listeners, so the two dumps are spared otherwise.
    const bool pending = peer && peer->state == TCP_SYN_RECV;
    return peerOwner(peer, remotePort, ::getuid(), pending ? tcpListeners() : std::vector<TcpListener>{});
}

std::string portHeldMessage(const std::string& port) {
    return "The runtime's port " + port + " is held by another user's program.";
}

}  // namespace jev
