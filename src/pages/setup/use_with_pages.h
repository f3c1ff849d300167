#pragma once
// The use-with page (the tools the assistant should remember, their rows drawn by the page's script, what
// connecting changes, the hosted model's state) and the soul page (the operator's words about the assistant).
#include <string>

#include <nlohmann/json.hpp>

#include "app/features/page_models.h"
#include "app/features/surface_changes_view.h"

namespace jev::Pages {

struct UseWithView {
    std::string jev;
    bool anyFound = false;  // a row's tool was found on this computer
    std::string message;    // "" for none
    SurfaceChangesView changes;
    nlohmann::json rows = nlohmann::json::array();  // the rows as the page's script takes them
    bool canCopy = false;                           // the connection details can be copied
    std::string modelState;                         // the hosted model's state word
    bool operator==(const UseWithView&) const = default;
};

struct SoulView {
    std::string jev;
    std::string message;  // "" for none
    std::string jevName;  // the name the operator gave
    std::string operatorAbout;
    std::string operatorName;
    std::string operatorPersona;
    std::string operatorPersonaAlso;
    bool operator==(const SoulView&) const = default;
};

SetupShellPage useWithPage(const UseWithView& view);
SetupShellPage soulPage(const SoulView& view);

// `escapedName` is already HTML-escaped.
std::string useWithLead(bool anyFound, const std::string& escapedName);

}  // namespace jev::Pages
