#pragma once
// How a page action answers the page: by calling one of the page's own functions ("window.<function>") in the
// main window, each argument written by jsonForScript. Rows, and the services they reach, answer pages only
// through this; a page that lacks the function hears nothing, and nothing happens while no page is shown.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

using Json = nlohmann::json;
class ShellApi;

class PageAnswer {
public:
    virtual ~PageAnswer() = default;

    // "window.<function> && window.<function>(<argument>);", without waiting for the page.
    void answer(std::string_view function, const Json& argument);
    // The same with the arguments in order, separated by ", " (none: the function is called without any).
    virtual void answerWith(std::string_view function, const std::vector<Json>& arguments) = 0;
    // Calls the function when the page defines it, and tells `taken` whether it did:
    // "window.<function> ? (window.<function>(<arguments>), true) : false". `taken` hears false when the script
    // failed, and nothing at all when no page is shown.
    virtual void offer(std::string_view function, const std::vector<Json>& arguments,
                       std::function<void(bool taken)> taken) = 0;
    // Calls the function when the page defines it, and tells `yes` whether it returned true:
    // "window.<function> ? window.<function>(<arguments>) : false"; otherwise as offer().
    virtual void ask(std::string_view function, const std::vector<Json>& arguments,
                     std::function<void(bool yes)> yes) = 0;
};

// The answers run in the main window's page through the window service.
class ShellPageAnswer final : public PageAnswer {
public:
    explicit ShellPageAnswer(ShellApi& shell) : shell_(shell) {}
    void answerWith(std::string_view function, const std::vector<Json>& arguments) override;
    void offer(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> taken) override;
    void ask(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> yes) override;

private:
    ShellApi& shell_;
};

}  // namespace jev
