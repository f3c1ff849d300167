#pragma once
// Titles people can read: a memory is titled from its conversation's own title, else from its first words, and
// never from an identifier (a session's UUID, a transcript's file name), which names a file and says nothing.
#include <cstddef>
#include <string>
#include <string_view>

namespace jev::runtime {

inline constexpr std::size_t kTitleCharacters = 80;

// Whether a title is only an identifier: one word (no white space) that holds a UUID or a path, names a data file
// (".jsonl", ".json", ".txt", ".md", ...), is a stamp of digit groups joined by "-", "_", "." or ":", or is made
// of hex digits alone.
bool isIdentifierTitle(std::string_view title);

// The text with each run of white space (ASCII) as one space, and none at its ends.
std::string foldedSpace(std::string_view text);

// The text with its white space folded to single spaces, and at most `maxCharacters` characters (code points) of
// it: cut at the last space when there is one in the second half, else at a character; "…" marks a cut.
std::string cutAtWord(std::string_view text, std::size_t maxCharacters = kTitleCharacters);

// The conversation's own title when it is one, else the first words of its first message; "" when neither says
// anything.
std::string memoryTitle(std::string_view ownTitle, std::string_view firstMessage);

// The name of a tool (a surface id) as people know it; the id itself when it is not known.
std::string sourceName(std::string_view surface);

}  // namespace jev::runtime
