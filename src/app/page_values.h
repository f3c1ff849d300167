#pragma once
// How the values of a page's message are read: leniently. A missing or wrongly typed key becomes empty text,
// false, an empty list or no value, so that no message can make an action fail; an action that needs a value
// does nothing without it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace jev::page {

using Json = nlohmann::json;

// Text taken unchanged; empty when absent or not text.
std::string text(const Json& body, const char* key);
// Text, or no value when absent or not text.
std::optional<std::string> optionalText(const Json& body, const char* key);
// Text with white space and newlines trimmed from both ends; empty when absent or not text.
std::string trimmedText(const Json& body, const char* key);
// A JSON boolean; false otherwise.
bool flag(const Json& body, const char* key);
// A JSON boolean, or no value when absent or of another type.
std::optional<bool> optionalFlag(const Json& body, const char* key);
// The strings of a JSON array, in order (members that are not strings are skipped); empty when not an array.
std::vector<std::string> textList(const Json& body, const char* key);
// The same without empty entries.
std::vector<std::string> textListWithoutEmpty(const Json& body, const char* key);
// textListWithoutEmpty as a set.
std::set<std::string> textSet(const Json& body, const char* key);
// A JSON whole number, or text that parses as one; no value otherwise.
std::optional<std::int64_t> wholeNumber(const Json& body, const char* key);
// A JSON array of numbers; no value when absent, not an array, or holding anything else.
std::optional<std::vector<double>> numberList(const Json& value);
// The objects of a JSON array (other members skipped); empty when not an array.
std::vector<Json> objectList(const Json& body, const char* key);

}  // namespace jev::page
