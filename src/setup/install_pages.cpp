/*
 * Decides whether a download is to be shown, then builds the page's state from that decision. The
 * result of setupIsDownloading is meant for setupWaitState, whose object gettingReadyState merges
 * into its own and writes as text for gettingReadyCallback to wrap in a script call.
 */
#include "setup/install_pages.h"

#include <nlohmann/json.hpp>

#include "app/assistant_name.h"
#include "app/escape.h"

namespace jev::InstallPages {

namespace {
// Compared by its full text, so the wording must stay identical to the note the install reports,
// or unpacking would count as downloading.
constexpr const char* kUnpackingNote = "Unpacking what Jev needs to run";
}  // namespace

bool setupIsDownloading(const DownloadingFacts& facts) {
    return facts.busy && !facts.tokenPresent && facts.installProgressIndex == 0 && facts.boxDownloading &&
           facts.installProgressNote != kUnpackingNote;
}

Json setupWaitState(const SetupWaitHeld& held, bool downloading, bool running) {
    Json state = Json::object();
    state["running"] = running;
    state["downloading"] = downloading;
    // Held figures are hidden outside a download: with 30 of 120 held on attempt 2 of 3, a false
    // `downloading` gives 0 of 0 on attempt 1 of 1.
    state["done"] = downloading ? held.done : 0;
    state["total"] = downloading ? held.total : 0;
    state["attempt"] = downloading ? held.attempt : 1;
    state["attempts"] = downloading ? held.attempts : 1;
    return state;
}

std::string gettingReadyState(bool ready, int stage, const std::string& name, const Json& waitState) {
    Json state = {{"ready", ready}, {"stage", stage}, {"name", effectiveJevName(name)}};
    // Wait keys are written last, so they replace a key of the same name. A value that is not an
    // object adds nothing.
    if (waitState.is_object())
        for (const auto& [key, value] : waitState.items()) state[key] = value;
    // The text goes into the page's script and into a call: written so that no string can end the script.
    return jsonForScript(state);
}

// The state is placed unquoted, as a script literal, so it must already be JSON text made for
// scripts. The && makes the call do nothing while the page has not defined the function.
std::string gettingReadyCallback(const std::string& stateJSON) {
    return "window.jevGettingReady && window.jevGettingReady(" + stateJSON + ");";
}

}  // namespace jev::InstallPages
