/*
 * Builds small scripts that call a function on the page's window object and hands them to the
 * shell to run. Each script tests that the function exists before calling it. Plain answers expect
 * no result, while offers and asks get the script's result back as JSON text, reduced to a yes or
 * no for the caller's callback.
 */
#include "app/page_answer.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/shell_api.h"

namespace jev {

namespace {

std::string argumentList(const std::vector<Json>& arguments) {
    std::string out;
    // The separator goes before each argument but the first, so 1 and 2 give "1, 2".
    for (const auto& argument : arguments) out += (out.empty() ? "" : ", ") + jsonForScript(argument);
    return out;
}

std::string pageFunction(std::string_view function) { return "window." + std::string(function); }

// The page's answer counts only when the script ran and gave exactly true.
std::function<void(bool, const std::string&)> whenTrue(std::function<void(bool)> hear) {
    return [hear = std::move(hear)](bool ok, const std::string& json) {
        // Calling an empty std::function throws, hence the check. The JSON text itself is
        // compared, so a page function that returns 1 counts as false.
        if (hear) hear(ok && json == "true");
    };
}

std::string callScript(std::string_view function, const std::vector<Json>& arguments) {
    const std::string fn = pageFunction(function);
    return fn + " && " + fn + "(" + argumentList(arguments) + ");";
}

std::string offerScript(std::string_view function, const std::vector<Json>& arguments) {
    const std::string fn = pageFunction(function);
    // The comma expression drops the function's return value and yields true: the result says that
    // the call was made, not what it answered.
    return fn + " ? (" + fn + "(" + argumentList(arguments) + "), true) : false";
}

std::string askScript(std::string_view function, const std::vector<Json>& arguments) {
    const std::string fn = pageFunction(function);
    return fn + " ? " + fn + "(" + argumentList(arguments) + ") : false";
}

}  // namespace

void PageAnswer::answer(std::string_view function, const Json& argument) { answerWith(function, {argument}); }

void ShellPageAnswer::answerWith(std::string_view function, const std::vector<Json>& arguments) {
    shell_.evaluateInPage(callScript(function, arguments));
}

void ShellPageAnswer::offer(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> taken) {
    shell_.evaluateInPageForResult(offerScript(function, arguments), whenTrue(std::move(taken)));
}

void ShellPageAnswer::ask(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> yes) {
    shell_.evaluateInPageForResult(askScript(function, arguments), whenTrue(std::move(yes)));
}

}  // namespace jev
