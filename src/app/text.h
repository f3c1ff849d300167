#pragma once
// Text helpers shared by every subsystem. "White space and newlines" means Unicode White_Space; "characters"
// means user-perceived characters (grapheme clusters). Invalid UTF-8 never crashes a helper.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/regular_file.h"

namespace jev {

using Json = nlohmann::json;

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

// "&" -> "&amp;" first, then "<", ">" and the double quote.
std::string escapeHTML(std::string_view text);

// A port as written in a setting: 1 to 5 digits naming 1 to 65535.
bool isUsablePort(std::string_view text);
// Serialises a JSON value so that it can stand inside a <script> element or a JavaScript call: "<", ">",
// "&", U+2028 and U+2029 are written as \u escapes.
std::string jsonForScript(const Json& value);
// Pretty-printed JSON with sorted keys (nlohmann keeps keys sorted), as the application's files are written.
std::string prettyJson(const Json& value);

// ISO 8601 in UTC with a "Z": "2026-12-16T03:02:39Z".
std::string iso8601(std::chrono::system_clock::time_point when);
std::string iso8601Now();
// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; none when it is not such a text.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

// A random (version 4) UUID; upper-case like the platform's default, or lower-case.
std::string uuidV4();
std::string uuidV4Lower();

// Writes bytes to a temporary file created 0600 with O_CREAT|O_EXCL beside `path`, fsyncs it, renames it
// over `path` and fsyncs the folder. The file is never readable by others, not even for a moment.
// On failure answers false and, when `error` is given, the platform's description.
bool writeFileAtomicPrivate(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);
// The same, keeping the given mode for the final file (for files that are not secret).
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                     std::string* error = nullptr);
// Reads a whole regular file (openRegularFile: never waits on a fifo or a device, follows links); none when it
// cannot be read, is not a regular file, or holds more than `maxBytes`. `error` (optional) receives the reason,
// and `missing` whether the file simply does not exist.
std::optional<std::string> readFile(const std::filesystem::path& path, std::string* error = nullptr,
                                    bool* missing = nullptr, std::uint64_t maxBytes = kFileReadLimit);

// Replaces secrets in output captured from other programs before it is logged or shown: bearer tokens,
// values of keys named like *KEY*, *TOKEN*, *SECRET*, *PASSWORD*, and similar.
std::string redactSecrets(std::string_view text);

// Percent-encodes everything outside the RFC 3986 unreserved set.
std::string percentEncode(std::string_view text);

}  // namespace jev
