#pragma once
// What went wrong when install.sh ended with a non-zero status, decided from its combined output alone: Docker
// still starting or missing, a set-up trouble the trouble words know, a failure the script explained in a marker
// line, or one of the phrase classes (Docker not running, a download that timed out, a busy port, a full disk,
// anything else). Each ends in one set-up page (src/pages builds it from the view) with "Try again" and, where it
// helps, a link to Docker or back to the Docker runtime.
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime_page_models.h"
#include "runtime/setup_trouble_words.h"

namespace jev {

class RuntimeCore;
class RuntimeHost;

// What the classification reads besides the output.
struct InstallFailureContext {
    std::string jev;              // display name, plain
    bool native = true;           // the runtime mode is "native"
    bool updating = false;        // an MCP token is saved: the runtime was installed before
    bool dockerRollback = false;  // the move from Docker can still be undone
    std::string backURL = "jevdomo://soul";
};

struct InstallFailureOutcome {
    // "docker-waiting", "docker-needed", "trouble", "explained", "daemon-down", "download-timed-out", "port-busy",
    // "disk-full" or "other".
    std::string kind;
    std::string status;
    // For "trouble": shown through the set-up trouble page with the output as detail, retry "jevdomo://start"
    // and the Docker rollback of the context. For every other kind: the page's view.
    std::optional<SetupTroubleWords::Trouble> trouble;
    InstallFailureView view;
};

InstallFailureOutcome classifyInstallFailure(const std::string& output, const InstallFailureContext& context);

// The migration marker under the operator's home, written by the runtime when it moves a Docker installation
// onto native processes.
std::filesystem::path migratedFromDockerMarker(const std::filesystem::path& operatorHome);

// Where the classification's trouble goes: the install run's set-up trouble page.
class InstallTroublePages {
public:
    virtual ~InstallTroublePages() = default;
    virtual void loadSetupTrouble(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                                  const std::string& retryURL, bool dockerRollback) = 0;
    virtual std::string installTroubleBackURL() = 0;
};

class InstallFailure {
public:
    InstallFailure(RuntimeCore& core, RuntimeHost& host, InstallTroublePages& trouble);

    // Main thread. Classifies the output of a failed install, sets the status line and shows the page.
    void handleInstallFailure(const std::string& output);
    // True while the migration marker can be read as UTF-8 and does not hold "\"volumes_cleaned_at\"".
    bool dockerRollbackAvailable();

private:
    RuntimeCore& core_;
    RuntimeHost& host_;
    InstallTroublePages& trouble_;
};

}  // namespace jev
