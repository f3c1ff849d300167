#pragma once
// The one palette of every page the application draws: the design-token style sheet (CSS custom properties),
// the component style sheet built on it, and the handful of native colours that must match it.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace jev {

namespace DesignTokens {

// The declarations of the token sheet's single :root rule, in sheet order, as (property, value) pairs.
const std::vector<std::pair<std::string, std::string>>& declarations();
// The whole token sheet: "<style>:root {" + "name: value;" for each declaration + "}</style>".
const std::string& styleElement();

}  // namespace DesignTokens

namespace ComponentSheet {

// The whole component sheet, one <style> element around the bundle's "components.css" (read at each call).
// Built only on the token properties: no url(), no web fonts, no script.
std::string styleElement(const std::filesystem::path& resourcesDir);

}  // namespace ComponentSheet

// An sRGB colour with components in 0...1.
struct JevColor {
    double red;
    double green;
    double blue;
    double alpha;
};

// The native colours of the palette; each equals the token of the same name (--jev-bg-980 and so on).
class JevTokens {
public:
    JevTokens() = delete;
    static const JevColor& bg980();
    static const JevColor& bg950();
    static const JevColor& amber();
    static const JevColor& purple();
    static const JevColor& emerald();
    static const JevColor& red();
};


}  // namespace jev
