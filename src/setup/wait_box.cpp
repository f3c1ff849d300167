// The set-up wait box's readers on the wizard's side: the getting-ready page's state and its download restart,
// the set-up trouble page's links (retry, re-stage, the settings panes, the support letter) and where a stop of
// the first set-up is recorded.
#include "setup/wait_box.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/platform_words.h"
#include "app/redact.h"
#include "app/settings.h"
#include "app/text.h"
#include "app/url_text.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "reports/redacted_paths.h"
#include "setup/install_pages.h"
#include "setup/setup_wizard.h"

namespace fs = std::filesystem;

namespace jev {

namespace SetupWait {

namespace {
constexpr std::size_t kLetterTailCharacters = 900;
// The letter's words, as the product writes them. The system line is "Jev <version>, <the system's name>".
constexpr const char* kLetterOpening = "Hi,\n\nJev stopped while I was setting it up, and trying again did not help.\n\n";
constexpr const char* kLetterSystemWord = ", ";
constexpr const char* kLetterSubject = "Jev setup stopped: ";

bool knownKind(const std::string& kind) {
    return std::find(SetupReportFacts::stopKinds.begin(), SetupReportFacts::stopKinds.end(), kind) !=
           SetupReportFacts::stopKinds.end();
}
}  // namespace

SetupReportFacts::Stop stopFor(const std::string& kind, bool checkFirst, bool deployPresent, int installProgressIndex) {
    SetupReportFacts::Stop stop;
    stop.kind = knownKind(kind) ? kind : "other";
    if (checkFirst)
        stop.at = "check";
    else if (stop.kind == "unpack-failed" || !deployPresent)
        stop.at = "unpack";
    else if (stop.kind == "no-answer")
        stop.at = "first-answer";
    else if (stop.kind == "jev-quiet" || stop.kind == "setup-not-saved")
        stop.at = "first-steps";
    else
        stop.at = SetupReportFacts::installStages[static_cast<std::size_t>(std::clamp(installProgressIndex, 0, 4))];
    return stop;
}

std::optional<std::string> letterURL(const LetterFacts& facts) {
    const std::string address = trimWhitespaceAndNewlines(facts.supportAddress);
    if (address.empty()) return std::nullopt;
    const std::string kindText = facts.shown.kind.empty() ? "unknown" : facts.shown.kind;
    // What leaves the computer in the letter carries no secret and none of the operator's paths.
    const std::string detail = trimWhitespaceAndNewlines(redactedPaths(redactSecrets(facts.shown.detail)));
    std::string tail = "none";
    if (!detail.empty()) {
        const auto characters = splitCharacters(detail);
        const std::size_t from = characters.size() > kLetterTailCharacters ? characters.size() - kLetterTailCharacters : 0;
        tail.clear();
        for (std::size_t i = from; i < characters.size(); ++i) tail += characters[i];
    }
    const std::string body = std::string(kLetterOpening) + "What the app says: " + facts.shown.title + "\nKind: " +
                             kindText + "\nJev " + facts.version + kLetterSystemWord + facts.os +
                             "\n\nDetails for support:\n" + tail + "\n";
    return "mailto:" + percentEncodeKeeping(address, "@.-_+~") + "?subject=" +
           percentEncode(std::string(kLetterSubject) + kindText) + "&body=" + percentEncode(body);
}

std::string supportAddress() {
    const char* set = std::getenv("JEV_DOMO_SUPPORT_EMAIL");
    if (set && !isBlank(set)) return trimWhitespaceAndNewlines(set);
    return "support@" + productSiteHost();
}

std::string systemName(const std::vector<std::filesystem::path>& releaseFiles) {
    // The first file that exists decides; os-release(5) keeps /usr/lib/os-release as the fallback.
    for (const auto& file : releaseFiles) {
        std::ifstream release(file);
        if (!release) continue;
        std::stringstream text;
        text << release.rdbuf();
        return osPrettyName(text.str()).value_or(PlatformWords::kUnnamedSystem);
    }
    return PlatformWords::kUnnamedSystem;
}

std::optional<std::string> osPrettyName(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = trimWhitespaceAndNewlines(line.substr(12));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace SetupWait

// ---- The getting-ready page's state and its download restart ------------------------------------------------

bool SetupWizard::setupIsDownloading() {
    const RuntimeApi::InstallProgressFacts progress = app_.runtime().installProgressFacts();
    return InstallPages::setupIsDownloading({app_.shell().busy(), app_.supportFiles().tokenSaved(), progress.index,
                                             setupWait().held().downloading, progress.note});
}

Json SetupWizard::setupWaitState() {
    // The four numbers in one read of the box; busy and downloading after the lock is released.
    const SetupWaitHeld held = setupWait().held();
    return InstallPages::setupWaitState(held, setupIsDownloading(), app_.shell().busy());
}

std::string SetupWizard::gettingReadyState() {
    const bool ready = app_.defaults().boolValue("jevUseWithInstallReady").value_or(false) &&
                       app_.supportFiles().tokenSaved();
    return InstallPages::gettingReadyState(ready, app_.runtime().installProgressFacts().index, session().jevName,
                                           setupWaitState());
}

void SetupWizard::pushGettingReadyState() {
    onMain(life_.guard([this] {
        if (currentSetupPage() != "getting-ready" || !app_.shell().mainWindowExists()) return;
        toPage().answer("jevGettingReady", Json::parse(gettingReadyState(), nullptr, false));
    }));
}

void SetupWizard::restartSetupDownload() {
    if (!setupIsDownloading()) {
        pushGettingReadyState();
        return;
    }
    // An empty marker file asks the install script to start its download again; its folder is not made here.
    const fs::path marker = app_.supportFiles().applicationSupportURL() / "native" / ".pack-download-again";
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    const bool left = out.good();
    logLine(std::string("[setup-wait] asked the installer to start the download again: ") +
            (left ? "left the request" : "could not leave the request"));
}

// ---- The trouble page's links --------------------------------------------------------------------------------

bool SetupWizard::handleSetupTroubleLink(const std::string& host) {
    Workspace& workspace = *app_.platform().workspace;
    if (host == "trouble-retry") {
        if (!app_.supportFiles().tokenSaved() && app_.updates().installedAppVersion() &&
            !app_.restore().state().pendingRestoreArchive)
            retryFirstSetupSteps();
        else
            startJev();
    } else if (host == "trouble-restage") {
        if (!app_.supportFiles().deployDir())
            if (auto staged = app_.updates().prepareRuntime(false)) app_.supportFiles().setDeployDir(*staged);
        if (app_.supportFiles().deployDir()) startJev();
    } else if (host == "trouble-wifi") {
        workspace.openSettingsPane(SettingsPane::wifi);
    } else if (host == "trouble-storage") {
        workspace.openSettingsPane(SettingsPane::storage);
    } else if (host == "trouble-privacy") {
        workspace.openSettingsPane(SettingsPane::privacy);
    } else if (host == "trouble-write") {
        writeToUsAboutSetup();
    } else {
        return false;
    }
    return true;
}

void SetupWizard::writeToUsAboutSetup() {
    SetupWait::LetterFacts facts;
    facts.shown = setupWait().trouble();
    facts.version = app_.supportFiles().bundledAppVersion();
    if (facts.version.empty()) facts.version = "?";
    facts.os = SetupWait::systemName();
    facts.supportAddress = SetupWait::supportAddress();
    const auto url = SetupWait::letterURL(facts);
    if (!url) return;
    logLine("[setup-trouble] opening a letter to us about " + facts.shown.kind);
    app_.platform().workspace->openURL(*url);
}

void SetupWizard::retryFirstSetupSteps() {
    if (app_.shell().busy()) return;
    app_.shell().setBusy(true);
    app_.shell().setStatus("Checking " + app_.displayName());
    loadGettingReadyPage();
    app_.runtime().retryFirstSetupSteps(app_.updates().installedAppVersion());
}

void SetupWizard::noteSetupStopped(const std::string& kind, bool checkFirst) {
    if (app_.supportFiles().tokenSaved()) return;
    const SetupReportFacts::Stop stop = SetupWait::stopFor(kind, checkFirst, app_.supportFiles().deployDir().has_value(),
                                                           app_.runtime().installProgressFacts().index);
    setupFacts().change([&stop](SetupFactsHeld& held) {
        held.stop = stop;
        return true;
    });
    app_.reports().reportSetupFact();
}

}  // namespace jev
