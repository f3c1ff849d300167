#include "app/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"

namespace jev {
namespace fs = std::filesystem;

namespace {

// The code point that starts at `i`, and where the next one starts. Invalid sequences answer a negative value
// and step over at least one byte.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

UChar32 previousCodePoint(std::string_view text, std::size_t& end) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(end);
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, pos, c);
    end = static_cast<std::size_t>(pos);
    return c;
}

template <typename Pred>
std::string trimCodePoints(std::string_view text, Pred isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        UChar32 c = nextCodePoint(text, next);
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t prev = end;
        UChar32 c = previousCodePoint(text, prev);
        if (c < 0 || !isTrimmed(c)) break;
        end = prev;
    }
    return std::string(text.substr(begin, end - begin));
}

// Character (grapheme cluster) boundaries are found with one break iterator per thread: creating one loads
// rule data, which is too slow to repeat for every call.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Calls visit(byteOffset) for each character boundary after the start, in order, until visit answers false.
template <typename Visit>
void forEachCharacterEnd(std::string_view text, Visit visit) {
    if (text.empty()) return;
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!it || U_FAILURE(status)) {
        // Without ICU data each code point counts as a character.
        if (ut) utext_close(ut);
        std::size_t i = 0;
        while (i < text.size()) {
            nextCodePoint(text, i);
            if (!visit(i)) return;
        }
        return;
    }
    it->setText(ut, status);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        if (!visit(static_cast<std::size_t>(b))) break;
    // Detach the iterator from the text before the text goes away.
    UText* empty = utext_openUTF8(nullptr, "", 0, &status);
    it->setText(empty, status);
    utext_close(empty);
    utext_close(ut);
}

bool isSpaceOrTab(UChar32 c) { return c == 0x20 || c == 0x09; }

std::string errnoText(int err) { return std::strerror(err); }

void setError(std::string* error, int err) {
    if (error) *error = errnoText(err);
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (asciiLower(text[at + i]) != word[i]) return false;
    return true;
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name that says its value is a secret: API_KEY, JEV_UI_TOKEN, client_secret, PASSWORD, passwd, ...
bool isSecretName(std::string_view name) {
    static constexpr std::string_view kWords[] = {"key", "token", "secret", "password", "passwd"};
    const std::string lower = toLowerAscii(name);
    for (auto word : kWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

constexpr std::string_view kRedacted = "[redacted]";

// "Authorization: <anything>" up to the end of the line or a quote (the header may sit inside a quoted
// command-line argument or a JSON member).
std::string redactAuthorization(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if ((i == 0 || !isWordByte(text[i - 1])) && startsWithNoCase(text, i, "authorization")) {
            std::size_t j = i + 13;
            if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && (text[j] == ':' || text[j] == '=')) {
                ++j;
                while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
                if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
                std::size_t end = j;
                while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '"' &&
                       text[end] != '\'')
                    ++end;
                if (end > j) {
                    out.append(text.substr(i, j - i));
                    out.append(kRedacted);
                    i = end;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

bool isTokenByte(char c) {
    return isWordByte(c) || c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// "Bearer <token>".
std::string redactBearer(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if ((i == 0 || !isWordByte(text[i - 1])) && startsWithNoCase(text, i, "bearer")) {
            std::size_t j = i + 6;
            std::size_t spaces = j;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            std::size_t end = j;
            while (end < text.size() && isTokenByte(text[end])) ++end;
            if (j > spaces && end > j) {
                out.append(text.substr(i, j - i));
                out.append(kRedacted);
                i = end;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

bool isNameByte(char c) { return isWordByte(c) || c == '-' || c == '.'; }

// NAME=value, with a quoted or a bare value.
std::string redactAssignments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
        if (eq < copied) continue;
        std::size_t nameStart = eq;
        while (nameStart > copied && isNameByte(text[nameStart - 1])) --nameStart;
        if (nameStart == eq || !isSecretName(text.substr(nameStart, eq - nameStart))) continue;
        std::size_t valueStart = eq + 1;
        std::size_t valueEnd = valueStart;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            const char quote = text[valueStart];
            ++valueStart;
            valueEnd = valueStart;
            while (valueEnd < text.size() && text[valueEnd] != quote && text[valueEnd] != '\n') ++valueEnd;
        } else {
            while (valueEnd < text.size() && text[valueEnd] != ' ' && text[valueEnd] != '\t' &&
                   text[valueEnd] != '\n' && text[valueEnd] != '\r')
                ++valueEnd;
        }
        if (valueEnd == valueStart) continue;
        out.append(text.substr(copied, valueStart - copied));
        out.append(kRedacted);
        copied = valueEnd;
        eq = valueEnd - 1;
    }
    out.append(text.substr(copied));
    return out;
}

// "name": "value" (JSON members whose name says secret).
std::string redactJsonMembers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        // A quoted name: up to the next unescaped quote on the same line.
        std::size_t nameEnd = i + 1;
        while (nameEnd < text.size() && text[nameEnd] != '"' && text[nameEnd] != '\n') {
            if (text[nameEnd] == '\\') ++nameEnd;
            ++nameEnd;
        }
        if (nameEnd >= text.size() || text[nameEnd] != '"') {
            i = nameEnd;
            continue;
        }
        std::size_t j = nameEnd + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= text.size() || text[j] != ':') {
            i = nameEnd;  // this quote may open the next string
            continue;
        }
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
        if (j >= text.size() || text[j] != '"' || !isSecretName(text.substr(i + 1, nameEnd - i - 1))) {
            i = nameEnd + 1;
            continue;
        }
        const std::size_t valueStart = j + 1;
        std::size_t valueEnd = valueStart;
        while (valueEnd < text.size() && text[valueEnd] != '"' && text[valueEnd] != '\n') {
            if (text[valueEnd] == '\\' && valueEnd + 1 < text.size()) ++valueEnd;
            ++valueEnd;
        }
        if (valueEnd > valueStart) {
            out.append(text.substr(copied, valueStart - copied));
            out.append(kRedacted);
            copied = valueEnd;
        }
        i = valueEnd + 1;
    }
    if (copied < text.size()) out.append(text.substr(copied));
    return out;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

bool readDigits(std::string_view text, std::size_t& i, std::size_t count, int& value) {
    if (i + count > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    i += count;
    return true;
}

bool expect(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimCodePoints(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimSpacesAndTabs(std::string_view text) { return trimCodePoints(text, isSpaceOrTab); }

bool isBlank(std::string_view text) { return trimWhitespaceAndNewlines(text).empty(); }

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (nextCodePoint(text, i) < 0) return false;
    return true;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string toLowerUnicode(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    std::size_t end = 0;
    std::size_t seen = 0;
    forEachCharacterEnd(text, [&](std::size_t boundary) {
        end = boundary;
        return ++seen < count;
    });
    return std::string(text.substr(0, end));
}

bool isUsablePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string jsonForScript(const Json& value) {
    // Invalid UTF-8 inside strings becomes U+FFFD instead of an exception.
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size() + 16);
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const char c = dumped[i];
        // These characters can only occur inside JSON strings, where a \u escape means the same.
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < dumped.size() &&
                   static_cast<unsigned char>(dumped[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(dumped[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(dumped[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(dumped[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string prettyJson(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string iso8601(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string iso8601Now() { return iso8601(std::chrono::system_clock::now()); }

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
    std::size_t i = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, i, 4, year) || !expect(text, i, '-') || !readDigits(text, i, 2, month) ||
        !expect(text, i, '-') || !readDigits(text, i, 2, day) || !expect(text, i, 'T') ||
        !readDigits(text, i, 2, hour) || !expect(text, i, ':') || !readDigits(text, i, 2, minute) ||
        !expect(text, i, ':') || !readDigits(text, i, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;

    std::int64_t nanos = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t start = i;
        std::int64_t scale = 100000000;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            nanos += (text[i] - '0') * scale;  // digits past nanoseconds add nothing
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }

    int offsetMinutes = 0;
    if (i < text.size() && text[i] == 'Z') {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        const int sign = text[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!readDigits(text, i, 2, oh) || !expect(text, i, ':') || !readDigits(text, i, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    using namespace std::chrono;
    const sys_days days{year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}};
    auto tp = time_point_cast<system_clock::duration>(days + hours{hour} + minutes{minute} + seconds{second} -
                                                      minutes{offsetMinutes});
    tp += duration_cast<system_clock::duration>(nanoseconds{nanos});
    return tp;
}

std::string uuidV4() { return crypto::uuid(true); }
std::string uuidV4Lower() { return crypto::uuid(false); }

bool writeFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode, std::string* error) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        setError(error, EISDIR);
        return false;
    }
    int fd = -1;
    fs::path temp;
    // The temporary carries the final mode from its creation (O_EXCL: never an existing file or link), so
    // the contents are never visible to anyone the final file would not admit.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder / ("." + name + ".tmp-" + crypto::randomHex(6));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        setError(error, errno);
        return false;
    }
    auto fail = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        setError(error, err);
        return false;
    };
    // The umask may have taken bits away; set exactly the mode asked for.
    if (::fchmod(fd, mode & 07777) != 0) return fail(errno);
    if (!writeAll(fd, bytes)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // Make the rename itself durable. Some file systems refuse fsync on a folder; the file is in place anyway.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool writeFileAtomicPrivate(const fs::path& path, std::string_view bytes, std::string* error) {
    return writeFileAtomic(path, bytes, 0600, error);
}

std::optional<std::string> readFile(const fs::path& path, std::string* error, bool* missing,
                                    std::uint64_t maxBytes) {
    ReadProblem problem;
    auto text = readRegularFile(path, maxBytes, Links::follow, &problem);
    if (missing) *missing = !text && problem.missing();
    if (!text && error) *error = problem.description;
    return text;
}

std::string redactSecrets(std::string_view text) {
    return redactJsonMembers(redactAssignments(redactBearer(redactAuthorization(text))));
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace jev
