/*
 * Forks a child that runs as another user, takes connections on a loopback port and reports on
 * demand what came in. The constructor opens three pipes before the fork: `ready` carries the
 * bound port back once, `ask` carries one byte per question, and `answer` carries the reply. The
 * child spends its life in one poll loop over the listener, the `ask` pipe and its open
 * connections. A question makes it first work off what is pending, then send the connection count,
 * the byte count and the bytes, which seen() reads in that same order. The destructor kills the
 * child and reaps it.
 */
#include "support/foreign_listener.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace jev::test {
namespace {

// The child runs after fork() in a process with threads: it keeps to system calls and static storage.
constexpr int kMaxConnections = 64;
// Upper limit of what is remembered, 1 MiB over all connections together; keep() drops what comes
// after it.
constexpr std::size_t kKeptBytes = 1 << 20;
char gSeenBytes[kKeptBytes];

constexpr char kRefusal[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Only the first `open` entries of `connections` hold descriptors; the rest are uninitialised.
// `taken` and `kept` go through the pipe as raw memory, so their types must match the ones seen()
// reads into.
struct ChildState {
    int listener = -1;
    int ask = -1;
    int answer = -1;
    int connections[kMaxConnections];
    int open = 0;
    std::int32_t taken = 0;
    std::uint32_t kept = 0;
};

// Appends as much as still fits, so `kept` never passes the buffer's size and `room` cannot wrap.
// With 1,048,000 bytes kept and 1,000 arriving, room is 576 and the last 424 are dropped.
void keep(ChildState& s, const char* data, std::size_t n) {
    const std::size_t room = kKeptBytes - s.kept;
    if (n > room) n = room;
    std::memcpy(gSeenBytes + s.kept, data, n);
    s.kept += static_cast<std::uint32_t>(n);
}

// A pipe may take fewer bytes than offered, so this goes on from where the last write ended and
// retries after a signal.
bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// End of file before `n` bytes counts as failure: that is how the parent notices a child that
// exited early. Zero bytes succeed without a read.
bool readAll(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Fills the gap with the last entry, so the order is not kept: dropping index 0 of three moves
// index 2 to 0 and leaves two.
void dropConnection(ChildState& s, int index) {
    ::close(s.connections[index]);
    s.connections[index] = s.connections[--s.open];
}

// Handles whatever is ready within `timeoutMs`; false when nothing was.
bool serveOnce(ChildState& s, int timeoutMs, bool& asked) {
    // Slots 0 and 1 are fixed, so connection k sits in slot k + 2; the loop below relies on that
    // offset.
    pollfd fds[2 + kMaxConnections];
    fds[0] = {s.listener, POLLIN, 0};
    fds[1] = {s.ask, POLLIN, 0};
    for (int i = 0; i < s.open; ++i) fds[2 + i] = {s.connections[i], POLLIN, 0};
    const int count = 2 + s.open;
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    // A poll broken off by a signal lands here too; the waiting loop in runChild() then simply
    // polls again.
    if (ready <= 0) return false;
    // Connections first (from the end, so that dropping one leaves the others' places alone).
    for (int i = count - 1; i >= 2; --i) {
        // Any event counts, not just POLLIN, so a connection that the peer closed or reset is
        // read, found empty and dropped.
        if (!fds[i].revents) continue;
        char buffer[65536];
        const ssize_t n = ::read(s.connections[i - 2], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            keep(s, buffer, static_cast<std::size_t>(n));
            (void)!::write(s.connections[i - 2], kRefusal, sizeof kRefusal - 1);
        }
        dropConnection(s, i - 2);
    }
    if (fds[0].revents & POLLIN) {
        // One connection is accepted per call and read in a later one, since it has no slot in
        // this round's `fds`.
        const int c = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            // Counted before the table is checked, so a connection closed for lack of a place is
            // still reported.
            ++s.taken;
            if (s.open < kMaxConnections)
                s.connections[s.open++] = c;
            else
                ::close(c);
        }
    }
    // When the parent's end of the pipe closes, poll reports a hang-up and the read gives 0, which
    // ends the child.
    if (fds[1].revents) {
        char c = 0;
        if (::read(s.ask, &c, 1) != 1) ::_exit(0);  // the test is gone
        asked = true;
    }
    return true;
}

// Never returns, so the child cannot run on into the test's own code. Closing the inherited
// descriptors also closes its copy of the write end of `ask`; with that left open, the child would
// never see end of file there.
[[noreturn]] void runChild(int wanted, uid_t uid, gid_t gid, int ready, int ask, int answer) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing of the test process stays open here but the three pipes.
    for (int fd = 3; fd < 4096; ++fd)
        if (fd != ready && fd != ask && fd != answer) ::close(fd);
    // The user goes last: once root is given up, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ChildState s;
    s.ask = ask;
    s.answer = answer;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(wanted));
    socklen_t length = sizeof address;
    // A port just given up by another server may still have connections winding down on it.
    const int reuse = 1;
    ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 16) != 0 || ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ::_exit(3);
    // getsockname() has replaced the wanted port with the bound one, which matters when 0 was
    // asked for.
    const int port = ntohs(address.sin_port);
    if (!writeAll(ready, &port, sizeof port)) ::_exit(4);
    ::close(ready);
    for (;;) {
        bool asked = false;
        serveOnce(s, -1, asked);
        if (!asked) continue;
        // Everything the kernel already holds for the listener is taken in before the answer.
        bool more = false;
        // A timeout of 0 makes each call return at once; the loop ends when a round finds nothing
        // ready, so accepted connections get their read as well.
        while (serveOnce(s, 0, more)) {
        }
        if (!writeAll(answer, &s.taken, sizeof s.taken) || !writeAll(answer, &s.kept, sizeof s.kept) ||
            !writeAll(answer, gSeenBytes, s.kept))
            ::_exit(0);
    }
}

}  // namespace

std::optional<std::string> ForeignListener::unavailable() {
    if (::getuid() != 0) return "a program of another user can only be started as root";
    if (!::getpwnam("nobody")) return "this machine has no user \"nobody\"";
    return std::nullopt;
}

ForeignListener::ForeignListener(int port) {
    // Without root or the user, the object stays empty: port() is 0, and the destructor has
    // nothing to close or kill.
    const passwd* nobody = unavailable() ? nullptr : ::getpwnam("nobody");
    if (!nobody) return;
    uid_ = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int ready[2], ask[2], answer[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) runChild(port, uid_, gid, ready[1], ask[0], answer[1]);
    ::close(ready[1]);
    ::close(ask[0]);
    ::close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
    // The parent has closed its own copy of the write end, so a child that exits before reporting
    // a port gives end of file here instead of a wait without end.
    if (pid_ < 0 || !readAll(ready[0], &port_, sizeof port_)) port_ = 0;
    ::close(ready[0]);
}

ForeignListener::~ForeignListener() {
    if (ask_ >= 0) ::close(ask_);
    if (answer_ >= 0) ::close(answer_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

ForeignListener::Seen ForeignListener::seen() {
    Seen seen;
    std::int32_t taken = 0;
    std::uint32_t kept = 0;
    // Also taken when no child was started, as `ask_` is then -1 and the write fails. A count of
    // -1 sets this apart from a listener that saw nothing.
    if (!writeAll(ask_, "?", 1) || !readAll(answer_, &taken, sizeof taken) || !readAll(answer_, &kept, sizeof kept)) {
        seen.connections = -1;
        seen.bytes = "(the listener did not answer)";
        return seen;
    }
    seen.connections = taken;
    seen.bytes.resize(kept);
    if (!readAll(answer_, seen.bytes.data(), kept)) seen.bytes = "(the listener's answer broke off)";
    return seen;
}

}  // namespace jev::test
