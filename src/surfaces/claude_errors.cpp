/*
 * Turns a captured exception into one sentence by rethrowing it and catching by type; the pointer
 * must not be null, since rethrowing a null one is undefined.
 */
#include "surfaces/claude_errors.h"

namespace jev::ClaudeErrors {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SetupRequestError& refusal) {
        return refusal.message;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace jev::ClaudeErrors
