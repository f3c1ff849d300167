/*
 * Drives a web page by building small scripts and running them in its web view while the main loop
 * is pumped. Everything goes through read(), which turns the asynchronous evaluation into a plain
 * JSON value. The waits repeat such reads until a condition holds, and the actions wrap a piece of
 * script around one element through act().
 */
#include "support/page_driver.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "support/progress_wait.h"

using Json = nlohmann::json;

namespace jev::test {

// Dumping the selector as JSON gives a quoted and escaped script string, so quotes inside it, as
// in a[href="x"], do not end the literal early.
std::string PageDriver::element(const std::string& selector) {
    return "document.querySelector(" + Json(selector).dump() + ")";
}

// Asks the view's getter anew on each call. The callback arrives through the main loop, so this
// must run where that loop can be pumped.
Json PageDriver::read(const std::string& expression) {
    WebView* view = view_();
    if (!view) return nullptr;
    std::optional<ScriptResult> result;
    // The value travels as a JSON text, so that any value (also undefined) comes back whole.
    view->evaluate("(function () { try { var v = (" + expression +
                       "); return JSON.stringify(v === undefined ? null : v); } catch (e) { return 'null'; } })()",
                   [&](const ScriptResult& r) { result = r; });
    if (!pumpMainUntil([&] { return result.has_value(); }, jev::test::kNoProgressLimit) || !result->ok) return nullptr;
    // Two layers are undone: the script returns the text 5 for the number 5, the view reports it
    // as "5" in quotes, the first parse gives the string and the second the number.
    const Json outer = Json::parse(result->json, nullptr, false);
    if (!outer.is_string()) return nullptr;
    return Json::parse(outer.get<std::string>(), nullptr, false);
}

// Strings come back without quotes, other values as their JSON text, such as 3 or true.
std::string PageDriver::text(const std::string& expression) {
    const Json v = read(expression);
    if (v.is_string()) return v.get<std::string>();
    return v.is_null() || v.is_discarded() ? "" : v.dump();
}

bool PageDriver::waitFor(const std::string& expression, std::chrono::milliseconds limit) {
    // The double negation turns any value into a boolean. A missing page or a throwing expression
    // reads as null, which is not true, so the wait goes on.
    return pumpMainUntil([&] { return read("!!(" + expression + ")") == true; }, limit);
}

// The empty object stands in for a missing heading; its textContent is undefined, which ends up as
// "".
std::string PageDriver::heading() { return text("(document.querySelector('#card h1') || {}).textContent"); }

bool PageDriver::waitForHeading(const std::string& title, std::chrono::milliseconds limit) {
    return pumpMainUntil([&] { return heading() == title; }, limit);
}

// Runs `body` with the element as `e`. A body that throws also gives false, because read() then
// answers null.
bool PageDriver::act(const std::string& selector, const std::string& body) {
    return read("(function (e) { if (!e) return false; " + body + " return true; })(" + element(selector) + ")") == true;
}

bool PageDriver::click(const std::string& selector) { return act(selector, "e.scrollIntoView({block: 'center'}); e.click();"); }

// Setting a value from script sends no events by itself, so both are dispatched; they bubble, so
// listeners on enclosing elements hear them too.
bool PageDriver::type(const std::string& selector, const std::string& value) {
    return act(selector, "e.focus(); e.value = " + Json(value).dump() +
                             "; e.dispatchEvent(new Event('input', {bubbles: true}));"
                             " e.dispatchEvent(new Event('change', {bubbles: true}));");
}

// Clicks only when the state differs, so the page's own handlers run on a change; a box already as
// wanted answers true untouched.
bool PageDriver::tick(const std::string& selector, bool on) {
    return act(selector, std::string("if (e.checked !== ") + (on ? "true" : "false") + ") e.click();");
}

// True means that the element was found, not that the select has an option with this value.
bool PageDriver::choose(const std::string& selector, const std::string& value) {
    return act(selector, "e.value = " + Json(value).dump() + "; e.dispatchEvent(new Event('change', {bubbles: true}));");
}

}  // namespace jev::test
