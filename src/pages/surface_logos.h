#pragma once
// The marks shown next to a tool's name in pages and menus. Every mark paints with currentColor, so it takes
// the text colour of whatever holds it.
#include <map>
#include <string>

namespace jev {

class JevSurfaceLogos {
public:
    JevSurfaceLogos() = delete;
    // Logo key to a complete SVG document.
    static const std::map<std::string, std::string>& marks();
    // Surface or history source id to logo key.
    static const std::map<std::string, std::string>& logoFor();
    // The mark for a surface id; the "fallback" mark for an id without a row (or whose key has no mark).
    static std::string svg(const std::string& surfaceID);
};

}  // namespace jev
