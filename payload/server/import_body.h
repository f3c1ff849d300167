#pragma once
// Reading a JSON object body whose one text member is large (a transcript of tens of megabytes) without running
// the JSON library's tokenizer over that text: the object is scanned for its top-level members, the named text is
// decoded by a strict decoder of its own that copies runs of plain bytes whole, and only the other members (a few
// hundred bytes) are parsed by the JSON library. The result is always the one the JSON library's own reading of
// the whole body gives; a body the scan does not understand is read by the library whole.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jev::runtime {

struct TextMemberBody {
    // What nlohmann::json::parse(body, nullptr, false) gives (discarded when the body is not JSON), except that
    // when it is an object whose member `name` is a text, that member is taken out into `text`.
    nlohmann::json rest;
    std::optional<std::string> text;
};

// Decodes the JSON string whose text begins at `p` (just past its opening quote) into `out`, which has room for
// end - p bytes (a decoded string is never longer than its text), by the JSON library's rules: no raw byte below
// 0x20, only the escapes \" \\ \/ \b \f \n \r \t \uXXXX, a \u surrogate only as a high-low pair, UTF-8 as RFC 3629
// has it. Returns the position past the closing quote and sets `written` to the end of what was written, or nullptr
// when the string is not valid or does not end before `end`.
const char* decodeJsonString(const char* p, const char* end, char* out, char*& written);

// The body read as described above.
TextMemberBody readTextMemberBody(std::string_view body, std::string_view name);

// The fast reading alone: none when the body is not an object of the plain shape it reads (a member of that name
// twice, a byte order mark, anything malformed), in which case readTextMemberBody asks the JSON library.
std::optional<TextMemberBody> scanTextMemberBody(std::string_view body, std::string_view name);

}  // namespace jev::runtime
