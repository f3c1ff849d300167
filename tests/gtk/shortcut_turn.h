// Test processes share one X display, and a key can be grabbed by one client only: a test that turns on the
// standard ask shortcut takes its turn through a lock file of that display, held for as long as the object lives,
// so that no other test takes the key from it (or gets its key presses) meanwhile.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace jev::test {

class StandardShortcutTurn {
public:
    StandardShortcutTurn() {
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        for (char& c : display)
            if (c == '/' || c == ':') c = '_';
        const std::string path = "/tmp/jev-tests-ask-shortcut" + display + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~StandardShortcutTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    StandardShortcutTurn(const StandardShortcutTurn&) = delete;
    StandardShortcutTurn& operator=(const StandardShortcutTurn&) = delete;

private:
    int fd_ = -1;
};

}  // namespace jev::test
