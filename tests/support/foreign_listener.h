#pragma once
// A program of another user on a loopback port: a child process that becomes user "nobody", listens on
// 127.0.0.1 and keeps every byte any connection brings it. Tests ask it afterwards what reached it. It answers
// whatever arrives with a bare 503 and closes, so that a request that should never have been sent fails at once
// instead of waiting out its time limit.
#include <sys/types.h>

#include <optional>
#include <string>

namespace jev::test {

class ForeignListener {
public:
    // Why no such listener can be had here (the tests run as root in CI): not root, or no user "nobody". None
    // when it can.
    static std::optional<std::string> unavailable();

    // Starts the child and waits until it listens on `port` (0: a free one); port() is 0 when it could not.
    explicit ForeignListener(int port = 0);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    uid_t uid() const { return uid_; }

    // Everything that reached the listener since it started: the connections it took and every byte they
    // carried. What the kernel had already handed to the listener's sockets is counted: a request whose
    // completion has run is in here, if it was sent at all.
    struct Seen {
        int connections = 0;
        std::string bytes;
    };
    Seen seen();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    uid_t uid_ = 0;
    int ask_ = -1;     // parent -> child: "tell me"
    int answer_ = -1;  // child -> parent: what it has seen
};

}  // namespace jev::test

// Skips the test, with the reason, where no program of another user can be started.
#define JEV_SKIP_WITHOUT_FOREIGN_LISTENER()                                                    \
    do {                                                                                      \
        if (auto why = ::jev::test::ForeignListener::unavailable()) GTEST_SKIP() << *why;     \
    } while (false)
