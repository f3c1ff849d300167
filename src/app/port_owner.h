#pragma once
// Who listens on a loopback port, as the kernel reports it (sock_diag over netlink). The API client asks before it
// sends a key or a password: while the runtime is down, a program of another user may hold its port.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace jev {

// One listening TCP socket: its address family (AF_INET or AF_INET6), bound address (4 or 16 bytes used), port
// and owner.
struct TcpListener {
    int family = 0;
    std::array<std::uint8_t, 16> address{};
    int port = 0;
    uid_t owner = 0;
};

// The owner of a listener that would take a connection to 127.0.0.1:`port` (bound to 127.0.0.1 or to every
// address, over IPv4 or IPv6) and that is not `me`; none when every such listener is `me`'s, or none listens.
std::optional<uid_t> foreignListenerOwner(int port, uid_t me, const std::vector<TcpListener>& listeners);
// The same for this machine's listeners now and this process's user.
std::optional<uid_t> foreignListenerOwner(int port);

// The machine's listening TCP sockets (IPv4 and IPv6); empty when the kernel cannot be asked.
std::vector<TcpListener> tcpListeners();

}  // namespace jev
