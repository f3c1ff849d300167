/*
 * Reads typed values out of a page's JSON message, with a fallback where a key is missing or has
 * another type. The keyed readers share one lookup and check the type before taking the value,
 * because nlohmann's get throws on a mismatch. The plain readers build on the optional ones.
 */
#include "app/page_values.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "app/text.h"

namespace jev::page {

namespace {
// The pointer refers into `body`, so it must not outlive it. A key holding JSON null gives a
// non-null pointer, which the callers' type checks then turn away.
const Json* member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}
}  // namespace

std::string text(const Json& body, const char* key) { return optionalText(body, key).value_or(std::string()); }

std::optional<std::string> optionalText(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string trimmedText(const Json& body, const char* key) { return trimWhitespaceAndNewlines(text(body, key)); }

bool flag(const Json& body, const char* key) { return optionalFlag(body, key).value_or(false); }

std::optional<bool> optionalFlag(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::vector<std::string> textList(const Json& body, const char* key) {
    std::vector<std::string> out;
    const Json* v = member(body, key);
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::vector<std::string> textListWithoutEmpty(const Json& body, const char* key) {
    std::vector<std::string> out;
    for (auto& s : textList(body, key))
        if (!s.empty()) out.push_back(std::move(s));
    return out;
}

std::set<std::string> textSet(const Json& body, const char* key) {
    // Both iterators must come from the same vector, hence the named list.
    auto list = textListWithoutEmpty(body, key);
    return {list.begin(), list.end()};
}

std::optional<std::int64_t> wholeNumber(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        const auto whole = static_cast<std::int64_t>(d);
        // The round trip shows up a fraction: 3.0 gives 3, but 3.5 becomes 3, which differs, so
        // there is no value.
        if (static_cast<double>(whole) == d) return whole;
        return std::nullopt;
    }
    if (v->is_string()) {
        const std::string s = v->get<std::string>();
        std::int64_t n = 0;
        const char* begin = s.data();
        // from_chars accepts a minus sign but no plus, so a leading plus is stepped over: "+7"
        // reads as 7.
        if (!s.empty() && s[0] == '+') ++begin;
        auto [end, ec] = std::from_chars(begin, s.data() + s.size(), n);
        // The whole text must be used up: "12a" stops early and gives no value, as does a number
        // too large for 64 bits, which sets ec.
        if (ec == std::errc() && end == s.data() + s.size() && begin != end) return n;
    }
    return std::nullopt;
}

std::optional<std::vector<double>> numberList(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<double> out;
    for (const auto& item : value) {
        // One wrong entry rejects the whole list, where textList would skip it. An empty array
        // still gives an empty list.
        if (!item.is_number()) return std::nullopt;
        out.push_back(item.get<double>());
    }
    return out;
}

std::vector<Json> objectList(const Json& body, const char* key) {
    std::vector<Json> out;
    const Json* v = member(body, key);
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v)
        if (item.is_object()) out.push_back(item);
    return out;
}

}  // namespace jev::page
