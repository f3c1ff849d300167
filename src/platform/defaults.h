#pragma once
// The user-defaults store: the operator's preferences as one JSON object in a file (the application passes
// $XDG_CONFIG_HOME/Jev Domo/defaults.json; tests pass a temporary path). Safe from any thread. Every change is
// written at once, atomically (private temporary file, fsync, rename); observers hear of it on the main thread.
//
// Types are kept apart as JSON keeps them: a Boolean is not a number and a number is not a Boolean, so
// boolValue() of a stored 1 answers none, and number() of a stored true answers none.
//
// A missing file is an empty store. A file that cannot be parsed (or is not a JSON object) is moved aside as
// "defaults.json.corrupt-<UTC timestamp>" and logged, never silently overwritten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev {

using Json = nlohmann::json;

class Defaults {
public:
    using ObserverId = std::uint64_t;  // 0 is never a valid id
    // Receives the key that changed (also when it was removed).
    using Observer = std::function<void(const std::string& key)>;

    explicit Defaults(std::filesystem::path file);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    const std::filesystem::path& file() const;

    bool contains(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;
    // Any JSON number (integers included).
    std::optional<double> number(const std::string& key) const;
    // A JSON integer, or a floating-point number with no fraction that fits.
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // An array whose members are all texts.
    std::optional<std::vector<std::string>> stringList(const std::string& key) const;
    std::optional<Json> value(const std::string& key) const;

    // Stores a value (a null value removes the key). Setting the value a key already holds changes nothing and
    // notifies no one. Answers false when the file could not be written (the value is kept in memory and the
    // failure logged).
    bool set(const std::string& key, const Json& value);
    bool setBool(const std::string& key, bool value);
    bool setNumber(const std::string& key, double value);
    bool setInteger(const std::string& key, std::int64_t value);
    bool setString(const std::string& key, const std::string& value);
    bool setStringList(const std::string& key, const std::vector<std::string>& value);
    bool remove(const std::string& key);

    // Calls `observer` on the main thread after `key` changed ("" for every key). An observer removed before
    // the call is due is not called.
    ObserverId observe(const std::string& key, Observer observer);
    void unobserve(ObserverId id);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace jev
