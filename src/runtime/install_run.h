#pragma once
// Install and update as one operation, with its progress: make sure the deploy folder holds this build's payload,
// run install.sh (which installs and starts the runtime and may run any number of times), then wait for the local
// API's health check. Without an MCP token the first set-up follows over the local API; with one, the update is
// landed. Also the pre-flight of a first install, the classification of a failed install and the set-up trouble
// page, and the set-up pages' check-again action. Main thread unless a comment says otherwise.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"
#include "runtime/install_failure.h"
#include "runtime/install_progress.h"
#include "runtime/runtime_parts.h"
#include "runtime/setup_trouble_words.h"

namespace jev {

class RuntimeWatch;
using Json = nlohmann::json;

// The MCP server name of an assistant's name: the tools' own slug, so that the state file, the tool entries and
// uninstall's guidance sweep agree for names in any script.
std::string slugifyName(const std::string& name);
// The texts other subsystems own that the install run needs, at their least.
bool providerCredentialSatisfied(const std::string& provider, const std::string& key, const std::string& baseUrl);
std::string providerMissingCredentialMessage(const std::string& provider);

// The install wait's progress text for check number n (none: no change). `native`: the runtime mode.
std::optional<std::string> installAttemptText(int n, const std::string& jev, bool native);
// The check-again wait's progress text for check number n (none: no change).
std::optional<std::string> checkAgainAttemptText(int n, const std::string& jev, bool native);

// The set-up trouble page's view for a trouble. `jev` is the display name, `backURL` the page's back link.
SetupTroubleView setupTroubleView(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                                  const std::string& retryURL, bool dockerRollback, const std::string& jev,
                                  const std::string& backURL);

// What the getting-ready page reads of the last trouble shown.
using SetupWaitTrouble = SetupWaitShown;

class InstallRun final : public InstallTroublePages, private InstallProgress::Listener, private RuntimePart {
public:
    // `watch` takes the failure records, the stack-skew check and the start-up page of a failed update.
    InstallRun(const RuntimeContext& context, RuntimeWatch& watch);
    ~InstallRun() override;
    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    // ---- What the update flow sets and the landing page reads ----
    // Reinstall the runtime even when it is this build's version (set by the update driver).
    bool pendingForceRebuild = false;
    // Set when an update has landed; the landing page reads and clears it.
    bool updateJustLanded = false;
    // The entry the next page takes ("update" with this build's version after an update).
    std::optional<std::pair<std::string, std::string>> pendingEntry;

    InstallProgress& installProgress() { return *progress_; }
    InstallFailure& installFailure() { return installFailure_; }
    // The last trouble shown (the application's set-up wait box; none before any was shown).
    std::optional<SetupWaitTrouble> setupWaitTrouble() const;
    // The download progress the wait box holds for the getting-ready page.
    SetupWaitHeld setupWaitHeld() const;

    // ---- Pre-flight, staging and the install script (install_run.cpp) ----
    void clearOperatorStopMarker();
    bool firstSetupIsBlocked();
    void loadStagingTrouble(const std::optional<std::string>& error);
    void stageAndRunInstall(const std::filesystem::path& deployFolder, bool updateAttempt);
    void continueAfterHealthCheck();
    // Free bytes on the volume of the user's home folder.
    std::optional<std::int64_t> freeBytesForSetup();
    // The staged payload's VERSION (two levels above the deploy folder), trimmed; none when empty or unreadable.
    std::optional<std::string> deployPayloadVersion();
    void installStagingFailed();
    void runInstallScript(const std::filesystem::path& deployFolder);
    void installDidNotAnswer(const std::string& output);
    // Whether the machine is online (none: unknown).
    std::optional<bool> macIsOnline();
    // The local MCP endpoint the state file names.
    std::string mcpURL();

    // ---- Trying the first set-up again after a trouble (setup_retry.cpp) ----
    void retryFirstSetupSteps(const std::optional<std::string>& installedVersion);

    // ---- First set-up (first_setup.cpp) ----
    void completeNativeSetup(const std::string& installerOutput);
    void saveMcpToken(const std::string& token);
    // adminAccountEmail trimmed, else the .env JEV_ADMIN_EMAIL.
    std::optional<std::string> adminEmail();
    void carryJevsModelState(Json& state);

    // ---- The trouble page (install_trouble.cpp) ----
    void loadSetupTrouble(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                          const std::string& retryURL, bool dockerRollback) override;
    std::string installTroubleBackURL() override;
    void finishNativeSetupFailure(const std::string& headline, const std::string& error, const std::string& output);

private:
    void installFinished(std::int32_t status, const std::string& output);
    void retriedInstallFinished(std::int32_t status, const std::string& output);
    void installWaitEnded(bool healthy, const std::string& output);
    void landUpdate(const std::string& output);
    // The update failure record (the blocked updates have no script output to keep).
    void recordUpdateFailure(const std::string& kind, const std::string& detail, const std::string& output);
    struct FirstSetup;
    void firstSetupStep(int step, std::shared_ptr<FirstSetup> setup);
    void failSetupStep(const std::string& headline, const std::string& error, const std::string& output);
    bool hasToken();
    void setProgress(int step, std::optional<std::string> detail);

    // InstallProgress::Listener: the host decides which page draws the progress; a part no page shows goes to
    // the getting-ready page's wait box.
    void progressChanged(const InstallProgress& progress) override;
    void showPart(const std::string& step, std::int64_t done, std::int64_t total) override;
    bool updatingInFlight() override;

    RuntimeWatch& watch_;
    std::shared_ptr<InstallProgress> progress_;
    InstallFailure installFailure_;
    LifeToken life_;
};

}  // namespace jev
