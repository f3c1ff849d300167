#pragma once
// The text engine for managed blocks: stretches of lines that the application keeps inside other programs' files
// (a TOML or YAML configuration, a shell-style file, a Markdown instruction file), each opened by a start marker
// line and closed by an end marker line that both carry the block's name:
//
//   # JEV DOMO MANAGED START jev-domo-jev            <!-- JEV DOMO MANAGED START jev-domo-id-1234 -->
//   ...                                             ...
//   # JEV DOMO MANAGED END jev-domo-jev              <!-- JEV DOMO MANAGED END jev-domo-id-1234 -->
//
// Only the start and end words are looked for (plain, case-sensitive substrings); the comment syntax around them
// is never examined. Every function here is pure: strings in, strings out, no file system. A function either
// answers a complete new text or throws ManagedText::Unsafe, and then the caller writes nothing, so the file
// stays as it was. Lines are split at "\n" only: a carriage return stays part of its line, and everything
// outside the block being changed is kept byte for byte.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jev::GuidanceDedup {

inline constexpr std::string_view startWord = "JEV DOMO MANAGED START";
inline constexpr std::string_view endWord = "JEV DOMO MANAGED END";
// Names of blocks that this application makes begin with this prefix; a prefixed name that is not one of ours
// belongs to another install and is left alone.
inline constexpr std::string_view namePrefix = "jev-domo-";

}  // namespace jev::GuidanceDedup

namespace jev::ManagedText {

// A managed-text change that cannot be made safely. `message()` is one complete sentence for the operator
// (what() is the same text); the surface writers show it unchanged.
class Unsafe : public std::runtime_error {
public:
    explicit Unsafe(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The sentences of the guards.
inline constexpr const char* kIncompleteOrDuplicated =
    "Cannot safely update a managed instruction block because its markers are incomplete or duplicated. Jev left "
    "the file unchanged.";
inline constexpr const char* kEndBeforeStart =
    "Cannot safely update a managed instruction block because its end marker precedes its start marker. Jev left "
    "the file unchanged.";
inline constexpr const char* kRemovalIncomplete =
    "Cannot safely remove Jev's blocks because a managed block is incomplete. Jev left the file unchanged.";
inline constexpr const char* kRemovalEndBeforeStart =
    "Cannot safely remove Jev's blocks because an end marker precedes its start marker. Jev left the file "
    "unchanged.";

// Inserts or replaces the one block opened by the line text `start` and closed by `end`. `block` holds both
// marker lines with the managed content between them; it is trimmed of white space at both ends.
//  - Exactly one start and one end marker: the text from the start marker through the end marker is replaced
//    in place; everything before and after stays byte for byte; the result ends with "\n".
//  - No marker: the block is appended after one blank line to the text trimmed of its leading and trailing
//    blank space (or stands alone when the text is blank).
// Throws Unsafe (kIncompleteOrDuplicated) when the marker counts differ or there are two or more blocks, and
// (kEndBeforeStart) when no end marker follows the start marker.
std::string block(std::string_view original, std::string_view start, std::string_view end, std::string_view block);

// A whole file that belongs to the application: "---", the front matter, "---", one empty line, the block,
// and a final "\n" (front matter and block trimmed of white space).
std::string ownedFile(std::string_view frontMatter, std::string_view block);

// True when `marker` occurs in `text` as a whole name: some occurrence is followed by the end of the text or by
// a character other than a letter, mark, digit, "-" or "_". (What comes before an occurrence is not examined.)
bool names(std::string_view marker, std::string_view text);

// The name on a line that holds the start word: the first piece of what follows the start word, split at
// spaces (runs of spaces are one separator; tabs and carriage returns do not separate). None when nothing
// but spaces follows, or when the line holds no start word.
std::optional<std::string> blockName(std::string_view line);

// The text without every block named `marker`, and without blocks whose name lacks the "jev-domo-" prefix or is
// missing; blocks of other installs ("jev-domo-" and another name) stay. None when nothing was removed; "" when
// nothing is left (the caller then deletes the file); otherwise trimmed of blank space with a final "\n".
// Throws Unsafe (kRemovalIncomplete) when start and end words are unbalanced or a block never closes, and
// (kRemovalEndBeforeStart) for an end word outside any block.
std::optional<std::string> removingBlocks(std::string_view original, std::string_view marker);

// Counts of `needle` in `text`, hits never overlapping; an empty needle counts 0.
std::size_t occurrences(std::string_view text, std::string_view needle);
// The text split at "\n" (n separators give n + 1 lines), and joined back.
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace jev::ManagedText

namespace jev::GuidanceDedup {

// removingBlocks for each name in order on the text so far, stopping once nothing is left. None when nothing was
// removed (an empty list included); the first Unsafe ends the whole call.
std::optional<std::string> removingOurs(std::string_view original, const std::vector<std::string>& markers);

}  // namespace jev::GuidanceDedup
