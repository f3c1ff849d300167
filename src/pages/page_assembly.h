#pragma once
// Page assembly: every page the application draws itself is an HTML resource of the bundle, read here with the
// two shared style sheets filled in.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace jev {

namespace PageAssembly {

// The resource "<name>.<ext>" at the root of `resourcesDir`, read as UTF-8, with every "__JEV_TOKENS__"
// replaced by the token sheet and every "__JEV_COMPONENTS__" by the component sheet. A missing or non-UTF-8
// resource logs one line and yields the incomplete-build page instead (without the sheets), so callers
// always get a page to fill and show. Pure apart from the log line; callable from any thread.
std::string bundledText(const std::filesystem::path& resourcesDir, const std::string& name, const std::string& ext);

// The page shown in place of a resource the bundle lacks.
std::string incompleteBuildPage(const std::string& name, const std::string& ext);

// The filled "load-html" message page. `title`, `body` and `actionsHTML` are HTML and go in unchanged;
// `detail` is plain text and is escaped into a collapsed "Details for support" block. The title is filled
// last, so placeholders inside it are never expanded.
std::string loadHTMLDocument(const std::filesystem::path& resourcesDir, const std::string& title,
                             const std::string& body, const std::string& detail, const std::string& actionsHTML);

// Replaces every occurrence of `token` in `text` (left to right, replacements are not rescanned).
void replaceAll(std::string& text, const std::string& token, const std::string& value);

// Fills every placeholder of a page template in one pass: what was put in is never read again, so a name that
// spells another placeholder stays text. At one place the first of `values` that matches wins.
std::string fillPlaceholders(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace PageAssembly

}  // namespace jev
