/*
 * Answers two questions: whether the operator's local-only switch is on, and whether a host stays
 * on this computer or the local network. The switch is looked up source by source, environment,
 * configured value, then marker paths, and the first hit ends the search. The host test first
 * brings the text to one plain form, then tries known names, IPv4, single labels and IPv6 in that
 * order. No answer is kept between calls, so a changed environment or marker shows at the next
 * one.
 */
#include "app/local_only.h"

#include "app/paths.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "app/text.h"

namespace jev::JevLocalOnly {

namespace {

// Keeps unset apart from set but empty, and copies the text because getenv's pointer may not
// outlast a later change to the environment.
std::optional<std::string> processEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string systemHome() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

bool filled(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

bool accepted(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string& v = *value;
    const auto first = v.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const auto last = v.find_last_not_of(" \t");
    // Both positions are inclusive, hence the + 1: for " Yes " first is 1 and last is 3, so three
    // characters are taken.
    std::string word = v.substr(first, last - first + 1);
    // tolower is undefined for most negative values, which a plain char can hold for bytes above
    // 127, so the lambda takes an unsigned char.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::array<const char*, 4> kOn = {"1", "true", "yes", "on"};
    return std::any_of(kOn.begin(), kOn.end(), [&](const char* on) { return word == on; });
}

std::vector<std::filesystem::path> markerCandidates(
    const std::function<std::optional<std::string>(const char*)>& env) {
    std::vector<std::filesystem::path> out;
    const auto home = env("HOME");
    const std::string homeDir = filled(home) ? *home : systemHome();
    if (const auto marker = env("JEV_LOCAL_ONLY_MARKER"); filled(marker)) {
        std::string path = *marker;
        // A bare "~" or a leading "~/" is expanded; "~bob/x" stays as written. substr(1) keeps the
        // slash, so with the home folder /home/a "~/on" becomes /home/a/on.
        if (path == "~")
            path = homeDir;
        else if (path.rfind("~/", 0) == 0)
            path = homeDir + path.substr(1);
        out.emplace_back(path);
    }
    if (const auto support = env("JEV_DOMO_SUPPORT_DIR"); filled(support))
        out.push_back(std::filesystem::path(*support) / "local-only");
    out.push_back(std::filesystem::path(homeDir) / kDefaultSupportUnderHome / "local-only");
    return out;
}

bool isOn(const std::optional<std::string>& configuredFlag) {
    // A source can turn the mode on but not off: with JEV_LOCAL_ONLY=0 the configured value or a
    // marker still decides.
    if (accepted(processEnv("JEV_LOCAL_ONLY"))) return true;
    if (accepted(configuredFlag)) return true;
    for (const auto& candidate : markerCandidates(processEnv)) {
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // a marker. The error code keeps a failed lookup from throwing.
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return true;
    }
    return false;
}

namespace {

// A blank: a tab or a Unicode space separator (Zs); newlines are not blanks.
bool isBlankCodePoint(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length of the blank that ends at `end` (UTF-8), 0 when the text does not end with one.
std::size_t trailingBlank(const std::string& text, std::size_t end) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) towards the lead byte. U+3000 is E3 80
    // 80: two steps back here, one more onto E3, and 3 << 12 then gives 0x3000.
    std::size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && end - start < 3) --start;
    if (start == 0) return 0;
    --start;
    const std::string piece = text.substr(start, end - start);
    char32_t c = 0;
    const auto lead = static_cast<unsigned char>(piece[0]);
    if (lead < 0x80 && piece.size() == 1) c = lead;
    else if ((lead & 0xE0) == 0xC0 && piece.size() == 2) c = ((lead & 0x1F) << 6) | (piece[1] & 0x3F);
    else if ((lead & 0xF0) == 0xE0 && piece.size() == 3)
        c = ((lead & 0x0F) << 12) | ((piece[1] & 0x3F) << 6) | (piece[2] & 0x3F);
    else return 0;
    return isBlankCodePoint(c) ? piece.size() : 0;
}

// The length of the blank that starts at `begin`, 0 when none does.
std::size_t leadingBlank(const std::string& text, std::size_t begin) {
    // Tries each possible end and accepts it when the blank found there reaches back exactly to
    // `begin`. For C2 A0, length 1 fails on the lone C2 and length 2 matches.
    for (std::size_t length = 1; length <= 3 && begin + length <= text.size(); ++length) {
        const std::size_t found = trailingBlank(text, begin + length);
        if (found == length) return length;
    }
    return 0;
}

std::string trimBlanks(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const std::size_t n = leadingBlank(text, begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t n = trailingBlank(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

// One piece of a dotted IPv4 address: one to three ASCII characters reading as 0 to 255 in base 10, leading
// zeros and one leading sign allowed ("-0" reads as 0).
std::optional<int> octet(const std::string& piece) {
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (piece[0] == '+' || piece[0] == '-') {
        negative = piece[0] == '-';
        i = 1;
    }
    if (i == piece.size()) return std::nullopt;
    // At most three digits get here, so the value cannot pass 999 and the int cannot overflow.
    int value = 0;
    for (; i < piece.size(); ++i) {
        if (piece[i] < '0' || piece[i] > '9') return std::nullopt;
        value = value * 10 + (piece[i] - '0');
    }
    if (negative) value = -value;
    if (value < 0 || value > 255) return std::nullopt;
    return value;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool isLocal(std::string_view host) {
    // The comparisons below rely on this clean-up: " LOCALHOST. " ends as "localhost" and "[::1]"
    // as "::1".
    std::string text = toLowerUnicode(trimBlanks(std::string(host)));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty()) return false;
    if (text == "localhost" || text == "host.docker.internal" || text == "gateway.docker.internal" ||
        endsWith(text, ".local"))
        return true;

    const auto pieces = splitKeepingEmpty(text, '.');
    if (pieces.size() == 4) {
        std::array<int, 4> v{};
        bool address = true;
        for (std::size_t i = 0; i < 4 && address; ++i) {
            const auto value = octet(std::string(pieces[i]));
            if (value) v[i] = *value;
            else address = false;
        }
        if (address) {
            const int a = v[0], b = v[1];
            return a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
                   (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
        }
    }
    // Without a colon it cannot be IPv6: a single label such as "printer" is local, a dotted name
    // is not.
    if (text.find(':') == std::string::npos) return text.find('.') == std::string::npos;

    // inet_pton takes no zone suffix, so the part before "%" is used: fe80::1%eth0 is read as
    // fe80::1.
    std::string address = text;
    for (const std::string_view piece : splitKeepingEmpty(text, '%'))
        if (!piece.empty()) {
            address = piece;
            break;
        }
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
    // The mask drops the lowest bit, so FC and FD both match: the unique local range fc00::/7.
    if ((bytes[0] & 0xFE) == 0xFC) return true;
    if (bytes[0] == 0xFE && bytes[1] >= 0x80 && bytes[1] <= 0xBF) return true;
    const auto zeros = [&bytes](int count) {
        for (int i = 0; i < count; ++i)
            if (bytes[i] != 0) return false;
        return true;
    };
    if (zeros(15) && bytes[15] == 1) return true;
    if (zeros(10) && bytes[10] == 0xFF && bytes[11] == 0xFF)
        return isLocal(std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." + std::to_string(bytes[14]) +
                       "." + std::to_string(bytes[15]));
    return false;
}

}  // namespace jev::JevLocalOnly
