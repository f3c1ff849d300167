#pragma once
// The set-up page of history sources (page id "connect") drawn from its view: the available sources as cards,
// ticked when selected, the web-chat export control, the card that names refused folders, and the assistant's
// name in markup and in the page's script.
#include <string>
#include <vector>

#include "app/features/page_models.h"
#include "history/source_counts.h"

namespace jev::Pages {

struct SelectionPageTemplates {
    std::string body;        // the "selection-body" resource
    std::string script;      // the "selection-script" resource
    std::string deniedCard;  // the "access-denied-card" resource
    std::string validationScript;
};
// The bundle's resources and the set-up pages' field checks.
SelectionPageTemplates bundledSelectionTemplates();

// Available sources only, as cards ticked when selected; the export control's state in its data-state attribute;
// refused folders named, and then no way on but "Waiting on permission".
SetupShellPage selectionPage(const SelectionPageView& view, const SelectionPageTemplates& templates);

// ---- Its parts ----
// The assistant's name on the page: trimmed of white space and line breaks; "Jev" when empty.
std::string pageName(const std::string& name);
// One group of source cards for the input name "imports"; an empty string for an empty list.
std::string sourceGroupHTML(const std::string& title, const std::vector<SourceOption>& options);
// The "access-denied-card" template with the denied labels and the assistant's name put in, each HTML-escaped;
// "" when nothing was denied. `name` is trimmed of white space and line breaks, "Jev" when empty.
std::string accessDeniedHTML(const ProtectedAccess::Survey& survey, const std::string& name,
                             const std::string& cardTemplate);

}  // namespace jev::Pages
