#pragma once
// Unicode text helpers shared by every subsystem. "White space and newlines" means Unicode White_Space;
// "characters" means user-perceived characters (grapheme clusters). Invalid UTF-8 never crashes a helper.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jev {

// Trims Unicode White_Space (which includes the line ends) from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Trims only U+0020 and U+0009 from both ends.
std::string trimSpacesAndTabs(std::string_view text);
// True when nothing is left after trimWhitespaceAndNewlines.
bool isBlank(std::string_view text);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);
std::string toLowerAscii(std::string_view text);
// Lower-cases with the root locale (full Unicode).
std::string toLowerUnicode(std::string_view text);

// User-perceived characters.
std::size_t characterCount(std::string_view text);
std::string prefixCharacters(std::string_view text, std::size_t count);
// The text cut into its user-perceived characters, in order.
std::vector<std::string_view> splitCharacters(std::string_view text);
// Every occurrence of `token` replaced by `value`, left to right; what was put in is not searched again. An empty
// token changes nothing.
void replaceAll(std::string& text, std::string_view token, std::string_view value);
// The pieces between separators, empty ones kept: "a,,b" gives "a", "", "b"; "" gives one empty piece. The pieces
// view `text`.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);
// The text with each ill-formed UTF-8 sequence (its maximal subpart) replaced by U+FFFD.
std::string replacingInvalidUtf8(std::string_view text);

}  // namespace jev
