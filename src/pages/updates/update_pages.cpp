/*
 * Builds the two update pages, one for an update that is waiting and one for a runtime still on an
 * older version than the app. Both start from updateShell, which holds what they share, then add
 * their own wording, rows and links. Names and versions are escaped first, because the sentences
 * built around them are HTML.
 */
#include "pages/updates/update_pages.h"

#include <vector>

#include "app/escape.h"

namespace jev::Pages {

namespace {

// Where the runtime runs decides what must stay up while it rebuilds: this window for the native runtime, the
// Docker engine (there is no Docker Desktop to keep open on Linux) otherwise.
constexpr const char* kKeepWindowOpen = "Keep this window open while it runs.";
constexpr const char* kKeepDockerRunning = "Keep the Docker engine running while it runs.";

// Rows are inserted as HTML without escaping, so a caller must escape any value it puts into one.
// No rows give an empty string.
std::string signalRows(const std::vector<std::string>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += (i ? "\n" : "") + std::string("<div class=\"signal\"><span>") + rows[i] + "</span></div>";
    return out;
}

// Leaves title, lead, body and links unset for the caller. The button title is shared but its link
// is not, so each page must set primaryURL itself.
SetupShellPage updateShell() {
    SetupShellPage page;
    page.page = SetupPage::install;
    page.strip = false;
    page.glyph = false;
    page.eyebrow = "Update";
    page.primaryTitle = "Update now";
    return page;
}

}  // namespace

SetupShellPage updateWaitingPage(const UpdateWaitingView& view) {
    const std::string name = escapeHTML(view.name);
    const std::string version = escapeHTML(view.appVersion);
    SetupShellPage page = updateShell();
    page.title = name + " updates once its dream or import is done.";
    page.lead = "The app is on " + version + ". " + name +
                " itself moves to it as soon as the dream or import it is in the middle of finishes, so that work is "
                "not lost. Nothing is needed from you, and " + name + " keeps working meanwhile.";
    // The three hours are only wording here, as nothing on this page measures the wait; the text
    // must be changed along with the real limit.
    page.body = signalRows({"It waits three hours at most, then updates anyway.",
                            "Update now starts straight away. A dream stopped halfway starts again from the top next "
                            "time; an import picks up where it stopped."});
    page.primaryURL = "jevdomo://update-now";
    page.backURL = "jevdomo://close";
    page.backTitle = "Close";
    return page;
}

SetupShellPage stackSkewPage(const StackSkewView& view) {
    const std::string name = escapeHTML(view.name);
    const std::string version = escapeHTML(view.appVersion);
    const std::string stack = escapeHTML(view.stack);
    SetupShellPage page = updateShell();
    page.title = name + " is running an older version than the app.";
    // With app version 2.1 and stack 2.0 this says that the app updated to 2.1 but the assistant
    // is still running 2.0, so swapping the two values would reverse the meaning.
    page.lead = "The app updated to " + version + ", but " + name + " itself is still running " + stack +
                ". Nothing is lost, and " + name + " keeps working. It just has not picked up the newer version yet.";
    // Only the middle row depends on nativeMode. The first row carries the name, which is already
    // escaped at this point.
    page.body = signalRows({"Update now rebuilds " + name +
                                " from the version the app is carrying. It takes a few minutes and keeps every memory.",
                            view.nativeMode ? kKeepWindowOpen : kKeepDockerRunning,
                            "If it does not work, the details below are the whole story. Send them to us and we will "
                            "read them."});
    page.log = view.logTail;  // the shell escapes it into its "More info" block
    // This link differs from the waiting page's update-now although both buttons read "Update
    // now", so the two are not interchangeable.
    page.primaryURL = "jevdomo://force-update";
    page.backURL = "jevdomo://ready";
    page.backTitle = "Not now";
    return page;
}

}  // namespace jev::Pages
