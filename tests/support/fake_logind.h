#pragma once
// A private D-Bus message bus (its own dbus-daemon, killed at the end) and a fake logind on it: it owns
// org.freedesktop.login1, answers Manager.Inhibit with the write end of a pipe (so the test sees the lock end
// when every copy of that end is closed) and emits PrepareForSleep / PrepareForShutdown. Main thread only:
// its method calls are served while the test pumps the main loop.
#include <gio/gio.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace jev::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    TempDir dir_{"jevbus"};
    pid_t pid_ = -1;
    std::string address_;
};

class FakeLogind {
public:
    struct Inhibit {
        std::string what, who, why, mode;
    };

    explicit FakeLogind(const std::string& busAddress);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Every Inhibit call so far, in order.
    std::vector<Inhibit> calls() const;
    // Whether the lock handed out for call `index` has ended (every copy of its descriptor closed).
    bool released(std::size_t index) const;
    // Number of locks handed out and not yet ended.
    std::size_t heldCount() const;

    // The next Inhibit calls are refused with org.freedesktop.DBus.Error.AccessDenied.
    void refuse(bool refusing);
    // The next Inhibit calls wait for answerWaiting() before they answer.
    void holdAnswers(bool holding);
    void answerWaiting();
    std::size_t waitingCount() const;

    // Broadcasts the signal with its one Boolean argument, as the owner of org.freedesktop.login1.
    void emit(const char* signal, bool value);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A connection to the bus that owns no well-known name and emits the same signals (an impostor).
void emitAsStranger(const std::string& busAddress, const char* signal, bool value);

}  // namespace jev::test
