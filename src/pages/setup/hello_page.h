#pragma once
// The hello page, the last page of first-time set-up: the assistant greets the operator and names the connected
// tools it can be asked from (or the hosted model's waitlist), with a place for what it learns while it shows.
#include <string>
#include <vector>

#include "app/features/page_models.h"

namespace jev::Pages {

struct HelloView {
    std::string jev;                 // the display name
    std::string operatorName;        // as the operator gave it
    std::vector<std::string> tools;  // the connected tools' names, in launch order
    bool waitlist = false;           // on the hosted model's waitlist: its sentence stands in for the tools
    bool noHistory = false;          // set-up brought in no history
    bool operator==(const HelloView&) const = default;
};

SetupShellPage helloPage(const HelloView& view);

// "Hello, <escaped name>." or "Hello." for a name of white space only.
std::string helloGreeting(const std::string& operatorName);
// The one line of connected tools, as an HTML fragment.
std::string helloToolsLine(const std::vector<std::string>& tools, const std::string& jevName);

}  // namespace jev::Pages
