#pragma once
// The two shapes a refusal reaches the Claude writers in: the hook and guidance steps throw a plain
// SetupRequestError, the file writers an exception. The Claude writers pass every refusal on as an exception
// (SetupRequestFailure keeps the sentence), so their callers catch one family, and describe any of them alike.
#include <exception>
#include <string>

#include "app/result.h"
#include "surfaces/tool_config_files.h"

namespace jev::ClaudeErrors {

// Runs `step`; a SetupRequestError it throws goes on as a SetupRequestFailure with the same sentence.
template <typename Step>
auto asFailure(Step&& step) {
    try {
        return step();
    } catch (const SetupRequestError& refusal) {
        throw SetupRequestFailure(refusal.message);
    }
}

// The sentence of a refusal or the description of any other error.
std::string describe(const std::exception_ptr& error);

}  // namespace jev::ClaudeErrors
