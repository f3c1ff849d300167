#pragma once
// Clicks, types and reads in a live page through script evaluation in its web view, as an operator would act on
// it: a click is the element's own click(), typing sets the value and sends "input" and "change", a tick clicks a
// box that is not ticked yet. Every wait polls a condition in the page up to a time limit; none sleeps blindly.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "support/progress_wait.h"

namespace jev {
class WebView;
}

namespace jev::test {

class PageDriver {
public:
    // `view` answers the web view to act on now (the shell may make it only when its window is first shown).
    explicit PageDriver(std::function<WebView*()> view) : view_(std::move(view)) {}

    // The value of a script expression as JSON (null when the page is not there or the script failed).
    nlohmann::json read(const std::string& expression);
    // The expression's value as text ("" for null or undefined).
    std::string text(const std::string& expression);
    // Waits until the expression is truthy in the page.
    bool waitFor(const std::string& expression, std::chrono::milliseconds limit = jev::test::kNoProgressLimit);
    // Waits until the first `h1` of the set-up card reads `heading`.
    bool waitForHeading(const std::string& heading, std::chrono::milliseconds limit = jev::test::kNoProgressLimit);
    std::string heading();

    // Each answers false when the element is not in the page.
    bool click(const std::string& selector);
    bool type(const std::string& selector, const std::string& value);
    bool tick(const std::string& selector, bool on = true);
    bool choose(const std::string& selector, const std::string& value);  // a select's option

    // The script that finds one element by CSS selector, for expressions of the caller's own.
    static std::string element(const std::string& selector);

private:
    bool act(const std::string& selector, const std::string& body);
    std::function<WebView*()> view_;
};

}  // namespace jev::test
