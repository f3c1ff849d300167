/*
 * Turns a requested file name into the bytes and content type to send, or into nothing. The name
 * is judged first, by its characters and extension alone, and the disk is touched only once it has
 * passed.
 */
#include "ui_files.h"

#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace jev::runtime {

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string>& contentTypes() {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},      {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},
    };
    return types;
}

// The content type of a well-formed name, else "".
std::string typeOfName(const std::string& name) {
    const auto dot = name.find('.');
    // Exactly one dot, and not in front: "app.js" goes on, while ".css", "app" and "app.min.js"
    // stop here.
    if (dot == 0 || dot == std::string::npos || name.find('.', dot + 1) != std::string::npos || name.size() > 64)
        return "";
    for (std::size_t i = 0; i < dot; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return "";
    }
    // The extension is matched as written, so "logo.PNG" finds no type.
    const auto type = contentTypes().find(name.substr(dot + 1));
    return type == contentTypes().end() ? "" : type->second;
}

}  // namespace

std::optional<UiFile> uiFile(const fs::path& folder, const std::string& name) {
    const std::string type = typeOfName(name);
    if (type.empty()) return std::nullopt;
    // With an error code passed, a missing file gives a status that is not regular instead of an
    // exception.
    std::error_code ec;
    const fs::path path = folder / name;
    // A link could lead anywhere on this computer: only regular files are served.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    UiFile file{std::string(std::istreambuf_iterator<char>(in), {}), type};
    if (in.bad()) return std::nullopt;
    return file;
}

}  // namespace jev::runtime
