#pragma once
// The compact page's connected-tools view ("where-jev-lives", also reached as "surfaces"): a row per tool with its
// switch and actions, posted from the top document, and the application's answers, each recorded for tests.

namespace jev::runtime {

// The view's script: appended to the compact page's script; it builds its own markup.
const char* connectedToolsViewScript();

}  // namespace jev::runtime
