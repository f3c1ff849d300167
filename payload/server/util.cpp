/*
 * Gives the server its common helpers: escaped logging, UTF-8 checks, UTC times, bounded file
 * reads and complete writes. utf8SequenceLength carries the text half: isUtf8 and escapeForLog
 * both step through their input by the length it returns, and decodeUtf8 relies on it having
 * accepted the bytes first. The file helpers report a failed system call in their result instead
 * of throwing. The one changing object kept between calls is the mutex in logLine.
 */
#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

namespace jev::runtime {

namespace {

// Taking an unsigned char keeps both halves within 0 to 15, so the digit lookups stay in range:
// 0x1B gives \x1b.
void appendHexEscape(std::string& out, unsigned char c) {
    static const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

// "\u202e", or "\U000e0001" above U+FFFF.
void appendCodePointEscape(std::string& out, char32_t c) {
    char buf[16];
    // The longest result is ten characters and a terminating zero, which fits the buffer.
    std::snprintf(buf, sizeof buf, c > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(c));
    out += buf;
}

// The code point of a well-formed UTF-8 sequence of `n` bytes.
char32_t decodeUtf8(std::string_view s, std::size_t n) {
    // The step through unsigned char matters where char is signed: 0xE2 would otherwise widen to a
    // huge value.
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (n) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // The bytes E2 80 AE give 0x2000 | 0 | 0x2E, which is U+202E.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
    }
}

// Unicode's format characters (category Cf, as of Unicode 15.1), as ranges.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

// Reads the first byte unchecked, hence the need for text that is not empty; tail checks the size
// before each later byte, so a sequence cut short gives 0.
std::size_t utf8SequenceLength(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto tail = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < s.size() && byte(i) >= lo && byte(i) <= hi;
    };
    const unsigned c = byte(0);
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    // After E0, a second byte below A0 would encode something under U+0800, which belongs in two
    // bytes.
    if (c == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1) && tail(2) ? 3 : 0;
    // ED followed by A0 or more would be a surrogate, U+D800 to U+DFFF.
    if (c == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    // The limits on the second byte after F0 and F4 keep the value between U+10000 and U+10FFFF.
    if (c == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (c == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

bool isFormatCharacter(char32_t c) {
    // The search needs the table sorted and its ranges apart. For U+200D it stops at the range
    // starting at 202A, and the one before, 200B to 200F, holds the character. Anything below 00AD
    // stops at the first range, which has none before it.
    auto after = std::upper_bound(std::begin(kFormatCharacters), std::end(kFormatCharacters), c,
                                  [](char32_t v, const auto& range) { return v < range.first; });
    return after != std::begin(kFormatCharacters) && c <= std::prev(after)->second;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUtf8(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            // Copying allows any alignment; a set top bit in one of the eight bytes means the
            // block is not all ASCII.
            std::memcpy(&word, text.data() + i, 8);
            if (word & kHighBits) break;
            i += 8;
        }
        if (i == text.size()) break;
        // Also takes single ASCII bytes, when a block is mixed or fewer than eight bytes remain.
        std::size_t n = utf8SequenceLength(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string escapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = utf8SequenceLength(text.substr(i));
        // Only the one bad byte is escaped, so a valid character right after it is still read
        // whole.
        if (n == 0) {
            appendHexEscape(out, c);
            ++i;
            continue;
        }
        if (n == 1) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) appendHexEscape(out, c);
            else out += static_cast<char>(c);
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080-U+009F, the C1 controls (CSI among them): their bytes, escaped.
            appendHexEscape(out, c);
            // Both bytes are escaped, so U+0085 appears as \xc2\x85.
            appendHexEscape(out, static_cast<unsigned char>(text[i + 1]));
        } else if (const char32_t cp = decodeUtf8(text.substr(i), n);
                   isFormatCharacter(cp) || cp == 0x2028 || cp == 0x2029) {
            appendCodePointEscape(out, cp);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

void logLine(std::string_view text) {
    static std::mutex mutex;
    std::string line = "[runtime] ";
    // Escaping comes before the closing newline is added, so that newline stays real, and before
    // the lock, which then covers just the write and keeps lines from different threads apart.
    line += escapeForLog(text);
    std::lock_guard lock(mutex);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string isoTime(std::int64_t epochSeconds) {
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::int64_t epochNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string isoNow() { return isoTime(epochNow()); }

std::optional<std::int64_t> parseIsoTime(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    // Gives -1 for a field with anything but digits, which the range check below turns into a
    // refusal.
    auto num = [&](std::size_t pos, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    std::tm tm{};
    // tm counts years from 1900 and months from 0: 2024-05 becomes 124 and 4. Month 00 becomes -1
    // and is refused, as are years before 1900.
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    if (tm.tm_year < 0 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0) {
        return std::nullopt;
    }
    // Reads the fields as UTC, whatever the local time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

FileText readRegularFile(const std::filesystem::path& file, std::size_t maxBytes, bool followLinks) {
    FileText result;
    // O_NOCTTY keeps a terminal at this path from becoming the process's controlling one.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        result.openErrno = errno;
        result.error = errno == ELOOP && !followLinks ? "it is a symbolic link" : std::strerror(errno);
        return result;
    }
    struct stat st {};
    std::string text;
    // Type and size are asked of the open descriptor, not the path, so they describe the very file
    // that is read even if the path is replaced.
    if (::fstat(fd, &st) != 0) {
        result.error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        result.error = "it is not a regular file";
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        result.error = "it is larger than " + sizeWords(maxBytes);
    } else {
        // Read to its end, which a file that grows meanwhile may put past the limit.
        char chunk[16 * 1024];
        while (text.size() <= maxBytes) {
            // Asks for up to one byte past the limit: with a limit of 10 and 10 bytes held it asks
            // for 1 more, and getting it proves the file too large.
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, maxBytes + 1 - text.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.error = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        if (result.error.empty() && text.size() > maxBytes) result.error = "it is larger than " + sizeWords(maxBytes);
    }
    ::close(fd);
    // Set only without an error, so a partial read is never handed out.
    if (result.error.empty()) result.text = std::move(text);
    return result;
}

std::string sizeWords(std::size_t bytes) {
    static const char* const kUnits[] = {"GiB", "MiB", "KiB"};
    for (int i = 0; i < 3; ++i) {
        // The units run 2^30, 2^20, 2^10. 65,536 gives "64 KiB"; 1,536 divides by none and gives
        // "1536 bytes", and zero gives "0 bytes".
        const std::size_t unit = std::size_t{1} << (10 * (3 - i));
        if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + kUnits[i];
    }
    return std::to_string(bytes) + " bytes";
}

bool writePidFile(const std::filesystem::path& file) {
    std::filesystem::path temp = file;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string text = std::to_string(::getpid()) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // The rename happens only after a full write, so a failed one leaves the earlier pid file in
    // place.
    return ok && ::rename(temp.c_str(), file.c_str()) == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller to report.
            if (n == 0) errno = EIO;
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace jev::runtime
