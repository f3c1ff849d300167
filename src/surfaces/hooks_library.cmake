# Tools' session hooks and their scripts, Claude Code's telepathy settings, and opening a tool in a terminal.
add_library(jev_surfaces_hooks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shell_quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telepathy_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_launch.cpp)
target_link_libraries(jev_surfaces_hooks PUBLIC jev_fileguard jev_app jev_platform)
