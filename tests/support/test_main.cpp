// The one main() of every test binary: marks the main thread (onMain work runs there) and pins the locale, so
// that results that depend on it are the same on every machine.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>

#include "platform/main_loop.h"

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    // A peer that goes away while a test writes to it must fail the write, not end the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    jev::markMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
