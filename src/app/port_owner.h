#pragma once
// Who listens on a loopback port, and who holds the other end of a connection, as the kernel reports it (sock_diag
// over netlink). While the runtime is down, a program of another user may hold its port: the API client sends a
// request only once the socket at the other end of its connection is found to be the operator's own, and the
// web view loads, and the bridge obeys, the runtime's pages only while no other user's program listens there.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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

// The user of another user's program that listens where the web view would load a runtime page from: 127.0.0.1
// or localhost (which may be ::1) at `port`, as .env writes it. None when no other user's program listens there,
// or the text is not a port number.
std::optional<uid_t> runtimePortHeldBy(const std::string& port);

// The machine's listening TCP sockets (IPv4 and IPv6); empty when the kernel cannot be asked.
std::vector<TcpListener> tcpListeners();

// The kernel's record of the socket at the other end of a connection.
struct PeerSocket {
    int state = 0;  // TCP_ESTABLISHED, ...; TCP_SYN_RECV while the connection is still being accepted
    uid_t owner = 0;
};

// Who holds the other end of a connection to loopback port `port`: the peer socket's owner; while the kernel
// still holds the connection for a listener (TCP_SYN_RECV, whose record names no owner), the owner of a listener
// that takes it, another user's first. None when the kernel knows no peer, or no listener for a pending one.
std::optional<uid_t> peerOwner(const std::optional<PeerSocket>& peer, int port, uid_t me,
                               const std::vector<TcpListener>& listeners);
// The same for one connection of this process now, named by its two ends as text addresses ("127.0.0.1", "::1")
// and ports: ours (`localIP`, `localPort`) and the other (`remoteIP`, `remotePort`). None also when the addresses
// cannot be read or the kernel cannot be asked.
std::optional<uid_t> connectionPeerOwner(const std::string& localIP, int localPort, const std::string& remoteIP,
                                         int remotePort);

// The sentence for a request not sent, or a page not loaded, because another user's program holds the port.
std::string portHeldMessage(const std::string& port);

}  // namespace jev
