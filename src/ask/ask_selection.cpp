#include "ask/ask_selection.h"

#include <glib.h>

#include "app/text.h"

namespace jev {

std::optional<AskOrigin> selectionOrigin(const SelectionContents& contents, const std::string& source, bool keep) {
    // Only local files count as files (a web address in a URI list is not one).
    for (const auto& uri : contents.fileURIs) {
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!path) continue;
        std::string file(path);
        g_free(path);
        return AskOrigin::fileAct(file, keep ? "keep" : "ask");
    }
    std::string text = trimWhitespaceAndNewlines(contents.text);
    if (text.empty()) return std::nullopt;
    return AskOrigin::selection(std::move(text), source, keep);
}

}  // namespace jev
