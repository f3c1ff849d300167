#include "setup/install_pages.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/platform_words.h"
#include "app/text.h"
#include "pages/page_assembly.h"
#include "updates/update_progress.h"

namespace jev::InstallPages {

namespace {
constexpr const char* kUnpackingNote = "Unpacking what Jev needs to run";

std::string shownName(const std::string& name) {
    std::string trimmed = trimWhitespaceAndNewlines(name);
    return trimmed.empty() ? "Jev" : trimmed;
}
}  // namespace

bool setupIsDownloading(const DownloadingFacts& facts) {
    return facts.busy && !facts.tokenPresent && facts.installProgressIndex == 0 && facts.boxDownloading &&
           facts.installProgressNote != kUnpackingNote;
}

Json setupWaitState(const SetupWaitHeld& held, bool downloading, bool running) {
    Json state = Json::object();
    state["running"] = running;
    state["downloading"] = downloading;
    state["done"] = downloading ? held.done : 0;
    state["total"] = downloading ? held.total : 0;
    state["attempt"] = downloading ? held.attempt : 1;
    state["attempts"] = downloading ? held.attempts : 1;
    return state;
}

std::string gettingReadyState(bool ready, int stage, const std::string& name, const Json& waitState) {
    Json state = {{"ready", ready}, {"stage", stage}, {"name", shownName(name)}};
    if (waitState.is_object())
        for (const auto& [key, value] : waitState.items()) state[key] = value;
    // The text goes into the page's script and into a call: written so that no string can end the script.
    return jsonForScript(state);
}

SetupShellPage gettingReadyPage(const std::string& name, std::string body, std::string script,
                                const std::string& stateJSON) {
    const std::string escaped = escapeHTML(shownName(name));
    PageAssembly::replaceAll(body, "__JEV_NAME__", escaped);
    PageAssembly::replaceAll(script, "__JEV_READY_STATE__", stateJSON);
    SetupShellPage page;
    page.page = SetupPage::install;
    page.title = "Getting " + escaped + " ready.";
    page.lead = escaped + " is setting itself up on " + PlatformWords::kThisComputer +
                ". Usually about two minutes, longer on a slow connection.";
    page.body = std::move(body);
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://sources";
    page.script = std::move(script);
    page.glyph = false;
    return page;
}

SetupShellPage installingPage(const InstallingFacts& facts, std::string body, std::string script) {
    const std::string name = escapeHTML(shownName(facts.name));
    const int step = std::min(facts.installProgressIndex + 1, 5);
    const auto escape = [](std::string_view text) { return escapeHTML(text); };
    PageAssembly::replaceAll(body, "__JEV_INSTALL_PROGRESS_PERCENT__",
                             std::to_string(UpdateProgress::stepperPercent(facts.installProgressIndex)));
    PageAssembly::replaceAll(body, "__JEV_INSTALL_PROGRESS_ROWS__",
                             UpdateProgress::stepperRows(facts.installProgressIndex, escape));
    PageAssembly::replaceAll(body, "__JEV_INSTALL_PROGRESS_STEPS_COUNT__", "5");
    PageAssembly::replaceAll(body, "__JEV_STEP_NUMBER__", std::to_string(step));
    PageAssembly::replaceAll(body, "__JEV_INSTALL_PROGRESS_DETAIL__", escapeHTML(facts.installProgressDetail));
    SetupShellPage page;
    page.page = SetupPage::install;
    if (facts.installedBefore && !facts.restorePending) {
        page.title = "Updating " + name + ".";
        page.lead = name + " is putting the update in place. Your memories and settings are kept.";
    } else if (facts.restorePending) {
        page.title = "Setting up " + name + ".";
        page.lead = "A few minutes, then your memories come back.";
    } else {
        page.title = "Setting up " + name + ".";
        page.lead = name + " is getting itself ready on " + PlatformWords::kThisComputer +
                    ". The first time takes a few minutes. Nothing from your chats is being read yet.";
    }
    page.body = std::move(body);
    page.script = std::move(script);
    page.glyph = false;
    return page;
}

std::string gettingReadyCallback(const std::string& stateJSON) {
    return "window.jevGettingReady && window.jevGettingReady(" + stateJSON + ");";
}

}  // namespace jev::InstallPages
