// URLs the desktop opens with the application: links from other programs (the file manager's extension, tools,
// mails) handed over through the desktop entry, on the command line or by a second launch.
#include "app/log.h"
#include "shell/citations.h"
#include "shell/navigation_trust.h"
#include "app/route_table.h"
#include "shell/shell.h"

namespace jev {

void Shell::openSystemURLs(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        const auto parts = splitURL(url);
        // The scheme is compared exactly as written.
        if (!parts || parts->scheme != kLinkScheme) continue;
        if (const auto location = LanternCite::route(url)) {
            logLine("[lantern] cite " + *location);
            if (host_.heldForTerms()) {
                host_.showTermsGate();
                continue;
            }
            compact_.pendingLanternCite() = *location;
            if (!routeToWindowOwner(LanternLastView::kDefaultView))
                compact_.showCompactWindow(LanternLastView::kDefaultView, std::nullopt);
            continue;
        }
        if (parts->host == "ask") {
            host_.handleAskLink(url);
            continue;
        }
        // "compact" and any other host: the link rows for links from outside ("compact" has one; others are
        // ignored without a word).
        bridge_.openLinks({url});
    }
}

}  // namespace jev
