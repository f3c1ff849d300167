#pragma once
// The conversation chooser's page drawn from its view: the "choose-conversations" template with "__JEV_NAME__"
// (HTML-escaped) and "__JEV_CONVERSATIONS__" (the rows as JSON for a script) filled in one pass, so that a title or
// a name spelling a placeholder stays text.
#include <string>

#include "history/conversation_chooser.h"

namespace jev::Pages {

std::string conversationChooserPage(const ConversationChooserView& view, const std::string& pageTemplate);
// With the bundle's template.
std::string conversationChooserPage(const ConversationChooserView& view);

}  // namespace jev::Pages
