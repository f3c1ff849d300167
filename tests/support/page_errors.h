#pragma once
// What a test needs to hold a page of the runtime's web UI to its own script: a script, installed before any other
// runs, that records what the page's scripts throw, reject unhandled or log as errors into window.__jevErrors, and
// the condition of a view that has settled.
#include <string>

namespace jev::test {

inline constexpr const char* kPageErrorCatcher = R"JS(
window.__jevErrors = [];
window.addEventListener('error', function (e) { window.__jevErrors.push(String(e.message) + ' at ' + e.filename + ':' + e.lineno); });
window.addEventListener('unhandledrejection', function (e) { window.__jevErrors.push('unhandled: ' + String(e.reason)); });
(function () {
  var original = console.error;
  console.error = function () { window.__jevErrors.push(Array.prototype.join.call(arguments, ' ')); original.apply(console, arguments); };
})();
)JS";

// The errors recorded so far, as a JSON array (["no catcher"] when the catcher was not in the page).
inline constexpr const char* kPageErrors = "JSON.stringify(window.__jevErrors || ['no catcher'])";

// The page shows `view` and nothing visible on it is still loading.
inline std::string viewSettled(const std::string& view) {
    return "document.body && document.body.dataset.view === '" + view +
           "' && !Array.prototype.some.call(document.querySelectorAll('[aria-busy=\"true\"], [data-state=\"loading\"]'),"
           " function (e) { return e.offsetParent !== null; })";
}

}  // namespace jev::test
