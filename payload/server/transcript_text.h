#pragma once
// The words of a conversation as people wrote them, for the full-text index: the text of every message in a
// transcript of the tools' own formats (JSON lines, or one JSON document), or the lines themselves of a plain
// transcript; JSON's keys, ids, times and encoded attachments stay out.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jev::runtime {

// One message's text a line, in order.
std::string transcriptText(std::string_view transcript);

// The words of one JSON value appended to `out`, by a scan that builds no document: false, with `out` as it was,
// when the text is not one JSON value that the scan reads as the JSON library does, or its words could come out in
// another order than the library's reading gives them (transcriptText then asks the library).
bool scanJsonWords(std::string_view json, std::string& out);
// The same by the JSON library's reading of the whole value: false when the text is not JSON.
bool libraryJsonWords(std::string_view json, std::string& out);

// The text in pieces of about `pieceBytes` (cut after a line where one ends near the size, else at a character
// boundary), none of them empty.
std::vector<std::string> textPieces(std::string_view text, std::size_t pieceBytes);

}  // namespace jev::runtime
