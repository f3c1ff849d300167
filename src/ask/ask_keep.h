#pragma once
// Keeping a text or a file in the runtime's memory from the ask panel: the text goes to the document-ingest
// endpoint through the local API client, the file to the upload endpoint as one multipart part streamed from disk
// on the transfer thread. Each keep sends once and reports once, to the page function `kept`.
//
// Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"

namespace jev {

using Json = nlohmann::json;

class AskHost;

// What the page is told.
inline constexpr const char* kKeptText = "Kept, with where it came from. Jev will link it to what it knows tonight.";
inline constexpr const char* kCouldNotKeepText = "Jev could not keep it: ";
inline constexpr const char* kCouldNotReadFile = "Jev could not read that file.";
inline constexpr const char* kCouldNotKeepFile = "Jev could not keep that file just now.";

// The largest file handed over; a larger one is not sent.
inline constexpr std::uint64_t kMaxKeptFileBytes = std::uint64_t{64} << 20;

// The first line of a text that holds something (lines end at LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029), or the
// whole text when none does, cut to its first 80 user-perceived characters.
std::string keepFirstLine(std::string_view text);
// The text keep request {title, content, source_uri}; `source` is the program the text came from ("" unknown).
Json textKeepRequest(const std::string& text, const std::string& source);

// A file name as it may stand in a part's filename parameter: double quotes, backslashes, CR, LF and every other
// control character dropped (each would end the parameter or start a header of its own).
std::string multipartFileName(std::string_view name);
// The bytes before the file's (the boundary line and the part's headers) and after them (the closing boundary).
std::string multipartHead(std::string_view boundary, std::string_view fileName);
std::string multipartTail(std::string_view boundary);
// "jev-" and a new upper-case UUID: 40 characters.
std::string newMultipartBoundary();

// One line about a file for the panel's chip: its type's description, its size in decimal units and the name of
// the folder that holds it, joined by " · "; what cannot be read is left out.
std::string fileMeta(const std::filesystem::path& file);

class AskKeeper {
public:
    // `kept` receives the page's {text, done}, on the main thread.
    AskKeeper(AskHost& host, std::function<void(const Json&)> kept, std::uint64_t maxFileBytes = kMaxKeptFileBytes);

    void rememberText(const std::string& text, const std::string& source);
    void rememberFile(const std::filesystem::path& file);

private:
    AskHost& host_;
    std::function<void(const Json&)> kept_;
    std::uint64_t maxFileBytes_;
    LifeToken life_;
};

}  // namespace jev
