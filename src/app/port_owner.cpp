#include "app/port_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace jev {
namespace {

bool takesLoopbackConnections(const TcpListener& l) {
    static constexpr std::uint8_t kLoopback4[4] = {127, 0, 0, 1};
    static constexpr std::uint8_t kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    static constexpr std::uint8_t kAny[16] = {};
    if (l.family == AF_INET)
        return std::memcmp(l.address.data(), kLoopback4, 4) == 0 || std::memcmp(l.address.data(), kAny, 4) == 0;
    if (l.family == AF_INET6)
        return std::memcmp(l.address.data(), kAny, 16) == 0 || std::memcmp(l.address.data(), kMapped, 16) == 0;
    return false;
}

// Asks the kernel for the listening TCP sockets of one address family.
void appendListeners(int family, std::vector<TcpListener>& out) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return;
    }
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        int n = static_cast<int>(received);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                ::close(fd);
                return;
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            TcpListener l;
            l.family = m->idiag_family;
            std::memcpy(l.address.data(), m->id.idiag_src, sizeof m->id.idiag_src);
            l.port = ntohs(m->id.idiag_sport);
            l.owner = m->idiag_uid;
            out.push_back(l);
        }
    }
    ::close(fd);
}

}  // namespace

std::optional<uid_t> foreignListenerOwner(int port, uid_t me, const std::vector<TcpListener>& listeners) {
    for (const auto& l : listeners) {
        if (l.port == port && takesLoopbackConnections(l) && l.owner != me) return l.owner;
    }
    return std::nullopt;
}

std::vector<TcpListener> tcpListeners() {
    std::vector<TcpListener> out;
    appendListeners(AF_INET, out);
    appendListeners(AF_INET6, out);
    return out;
}

std::optional<uid_t> foreignListenerOwner(int port) { return foreignListenerOwner(port, ::getuid(), tcpListeners()); }

}  // namespace jev
