/*
 * Decides which members of a web-chat export zip are conversations files, whether their declared
 * sizes fit, and what to show for each conversation. For a zip, the listing is cut by lines() and
 * passed through select(), which judges each path with verdict(); the chosen names then go to
 * declaredSizes(), whose map check() measures against the limits. Once files are on disk,
 * conversations() reads them and builds each entry from title(), date() and messageCount().
 * Failures travel as Refusal values, returned by select() and check() and thrown by
 * conversations(). No mutable state is shared between calls.
 */
#include "history/webchat_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/platform_words.h"
#include "app/text.h"
#include "history/webchat_export_files.h"
#include "history/webchat_export_json.h"

namespace jev::WebChatExportSelection {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The operator's sentences, one place each.
constexpr const char* kImportInParts =
    "Import it in parts: zip a few of the conversations files from inside it, import that, then do the same with "
    "the rest. Nothing is imported twice.";
constexpr const char* kNotAnExportSentence =
    "This does not look like a ChatGPT or Claude export: there is no conversations file in that zip.";
constexpr const char* kNothingChosenSentence = "No conversations were chosen, so nothing was read or sent.";
const std::string kNoRoomSentence = "There is not enough free space on " + PlatformWords::kThisComputer +
                                    " to take the conversations out of that export.";
const std::string kUnreadableSentence = "That export could not be read. Check that it is still on " +
                                        PlatformWords::kThisComputer +
                                        " and is the file as it arrived, then try again.";
constexpr const char* kUntitled = "Untitled conversation";
// Counted in characters, not bytes, so a cut never lands inside a multi-byte character.
constexpr std::size_t kShownPathCharacters = 80;

constexpr std::string_view kCanonicalName = "conversations.json";
constexpr std::string_view kNumberedPrefix = "conversations-";
constexpr std::string_view kNumberedSuffix = ".json";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool hasControlScalar(std::string_view text) {
    // In UTF-8 these scalars are single bytes that never occur inside a longer sequence.
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed; without the cast, bytes of a multi-byte character would be
        // negative and pass the "below 0x20" test.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// A whole decimal integer: an optional sign, then digits, nothing else; none when it does not fit 64 bits.
std::optional<std::int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the smallest 64-bit value too.
    std::int64_t value = 0;
    for (const char c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // -922337203685477580, digit 8 passes and gives exactly the smallest 64-bit value; with
        // digit 9 the bound becomes -922337203685477579 and the text is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The smallest value has no positive counterpart, so "9223372036854775808" without a minus
        // sign does not fit.
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

// The line cut at single spaces into at most `limit` fields, runs of spaces counting as one separator; the last
// field is the rest of the line after the separator that ends the one before it, as it is.
std::vector<std::string_view> fields(std::string_view line, std::size_t limit) {
    // The fields are views into `line` and stay valid only as long as its text does. With limit 3,
    // "a  b c d" gives "a", "b" and "c d".
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != ' ') {
            ++i;
            continue;
        }
        // False for the second and later spaces of a run, which therefore add no empty field.
        const bool appended = i > start;
        if (appended) out.push_back(line.substr(start, i - start));
        ++i;
        start = i;
        // Stops after exactly one separating space, so a last field that itself begins with a
        // space or contains runs of spaces keeps them. This matters for member names, which must
        // match the archive byte for byte.
        if (appended && out.size() == limit - 1) break;
    }
    if (start < line.size()) out.push_back(line.substr(start));
    return out;
}

// Null for a missing key and also when `object` is not an object, so callers can probe untrusted
// JSON without exceptions. The pointer refers into `object` and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Treats a value of another type, JSON null included, like a missing key.
const std::string* stringMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The calendar day in UTC, whatever the computer's time zone: 1700000000 gives "2023-11-14".
std::string utcDay(double secondsSince1970) {
    // Beyond what a calendar date can show (years past 9999 and more) there is no date to give.
    if (!std::isfinite(secondsSince1970) || secondsSince1970 >= 253402300800.0) return {};
    const std::time_t seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    if (!::gmtime_r(&seconds, &parts)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

// Checks the shape only, four digits, two digits and two digits joined by "-"; the month and day
// ranges are not checked, so "2024-99-99" passes.
bool isDayText(std::string_view text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 4 || i == 7) {
            if (text[i] != '-') return false;
        } else if (!isAsciiDigit(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Rounding up keeps the refusal sentences sensible: a member one byte over 64 MB is reported as 65
// MB, not as the 64 MB that would have been accepted.
std::int64_t megabytes(std::int64_t bytes) { return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0); }

// Compares against the room left above `b` before adding, because the sum itself could already
// have overflowed. The subtraction is in range only while `b` is not negative.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) { return a > kInt64Max - b ? kInt64Max : a + b; }

std::string Refusal::message(const std::string& jevName) const {
    const std::string n = std::to_string(number_);
    switch (kind_) {
    case Case::unsafeMember: {
        // The path comes from the archive, so control characters are dropped before it is shown,
        // and the length is measured on what remains.
        std::string shown = printable(path_);
        if (characterCount(shown) > kShownPathCharacters) shown = prefixCharacters(shown, kShownPathCharacters) + "…";
        return "That zip holds a conversations file at a path " + jevName + " will not read (" + shown +
               "), so nothing was taken from it. An export as ChatGPT or Claude sends it never has one.";
    }
    case Case::tooManyMembers:
        return "That zip lists " + n + " conversations files, and an export holds " + std::to_string(kMaxMembers) +
               " at most. It does not look like a ChatGPT or Claude export.";
    case Case::memberTooLarge:
        return "One conversations file in that export is " + n + " MB, and " + std::to_string(kMemberLimit / kMiB) +
               " MB is the most " + jevName +
               " reads from one file among several. Unzip the export and import that file by itself, which works "
               "up to " + std::to_string(kSingleFileLimit / kMiB) + " MB.";
    case Case::totalTooLarge:
        return "The conversations in that export come to " + n + " MB, and one import takes " +
               std::to_string(kTotalLimit / kMiB) + " MB. " + kImportInParts;
    case Case::payloadTooLarge:
        return "Even without its images and audio that export is " + n + " MB to send, and one import takes " +
               std::to_string(kPayloadLimit / kMiB) + " MB. " + kImportInParts;
    case Case::fileTooLarge:
        return "The conversations file is " + n + " MB, and one import takes " +
               std::to_string(kSingleFileLimit / kMiB) + " MB.";
    case Case::notAnExport:
        return kNotAnExportSentence;
    case Case::nothingChosen:
        return kNothingChosenSentence;
    case Case::noRoom:
        return kNoRoomSentence;
    case Case::unreadable:
        return kUnreadableSentence;
    }
    // Reached only if kind_ holds a value outside the enumeration. With no default label in the
    // switch, compilers can warn when a new case is left out; the same holds for what().
    return kUnreadableSentence;
}

// Returns string literals, so nothing is allocated, which suits noexcept, and the pointer stays
// valid after the exception is gone.
const char* Refusal::what() const noexcept {
    switch (kind_) {
    case Case::unsafeMember: return "unsafeMember";
    case Case::tooManyMembers: return "tooManyMembers";
    case Case::memberTooLarge: return "memberTooLarge";
    case Case::totalTooLarge: return "totalTooLarge";
    case Case::payloadTooLarge: return "payloadTooLarge";
    case Case::fileTooLarge: return "fileTooLarge";
    case Case::notAnExport: return "notAnExport";
    case Case::nothingChosen: return "nothingChosen";
    case Case::noRoom: return "noRoom";
    case Case::unreadable: return "unreadable";
    }
    return "unreadable";
}

std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    out << refusal.what();
    if (refusal.kind() == Refusal::Case::unsafeMember) return out << "(" << printable(refusal.path()) << ")";
    // Zero doubles as "no number", so cases without a payload print their bare name.
    if (refusal.number() != 0) out << "(" << refusal.number() << ")";
    return out;
}

// Names the file first and judges the path second: an odd path makes a member unsafe only if its
// last piece is a conversations file name. Anything else is ignored, so an unrelated file with a
// strange path does not cause a refusal.
Verdict verdict(std::string_view memberPath) {
    const std::vector<std::string_view> pieces = splitKeepingEmpty(memberPath, '/');
    const std::string_view last = pieces.back();
    // An empty last piece means a path ending in "/", that is, a folder entry. "__MACOSX" is the
    // folder in which macOS archives keep companion metadata under similar names. Past this line
    // memberPath is not empty, which the front() calls below rely on.
    if (last.empty() || memberPath.find("__MACOSX") != std::string_view::npos) return Verdict::ignored;

    Verdict candidate = Verdict::ignored;
    if (last == kCanonicalName) {
        // Both names are matched with exact case, so "Conversations.json" is ignored.
        candidate = Verdict::plain;
    } else if (last.size() > kNumberedPrefix.size() + kNumberedSuffix.size() &&
               last.substr(0, kNumberedPrefix.size()) == kNumberedPrefix &&
               last.substr(last.size() - kNumberedSuffix.size()) == kNumberedSuffix) {
        // The size test above is strict, so at least one character lies between prefix and suffix:
        // "conversations-7.json" leaves "7", while "conversations-.json" never gets here. Without
        // it, all_of on an empty range would answer true.
        const std::string_view digits =
            last.substr(kNumberedPrefix.size(), last.size() - kNumberedPrefix.size() - kNumberedSuffix.size());
        if (std::all_of(digits.begin(), digits.end(), isAsciiDigit)) candidate = Verdict::numbered;
    }
    if (candidate == Verdict::ignored) return candidate;

    if (memberPath.size() > kMaxMemberPathBytes) return Verdict::unsafe;
    // A leading "-" could be taken for an option when the path is given to a command-line tool.
    if (memberPath.front() == '/' || memberPath.front() == '-') return Verdict::unsafe;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        if (pieces[i].empty() || pieces[i] == "." || pieces[i] == "..") return Verdict::unsafe;
    // Covers the folder pieces as well as the file name.
    if (hasControlScalar(memberPath)) return Verdict::unsafe;
    return candidate;
}

// One unsafe member refuses the whole zip, even if the others are fine. Numbered files count only
// when there is no plain one: with both "conversations.json" and "conversations-001.json" listed,
// just the first is taken.
std::variant<std::vector<std::string>, Refusal> select(const std::vector<std::string>& listingLines) {
    std::set<std::string_view> seen;
    std::vector<std::string> plain;
    std::vector<std::string> numbered;
    for (const std::string& line : listingLines) {
        // A repeated line is taken once here, while declaredSizes() adds up the sizes of its
        // repeats. The set holds views into listingLines, which outlives it.
        if (!seen.insert(line).second) continue;
        switch (verdict(line)) {
        case Verdict::unsafe: return Refusal::unsafeMember(line);
        case Verdict::plain: plain.push_back(line); break;
        case Verdict::numbered: numbered.push_back(line); break;
        case Verdict::ignored: break;
        }
    }
    std::vector<std::string> chosen = plain.empty() ? std::move(numbered) : std::move(plain);
    // Makes the result independent of the listing's order. The order is by bytes, not by number:
    // "conversations-10.json" comes before "conversations-2.json".
    std::sort(chosen.begin(), chosen.end());
    if (chosen.empty()) return Refusal::notAnExport();
    // Counted after the choice between plain and numbered, so files that are passed over do not
    // count towards the limit.
    if (chosen.size() > kMaxMembers) return Refusal::tooManyMembers(static_cast<std::int64_t>(chosen.size()));
    return chosen;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string_view piece : splitKeepingEmpty(text, '\n'))
        if (!piece.empty()) out.emplace_back(piece);
    return out;
}

std::string baseName(std::string_view memberPath) {
    const std::size_t slash = memberPath.rfind('/');
    return std::string(slash == std::string_view::npos ? memberPath : memberPath.substr(slash + 1));
}

// Members for which no usable line is found are simply absent from the map; check() turns that
// absence into a refusal.
std::map<std::string, std::int64_t> declaredSizes(std::string_view listing, const std::set<std::string>& members) {
    std::map<std::string, std::int64_t> sizes;
    for (const std::string_view line : splitKeepingEmpty(listing, '\n')) {
        if (line.empty()) continue;
        // A typical line is "-rw-r--r-- 3.0 unx 12345 tx 4567 defN 24-Jan-01 12:00
        // conversations.json": f[3] is the size 12345, f[5] the compressed size 4567 and f[9] the
        // name, with any spaces in it intact.
        const std::vector<std::string_view> f = fields(line, 10);
        if (f.size() != 10) continue;
        const std::optional<std::int64_t> size = parseInt64(f[3]);
        // Requiring numbers in both columns filters out heading and summary lines that happen to
        // have ten fields.
        if (!size || *size < 0 || !parseInt64(f[5])) continue;
        const std::string name(f[9]);
        if (!members.count(name)) continue;
        const auto [it, fresh] = sizes.emplace(name, *size);
        // Saturates because the sizes are only what the archive declares; a wrapped sum could turn
        // negative and slip under the limits.
        if (!fresh) it->second = saturatingAdd(it->second, *size);
    }
    return sizes;
}

// Reports the first failing member in the order of `members`. The allowance for one file depends
// on how many there are: a lone 100 MB file passes, but the same file beside another is refused.
std::optional<Refusal> check(const std::map<std::string, std::int64_t>& sizes,
                             const std::vector<std::string>& members) {
    std::int64_t total = 0;
    for (const std::string& name : members) {
        const auto it = sizes.find(name);
        if (it == sizes.end()) return Refusal::unreadable();
        const std::int64_t size = it->second;
        if (members.size() == 1 && size > kSingleFileLimit) return Refusal::fileTooLarge(megabytes(size));
        if (members.size() > 1 && size > kMemberLimit) return Refusal::memberTooLarge(megabytes(size));
        total = saturatingAdd(total, size);
    }
    // Catches sets whose members each pass: nine files of 60 MB make 540 MB, over the limit of 512
    // MB.
    if (total > kTotalLimit) return Refusal::totalTooLarge(megabytes(total));
    return std::nullopt;
}

bool isZip(const std::filesystem::path& file) {
    try {
        const Fd fd = openForReading(file);
        char head[2];
        ssize_t n;
        // A read interrupted by a signal before any data arrives is repeated instead of being
        // taken for a failure.
        do {
            n = ::read(fd.get(), head, sizeof head);
        } while (n < 0 && errno == EINTR);
        // A file shorter than two bytes gives a smaller n, and && then keeps the unfilled part of
        // `head` from being read.
        return n == 2 && head[0] == 'P' && head[1] == 'K';
    } catch (const std::system_error&) {
        return false;
    }
}

// An answer of 0 can mean an empty file or an unreadable one; callers cannot tell them apart. stat
// follows symbolic links, so the target's size is given.
std::int64_t fileSize(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

std::string uploadFilename(const std::filesystem::path& file) {
    std::string_view text = file.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    // A lone "/" is left as it is and becomes "_" in the loop below.
    if (slash != std::string_view::npos && text.size() > 1) text.remove_prefix(slash + 1);

    static constexpr std::string_view kKept =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-() ";
    std::string name;
    // Goes by characters so that a multi-byte one yields a single "_": "Übung 1.zip" becomes
    // "_bung 1.zip". Quotes and line breaks are replaced too.
    for (const std::string_view character : splitCharacters(text))
        name += (character.size() == 1 && kKept.find(character.front()) != std::string_view::npos)
                    ? std::string(character)
                    : std::string("_");
    // Trimming serves only the emptiness test; a name with other characters keeps its outer
    // spaces.
    return trimSpacesAndTabs(name).empty() ? "export" : name;
}

// Keys depend on the order of `files` and on positions within them: "1:0" is the first element of
// the second file. Whoever looks a conversation up by key later must use the same files in the
// same order.
std::vector<Conversation> conversations(const std::vector<std::filesystem::path>& files) {
    std::vector<Conversation> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        forEachElement(files[i], [&](std::size_t j, std::string_view bytes) {
            // Each element is parsed on its own and dropped after its entry is made, so a large
            // export is never held as one JSON tree.
            Json element = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
            // One malformed element abandons the whole list, including entries already collected.
            if (element.is_discarded()) throw Refusal::notAnExport();
            // An element that is not an object still gets an entry, untitled, undated and with 0
            // messages.
            if (!element.is_object()) element = Json::object();
            out.push_back(Conversation{std::to_string(i) + ":" + std::to_string(j), title(element), date(element),
                                       messageCount(element)});
        });
    }
    return out;
}

// Uses "name" only when "title" is missing or not a string; an empty "title" leads straight to the
// placeholder.
std::string title(const Json& conversation) {
    const std::string* raw = stringMember(conversation, "title");
    if (!raw) raw = stringMember(conversation, "name");
    // Control characters go first, so spaces hidden behind a line feed at either end are reached
    // by the trim: "\n Plan" becomes "Plan".
    const std::string text = raw ? trimSpacesAndTabs(printable(*raw)) : std::string();
    if (text.empty()) return kUntitled;
    if (characterCount(text) > kMaxTitleCharacters) return prefixCharacters(text, kMaxTitleCharacters) + "…";
    return text;
}

// A positive number in "create_time" decides alone, even when it is too large to give a date.
// Otherwise a text date is tried, "created_at" before "create_time".
std::string date(const Json& conversation) {
    const Json* created = member(conversation, "create_time");
    if (created && created->is_number() && created->get<double>() > 0) return utcDay(created->get<double>());
    const std::string* text = stringMember(conversation, "created_at");
    if (!text) text = stringMember(conversation, "create_time");
    if (!text) return {};
    // Takes the day as written, without converting time zones: "2024-05-01T23:30:00-08:00" gives
    // "2024-05-01", although it is already May 2 in UTC.
    const std::string day = prefixCharacters(*text, 10);
    return isDayText(day) ? day : std::string();
}

// The two layouts are counted differently: each entry of a "chat_messages" array counts, whoever
// sent it, while in "mapping" only nodes with the role "user" or "assistant" do. An empty
// "chat_messages" array answers 0 without a look at "mapping".
std::int64_t messageCount(const Json& conversation) {
    if (const Json* messages = member(conversation, "chat_messages"); messages && messages->is_array())
        return static_cast<std::int64_t>(messages->size());
    const Json* mapping = member(conversation, "mapping");
    if (!mapping || !mapping->is_object()) return 0;
    std::int64_t count = 0;
    for (const Json& node : *mapping) {
        // Nodes may carry a null message; member() answers null for anything that is not an
        // object, so these drop out of the count.
        const Json* message = member(node, "message");
        const Json* author = message ? member(*message, "author") : nullptr;
        const std::string* role = author ? stringMember(*author, "role") : nullptr;
        if (role && (*role == "user" || *role == "assistant")) ++count;
    }
    return count;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so multi-byte UTF-8 characters pass through whole. Removed
        // characters leave no gap: "a\nb" becomes "ab".
        if (b >= 0x20 && b != 0x7F) out.push_back(c);
    }
    return out;
}

}  // namespace jev::WebChatExportSelection
