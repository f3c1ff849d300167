/*
 * Builds the conversation chooser page by filling a template's two placeholders, the name escaped
 * for HTML and the conversations as JSON rows; the shorter overload supplies the bundled template.
 */
#include "pages/conversation_chooser_page.h"

#include "app/escape.h"
#include "app/paths.h"
#include "history/webchat_import.h"
#include "pages/page_assembly.h"

namespace jev::Pages {

std::string conversationChooserPage(const ConversationChooserView& view, const std::string& pageTemplate) {
    return PageAssembly::fillPlaceholders(
        pageTemplate, {{"__JEV_NAME__", escapeHTML(view.jevName)},
                       {"__JEV_CONVERSATIONS__", WebChatImport::conversationRowsJSON(view.conversations)}});
}

std::string conversationChooserPage(const ConversationChooserView& view) {
    return conversationChooserPage(view, PageAssembly::bundledText(resourcesDir(), "choose-conversations", "html"));
}

}  // namespace jev::Pages
