#pragma once
// Web-chat exports (the data exports of ChatGPT and Claude): which members of a zip are conversations files,
// whether their declared sizes are acceptable, the name the upload carries, and the title, date and message count
// of every conversation that a staged export holds. Nothing here runs a tool; webchat_export_tools.h does.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::WebChatExportSelection {

using Json = nlohmann::json;

// Limits. A size exactly at a limit passes; one byte more is refused.
inline constexpr std::int64_t kMiB = 1048576;
inline constexpr std::size_t kMaxMembers = 512;                  // conversations files taken from one zip
inline constexpr std::int64_t kSingleFileLimit = 256 * kMiB;     // the only conversations file
inline constexpr std::int64_t kMemberLimit = 64 * kMiB;          // one conversations file among several
inline constexpr std::int64_t kTotalLimit = 512 * kMiB;          // all chosen conversations files together
inline constexpr std::int64_t kPayloadLimit = 256 * kMiB;        // the payload placed in the upload body
inline constexpr std::size_t kMaxMemberPathBytes = 1024;         // a member path, in UTF-8
inline constexpr std::size_t kChunkBytes = 1048576;              // one read of a tool's output or a copied file
inline constexpr std::size_t kMaxTitleCharacters = 200;

// Bytes as whole megabytes, rounded up. Written so that it cannot overflow: an archive may declare sizes close
// to the largest 64-bit value.
std::int64_t megabytes(std::int64_t bytes);
// a + b, held at the largest 64-bit value instead of overflowing (both non-negative).
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// Why an export is not taken. Thrown by the operations that fail, and compared case by case and payload by payload.
class Refusal : public std::exception {
public:
    enum class Case {
        unsafeMember,     // path(): the archive member path
        tooManyMembers,   // number(): the count of conversations files
        memberTooLarge,   // number(): megabytes
        totalTooLarge,    // number(): megabytes
        payloadTooLarge,  // number(): megabytes
        fileTooLarge,     // number(): megabytes
        notAnExport,
        nothingChosen,
        noRoom,
        unreadable,
    };

    static Refusal unsafeMember(std::string path) { return Refusal(Case::unsafeMember, 0, std::move(path)); }
    static Refusal tooManyMembers(std::int64_t count) { return Refusal(Case::tooManyMembers, count); }
    static Refusal memberTooLarge(std::int64_t megabytes) { return Refusal(Case::memberTooLarge, megabytes); }
    static Refusal totalTooLarge(std::int64_t megabytes) { return Refusal(Case::totalTooLarge, megabytes); }
    static Refusal payloadTooLarge(std::int64_t megabytes) { return Refusal(Case::payloadTooLarge, megabytes); }
    static Refusal fileTooLarge(std::int64_t megabytes) { return Refusal(Case::fileTooLarge, megabytes); }
    static Refusal notAnExport() { return Refusal(Case::notAnExport); }
    static Refusal nothingChosen() { return Refusal(Case::nothingChosen); }
    static Refusal noRoom() { return Refusal(Case::noRoom); }
    static Refusal unreadable() { return Refusal(Case::unreadable); }

    Case kind() const { return kind_; }
    std::int64_t number() const { return number_; }
    const std::string& path() const { return path_; }

    // The sentence for the operator; `jevName` is the assistant's name as the caller resolved it.
    std::string message(const std::string& jevName) const;
    // The case's name, for logs (never the member path).
    const char* what() const noexcept override;

    bool operator==(const Refusal& other) const {
        return kind_ == other.kind_ && number_ == other.number_ && path_ == other.path_;
    }

private:
    explicit Refusal(Case kind, std::int64_t number = 0, std::string path = {})
        : kind_(kind), number_(number), path_(std::move(path)) {}

    Case kind_;
    std::int64_t number_;
    std::string path_;
};
std::ostream& operator<<(std::ostream& out, const Refusal& refusal);

// What one zip member is.
enum class Verdict { plain, numbered, ignored, unsafe };

// One conversation of a staged export: key "<file index>:<position in that file>" (0-based decimal), title,
// date ("yyyy-MM-dd" or empty) and message count.
struct Conversation {
    std::string key;
    std::string title;
    std::string date;
    std::int64_t messages = 0;
    bool operator==(const Conversation&) const = default;
};

// An export staged in its private work folder. The three lists are parallel; a zip has `relative` non-empty.
struct Staged {
    std::filesystem::path workDirectory;
    std::vector<std::filesystem::path> files;  // the conversations files to read
    std::vector<std::string> relative;         // zip: "NNN/<base name>" below <work>/members
    std::vector<std::string> members;          // zip: the archive member paths
    std::string filename;                      // the name the picked file is uploaded under
    bool operator==(const Staged&) const = default;
};

// A staged export with every conversation found in it, file by file in order.
struct StagedList {
    Staged staged;
    std::vector<Conversation> conversations;
};

// What building hands to the sender.
struct Upload {
    std::filesystem::path body;           // the multipart body, "request-body" in the work folder
    std::string boundary;
    std::filesystem::path workDirectory;  // removed after the upload (discard)
    std::vector<std::string> members;     // the archive members whose conversations are sent
    bool operator==(const Upload&) const = default;
};

// ---- Listing and selection ----

Verdict verdict(std::string_view memberPath);
// The conversations files to take (sorted), or why none are taken.
std::variant<std::vector<std::string>, Refusal> select(const std::vector<std::string>& listingLines);
// A tool's output split at line feeds, empty lines dropped ("\r" stays).
std::vector<std::string> lines(std::string_view text);
// The text after the last "/" (the whole path without one; empty when it ends with "/").
std::string baseName(std::string_view memberPath);
// Sizes of the wanted members, read from the ten-column long listing of `unzip -Z -l`; a name listed more than
// once adds up.
std::map<std::string, std::int64_t> declaredSizes(std::string_view listing, const std::set<std::string>& members);
std::optional<Refusal> check(const std::map<std::string, std::int64_t>& sizes, const std::vector<std::string>& members);

// ---- File facts ----

// True when the file's first two bytes are "P" and "K"; false when it cannot be opened or read.
bool isZip(const std::filesystem::path& file);
// The size in bytes from the file's attributes; 0 when they cannot be read.
std::int64_t fileSize(const std::filesystem::path& file);
// The picked file's last path component with every character outside a-z, A-Z, 0-9, ".", "_", "-", "(", ")" and
// space replaced by "_"; "export" when nothing but spaces is left.
std::string uploadFilename(const std::filesystem::path& file);

// ---- Conversations ----

// Every conversation of the staged files, read one element at a time. Throws Refusal::notAnExport for a file
// that is not a JSON array, std::system_error when a file cannot be read.
std::vector<Conversation> conversations(const std::vector<std::filesystem::path>& files);
std::string title(const Json& conversation);
std::string date(const Json& conversation);
std::int64_t messageCount(const Json& conversation);
// Without the Unicode scalars below U+0020 and U+007F.
std::string printable(std::string_view text);

}  // namespace jev::WebChatExportSelection
