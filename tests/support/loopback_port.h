#pragma once
// A loopback port for tests that need one nothing listens on: taken from the kernel and let go at once, so it
// was free a moment ago (a refused connection there, or a port a server may take).

namespace jev::test {

int unusedLoopbackPort();

}  // namespace jev::test
