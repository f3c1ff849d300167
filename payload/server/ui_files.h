#pragma once
// The web UI's files on disk: the folder "ui" beside the server (or --ui), with the pages in pages/ and what they
// load (scripts, style sheets, pictures) in static/. A request names a file only through uiFile(), which keeps it
// inside the folder.
#include <filesystem>
#include <optional>
#include <string>

namespace jev::runtime {

struct UiFile {
    std::string body;
    std::string contentType;
};

// The file `name` of `folder` (one plain file name: letters, digits and "-", one dot before a known extension),
// read whole; nullopt for any other name (so no "..", no "/") and for a file that is a link or not a regular file
// (a link could lead anywhere on this computer).
std::optional<UiFile> uiFile(const std::filesystem::path& folder, const std::string& name);

}  // namespace jev::runtime
