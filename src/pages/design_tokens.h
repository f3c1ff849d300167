#pragma once
// The one palette of every page the application draws: the design-token style sheet (CSS custom properties),
// the component style sheet built on it, and the handful of native colours that must match it.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace jev {

namespace DesignTokens {

// The declarations of the token sheet's single :root rule, in sheet order, as (property, value) pairs.
const std::vector<std::pair<std::string, std::string>>& declarations();
// The whole token sheet: "<style>:root {" + "name: value;" for each declaration + "}</style>".
const std::string& styleElement();

// A designed font list as the page engine should meet it on a computer where `installed` says which families are
// there: the installed named families in the designed order, then the generic families (system-ui, sans-serif, ...).
// The named families the computer lacks are left out: the engine would look each up in vain, once per size and
// weight, before it reaches one it has. Where none of the named families is there, the family that `familyFor`
// gives for the list's last generic family (what the page would have got) goes first in their place, so that
// the engine still finds a family it has at the first name. Names that are not plain (letters, digits, spaces,
// "-", "_", ".") are not put in.
std::string installedFirstFontList(const std::string& designed, const std::function<bool(const std::string&)>& installed,
                                   const std::function<std::string(const std::string&)>& familyFor);

// The font tokens again for this computer (each list put through installedFirstFontList with the fonts installed
// here): one more :root rule to follow the token sheet, or "" where every list is already as designed. Read once per
// process; any thread.
const std::string& localFontsElement();
// The same declarations as a user style sheet for pages that bring their own token sheet (the runtime's web UI): one
// :root rule whose declarations are !important, so that they hold over the page's own wherever its sheet stands;
// "" where every list is already as designed.
const std::string& localFontsUserSheet();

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
