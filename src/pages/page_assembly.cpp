/*
 * Reads the bundle's HTML resources and fills their placeholders by plain text substitution.
 * bundledText is the usual way in: readResource turns each refusal into an empty optional, and the
 * caller gets either the text with its style sheets or the incomplete-build page. loadHTMLDocument
 * builds on that and fills its own placeholders one after another, so later steps also see what
 * earlier ones put in. fillPlaceholders works in a single pass instead, for values that may
 * themselves spell a placeholder.
 */
#include "pages/page_assembly.h"

#include <optional>

#include "app/escape.h"
#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "pages/design_tokens.h"

namespace jev {

namespace {

// How this program is rebuilt from its checkout (the platform's words, kept in one place).
constexpr const char* kRebuildHint = "Rebuild the app with ./run.";

// The bundle keeps pages at its root: a name that reaches into a folder or out of the bundle is no page of it.
bool isPlainResourceName(const std::string& part) {
    // A NUL is refused because file calls stop reading a name there and would open a shorter name
    // than the one checked here.
    return !part.empty() && part.find('/') == std::string::npos && part.find('\0') == std::string::npos &&
           part != "." && part != "..";
}

std::optional<std::string> readResource(const std::filesystem::path& resourcesDir, const std::string& name,
                                        const std::string& ext) {
    // An empty extension is allowed and means the name is the whole file name; an empty name is
    // not.
    if (!isPlainResourceName(name) || (!ext.empty() && !isPlainResourceName(ext))) return std::nullopt;
    const std::string fileName = ext.empty() ? name : name + "." + ext;
    std::error_code error;
    const auto path = resourcesDir / fileName;
    // The error_code overload makes an unreadable path answer false instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    auto text = readFile(path);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

void PageAssembly::replaceAll(std::string& text, const std::string& token, const std::string& value) {
    // The jev:: prefix matters: without it the name would find this very function and recurse
    // without end.
    jev::replaceAll(text, token, value);
}

std::string PageAssembly::incompleteBuildPage(const std::string& name, const std::string& ext) {
    // The resource name comes from our own code, but it is escaped all the same: it lands in markup.
    const std::string file = escapeHTML(name + "." + ext);
    // The styling is inline because this page must show when the bundle cannot supply a resource.
    return "<!doctype html><meta charset=\"utf-8\"><body style=\"font:14px -apple-system;padding:2rem\">"
           "<h2>This build is incomplete.</h2><p>The bundled resource <code>" +
           file +
           "</code> is missing, so this screen cannot render. " + kRebuildHint + "</p>";
}

std::string PageAssembly::bundledText(const std::filesystem::path& resourcesDir, const std::string& name,
                                      const std::string& ext) {
    auto text = readResource(resourcesDir, name, ext);
    if (!text) {
        logLine("[resources] missing bundled resource " + name + "." + ext + "; the app bundle is incomplete");
        return incompleteBuildPage(name, ext);
    }
    // The token sheet, then the font lists as this computer has them.
    replaceAll(*text, "__JEV_TOKENS__", DesignTokens::styleElement() + DesignTokens::localFontsElement());
    if (text->find("__JEV_COMPONENTS__") != std::string::npos)
        replaceAll(*text, "__JEV_COMPONENTS__", ComponentSheet::styleElement(resourcesDir));
    return *text;
}

std::string PageAssembly::loadHTMLDocument(const std::filesystem::path& resourcesDir, const std::string& title,
                                           const std::string& body, const std::string& detail,
                                           const std::string& actionsHTML) {
    const std::string detailBlock =
        detail.empty() ? std::string()
                       : "<details><summary>Details for support</summary><pre>" + escapeHTML(detail) +
                             "</pre></details>";
    const std::string actionsBlock =
        actionsHTML.empty() ? std::string() : "<div class=\"actions\">" + actionsHTML + "</div>";
    std::string page = bundledText(resourcesDir, "load-html", "html");
    // Each step scans the whole page again. A body that spells __JEV_TITLE__ is therefore
    // expanded, while one that spells __JEV_ACTIONS_BLOCK__ stays text, because that step is
    // already over.
    replaceAll(page, "__JEV_ACTIONS_BLOCK__", actionsBlock);
    replaceAll(page, "__JEV_BODY__", body);
    replaceAll(page, "__JEV_DETAIL_BLOCK__", detailBlock);
    replaceAll(page, "__JEV_TITLE__", title);
    return page;
}

std::string PageAssembly::fillPlaceholders(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        bool matched = false;
        // Precondition: no placeholder may be empty, since it would match without moving `at` and
        // the loop would not end. With X filled by Y and Y by 1, the text "aXb" becomes "aYb", as
        // only the source text is compared.
        for (const auto& [from, to] : values) {
            if (text.compare(at, from.size(), from) == 0) {
                out += to;
                at += from.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += text[at++];
    }
    return out;
}

}  // namespace jev
