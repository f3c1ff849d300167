#pragma once
// Logging, time stamps and the pid file of the runtime server.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jev::runtime {

// One line on stderr, prefixed "[runtime] ", with the text passed through escapeForLog (request paths and other
// outside text may carry terminal escapes or line breaks). Never pass a secret.
void logLine(std::string_view text);

// The text with every byte that could act on a terminal or split a log line written as an escape: control
// characters (C0, DEL and the C1 range U+0080-U+009F) as \n, \r, \t or \xNN, bytes that are not UTF-8 as
// \xNN, and the backslash itself as \\ (so that an escape in the input cannot pass for one of ours). Invisible
// format characters (Unicode category Cf: the bidirectional overrides and isolates that make a line read in
// another order than it was written, zero-width spaces and joiners, the byte order mark, tag characters) and
// the line and paragraph separators U+2028 and U+2029 are written as \uXXXX (\UXXXXXXXX above U+FFFF).
std::string escapeForLog(std::string_view text);
// True for a character of Unicode category Cf (format characters).
bool isFormatCharacter(char32_t c);

// True when the bytes are UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUtf8(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text` (not empty), by the same rules; 0 when there is
// none.
std::size_t utf8SequenceLength(std::string_view text);

// The value of a hex digit (either case), or -1 for any other character.
int hexDigitValue(char c);

// UTC, second precision, "2024-05-01T09:51:00Z".
std::string isoTime(std::int64_t epochSeconds);
std::string isoNow();
std::int64_t epochNow();
// Parses what isoTime writes; none for anything else.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// A whole regular file of at most `maxBytes`. The file is opened without waiting (a fifo or a device opens at
// once and is then refused) and must be a regular file once open (a link to one is followed unless
// `followLinks` is false). On failure `text` is none and `error` says why in a few words ("it is not a regular
// file", "it is larger than 1 MiB", or the system's reason); `openErrno` is set when the open failed (ENOENT:
// there is nothing at the path).
struct FileText {
    std::optional<std::string> text;
    std::string error;
    int openErrno = 0;
};
FileText readRegularFile(const std::filesystem::path& file, std::size_t maxBytes, bool followLinks = true);
// "64 KiB", "1 MiB", "256 MiB", "1 GiB": a size in the largest binary unit that divides it, else in bytes.
std::string sizeWords(std::size_t bytes);
// Writes every byte to the descriptor, going on after an interrupted write; false (errno says why) on a failure.
bool writeAll(int fd, std::string_view bytes);

// Writes this process's id and a newline to `file` through a temporary file beside it (0600, no link followed)
// and a rename, so a reader never sees half a number. False when it could not.
bool writePidFile(const std::filesystem::path& file);

}  // namespace jev::runtime
