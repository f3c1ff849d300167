#pragma once
// Where the tests find the checkout, the build folder, the built resources and the built programs. One object
// answers them (test_paths.cpp, the only one compiled with those absolute paths), so that no other test object
// carries a path of this clone on its command line: a clone in another folder then reuses the compiler cache for
// every test object.
namespace jev::test {

const char* testSourceDir();
const char* testBuildDir();
const char* testResourcesDir();
const char* testBinDir();

}  // namespace jev::test

#define JEV_TEST_SOURCE_DIR (::jev::test::testSourceDir())
#define JEV_TEST_BUILD_DIR (::jev::test::testBuildDir())
#define JEV_TEST_RESOURCES_DIR (::jev::test::testResourcesDir())
#define JEV_TEST_BIN_DIR (::jev::test::testBinDir())
