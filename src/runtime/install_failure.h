#pragma once
// What went wrong when install.sh ended with a non-zero status, decided from its combined output alone: Docker
// still starting or missing, a set-up trouble the trouble words know, a failure the script explained in a marker
// line, or one of the phrase classes (Docker not running, a download that timed out, a busy port, a full disk,
// anything else). Each ends in one set-up page with "Try again" and, where it helps, a link to Docker or back to
// the Docker runtime.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/setup_shell_page.h"
#include "setup/setup_trouble_words.h"

namespace jev {

class JevDomoApp;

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
    // and the Docker rollback of the context. For every other kind: the page.
    std::optional<SetupTroubleWords::Trouble> trouble;
    SetupShellPage page;
};

InstallFailureOutcome classifyInstallFailure(const std::string& output, const InstallFailureContext& context);

// The Docker set-up page. `title` and `lead` are HTML (the display name in them already escaped).
SetupShellPage dockerSetupPage(const std::string& title, const std::string& eyebrow, const std::string& lead,
                               const std::string& output, const std::string& jev, const std::string& backURL);

// The migration marker under the operator's home, written by the runtime when it moves a Docker installation
// onto native processes.
std::filesystem::path migratedFromDockerMarker(JevDomoApp& app);

class InstallFailure {
public:
    // Services of the set-up trouble page; the integrator wires them to the runtime lifecycle's own.
    struct Neighbours {
        std::function<void(const SetupTroubleWords::Trouble& trouble, const std::string& detail,
                           const std::string& retryURL, bool dockerRollback)>
            loadSetupTrouble;
        std::function<std::string()> installTroubleBackURL;
        // Unset: the shell shows the page.
        std::function<void(const SetupShellPage&)> showPage;
    };

    explicit InstallFailure(JevDomoApp& app);
    Neighbours neighbours;

    // Main thread. Classifies the output of a failed install, sets the status line and shows the page.
    void handleInstallFailure(const std::string& output);
    // Main thread. Shows the Docker set-up page; `title` and `lead` are HTML.
    void loadDockerSetupPage(const std::string& title, const std::string& eyebrow, const std::string& lead,
                             const std::string& output);
    // True while the migration marker can be read as UTF-8 and does not hold "\"volumes_cleaned_at\"".
    bool dockerRollbackAvailable();

private:
    void show(const SetupShellPage& page);
    std::string backURL();

    JevDomoApp& app_;
};

}  // namespace jev
