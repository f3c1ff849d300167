# The tests of the hooks, telepathy and command-line launch library (test names begin "surfaces.").
add_executable(tests_surfaces_hooks
  ${CMAKE_CURRENT_LIST_DIR}/hooks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telepathy_host_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_launch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hook_scripts_test.cpp)
target_link_libraries(tests_surfaces_hooks PRIVATE jev_test_support jev_surfaces_hooks SQLite::SQLite3 GTest::gtest GTest::gmock)
set_target_properties(tests_surfaces_hooks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(tests_surfaces_hooks TEST_PREFIX "surfaces." DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "JEV_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
# The scripts come from the bundle tree.
add_dependencies(tests_surfaces_hooks jev_bundle)
