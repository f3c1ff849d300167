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
    // The hosted-key web service is asked on its own when the model step is drawn: tests that do not point it
    // at a stand-in of their own get a closed loopback port, never the product's address.
    ::setenv("JEV_KEY_SITE_URL", "http://127.0.0.1:9", 0);
    // A peer that goes away while a test writes to it must fail the write, not end the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    jev::markMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
