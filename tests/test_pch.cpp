// The one source of the suites' precompiled header target (tests/CMakeLists.txt): the header is built for it and
// reused by every suite.
