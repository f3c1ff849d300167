#pragma once
// The outcome of a call to the runtime's API: a value, or the one error the caller shows or logs.
#include <string>
#include <utility>
#include <variant>

namespace jev {

// A failed request. `message` is one sentence fit for logs and pages; `timedOut` is true only when the
// request ran out of time.
struct SetupRequestError {
    std::string message;
    bool timedOut = false;

    const std::string& description() const { return message; }
};

// Either a value or a SetupRequestError, never both.
template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(SetupRequestError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    // Only when !ok().
    const SetupRequestError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, SetupRequestError> state_;
};

}  // namespace jev
