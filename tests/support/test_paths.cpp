/*
 * Returns the absolute paths that reach this one object as the four JEV_TEST_PATH macros.
 */
#include "support/test_paths.h"

namespace jev::test {

const char* testSourceDir() { return JEV_TEST_PATH_SOURCE; }
const char* testBuildDir() { return JEV_TEST_PATH_BUILD; }
const char* testResourcesDir() { return JEV_TEST_PATH_RESOURCES; }
const char* testBinDir() { return JEV_TEST_PATH_BIN; }

}  // namespace jev::test
