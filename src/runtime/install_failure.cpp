#include "runtime/install_failure.h"

#include <vector>

#include "app/escape.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/text.h"
#include "reports/pcre_pattern.h"

namespace jev {

namespace {

// The words of these pages, in one place (some still name the original platform's things).
constexpr const char* kRetryURL = "jevdomo://start";
constexpr const char* kStatusDockerStarting = "Docker starting";
constexpr const char* kStatusDockerNeeded = "Docker needed";
constexpr const char* kStatusNeedsAttention = "Needs attention";
constexpr const char* kDockerWaitingTitle = "Docker is getting ready.";
constexpr const char* kDockerWaitingLead =
    "Docker Desktop is installed and has been opened. Finish any Docker prompt, then continue setup here.";
constexpr const char* kDockerNeededTitleTail = " needs Docker Desktop.";
constexpr const char* kDockerNeededLeadTail =
    " tried to prepare Docker Desktop automatically. If macOS asks for permission, finish that step, then continue "
    "setup.";
constexpr const char* kDockerPageDetail = "Docker Desktop may still show its own first-run terms or helper prompt.";
constexpr const char* kDockerLink =
    "<div class=\"signal\"><a href=\"jevdomo://docker\">Open Docker Desktop</a></div>";
constexpr const char* kDiskFullTitle = "Your Mac is low on disk space.";
constexpr const char* kDiskFullSteps[] = {"Empty the Trash or remove some large files.", "Then click Try again."};
constexpr const char* kDaemonDownSettle = "Open Docker Desktop and let it settle (the menu-bar whale stops animating).";
constexpr const char* kDockerChecksTail =
    " checks Docker Desktop in <code>/Applications</code>, <code>~/Applications</code>, Homebrew paths, and Docker "
    "Desktop's bundled CLI.";
constexpr const char* kDockerDownloadsTail =
    " downloads Docker Desktop for this Mac and installs it before continuing.";
constexpr const char* kTryAgainMoreInfo = "Then click Try again. If it keeps failing, open More info below.";

const std::vector<std::string> kDaemonDownPhrases = {"cannot connect to the docker daemon",
                                                     "is the docker daemon running", "docker daemon is not running",
                                                     "error during connect"};
const std::vector<std::string> kDownloadTimedOutPhrases = {
    "deadlineexceeded", "context deadline exceeded", "failed to solve", "failed to fetch", "failed to resolve",
    "timeout exceeded while awaiting"};
const std::vector<std::string> kPortBusyPhrases = {"address already in use", "port is already allocated",
                                                   "bind for", "ports are not available"};
const std::vector<std::string> kDiskFullPhrases = {"no space left on device"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool containsAny(const std::string& text, const std::vector<std::string>& parts) {
    for (const auto& p : parts)
        if (contains(text, p)) return true;
    return false;
}

std::string signals(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += setupSignalLine(t);
    return out;
}

std::string rollbackLine(const std::string& escapedName) {
    return "<div class=\"signal\"><a href=\"jevdomo://back-to-docker\">Go back to Docker for now</a><span> — your "
           "memory never left it; " +
           escapedName + " returns exactly as it was, and the move stays available for another try.</span></div>";
}

SetupShellPage classifiedPage(const std::string& title, const std::string& lead, const std::string& body,
                              const std::string& output, const std::string& backURL) {
    SetupShellPage page;
    page.title = title;
    page.eyebrow = "Setup";
    page.lead = lead;
    page.body = body;
    page.primaryTitle = "Try again";
    page.primaryURL = kRetryURL;
    page.backURL = backURL;
    page.backTitle = "Back";
    page.log = output;
    return page;
}

// The script's own explanation in a marker line, without the marker and without its advice to switch the runtime
// back to Docker by hand.
std::string explainedLead(const std::string& line) {
    static const PcrePattern marker(R"(^.*JEV_[A-Z_]+:\s*)");
    static const PcrePattern advice(R"([,;.]?\s*(or\s+)?[Ss]et JEV_DOMO_RUNTIME=docker[^.]*\.?)");
    return advice.replaceAll(marker.replaceAll(line, ""), ".");
}

}  // namespace

SetupShellPage dockerSetupPage(const std::string& title, const std::string& eyebrow, const std::string& lead,
                               const std::string& output, const std::string& jev, const std::string& backURL) {
    const std::string n = escapeHTML(jev);
    SetupShellPage page;
    page.title = title;
    page.eyebrow = eyebrow;
    page.lead = lead;
    page.body = "  <div class=\"signal\"><span>" + n + kDockerChecksTail +
                "</span></div>\n"
                "  <div class=\"signal\"><span>If Docker is already installed, " +
                n +
                " opens it and waits for the engine to become ready.</span></div>\n"
                "  <div class=\"signal\"><span>If Docker is missing, " +
                n + kDockerDownloadsTail + "</span></div>";
    page.primaryTitle = "Continue setup";
    page.primaryURL = kRetryURL;
    page.backURL = backURL;
    page.backTitle = "Back";
    page.detail = escapeHTML(kDockerPageDetail);
    page.log = output;
    return page;
}

InstallFailureOutcome classifyInstallFailure(const std::string& output, const InstallFailureContext& context) {
    const std::string& jev = context.jev;
    const std::string n = escapeHTML(jev);
    InstallFailureOutcome outcome;

    if (contains(output, "JEV_DOCKER_WAITING")) {
        outcome.kind = "docker-waiting";
        outcome.status = kStatusDockerStarting;
        outcome.page = dockerSetupPage(escapeHTML(kDockerWaitingTitle), "Runtime", escapeHTML(kDockerWaitingLead),
                                       output, jev, context.backURL);
        return outcome;
    }
    if (contains(output, "JEV_DOCKER_INSTALLING") || contains(output, "JEV_DOCKER_INSTALL_FAILED") ||
        contains(output, "JEV_DOCKER_MISSING")) {
        outcome.kind = "docker-needed";
        outcome.status = kStatusDockerNeeded;
        outcome.page = dockerSetupPage(n + kDockerNeededTitleTail, "Runtime", n + kDockerNeededLeadTail, output, jev,
                                       context.backURL);
        return outcome;
    }

    outcome.status = kStatusNeedsAttention;
    const std::string lower = toLowerUnicode(output);
    if (context.native) {
        if (auto trouble = SetupTroubleWords::installTrouble(output, jev, context.updating)) {
            outcome.kind = "trouble";
            outcome.trouble = std::move(*trouble);
            return outcome;
        }
        // The last line in which the script explains a native-mode or migration failure.
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (;;) {
            std::size_t end = output.find('\n', start);
            lines.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!contains(*it, "JEV_NATIVE_") && !contains(*it, "JEV_MIGRATE_")) continue;
            std::string body = signals({kTryAgainMoreInfo});
            if (context.dockerRollback) body += rollbackLine(n);
            outcome.kind = "explained";
            outcome.page = classifiedPage("Setup needs attention.", escapeHTML(explainedLead(*it)), body, output,
                                          context.backURL);
            return outcome;
        }
    }

    const bool native = context.native;
    const std::string tryAgainReuses =
        "Then click Try again. " + jev + " reuses what already downloaded, so a second attempt is usually quick.";
    if (containsAny(lower, kDaemonDownPhrases) || contains(output, "JEV_DOCKER_NOT_RUNNING")) {
        outcome.kind = "daemon-down";
        outcome.page = classifiedPage(
            escapeHTML("Docker isn't running."),
            n + " runs on Docker Desktop. Open Docker, wait for it to finish starting, then try again.",
            signals({kDaemonDownSettle, "Then click Try again below."}) +
                kDockerLink,
            output, context.backURL);
    } else if (containsAny(lower, kDownloadTimedOutPhrases)) {
        outcome.kind = "download-timed-out";
        if (native) {
            outcome.page = classifiedPage(
                "A component took too long to download.",
                n + " needed to fetch part of its runtime and it timed out. Usually a slow network.",
                signals({"Check you are online.", tryAgainReuses}), output, context.backURL);
        } else {
            outcome.page = classifiedPage(
                "A component took too long to download.",
                n + " needed to fetch part of its runtime and it timed out. Usually a slow network, or Docker still "
                    "warming up.",
                signals({"Check you are online and that Docker Desktop has finished starting.", tryAgainReuses}) +
                    kDockerLink,
                output, context.backURL);
        }
    } else if (containsAny(lower, kPortBusyPhrases)) {
        outcome.kind = "port-busy";
        outcome.page = classifiedPage(
            "A port " + n + " needs is busy.",
            "Another app is using a local port " + n + " needs (8111, 8211, or 5441). Quit it, then try again.",
            signals({"Often a previous Jev still running, or another local server.",
                     "Quit the other app, then click Try again."}),
            output, context.backURL);
    } else if (containsAny(lower, kDiskFullPhrases)) {
        outcome.kind = "disk-full";
        const std::string lead =
            native ? n + " ran out of room while writing its runtime. Free up some space, then try again."
                   : std::string("Docker could not write its images. Free up some space, then try again.");
        outcome.page = classifiedPage(kDiskFullTitle, lead, signals({kDiskFullSteps[0], kDiskFullSteps[1]}), output,
                                      context.backURL);
    } else {
        outcome.kind = "other";
        const std::string lead = n + " could not finish setting up. This is usually temporary.";
        std::string body;
        if (native) {
            body = signals({kTryAgainMoreInfo});
            if (context.dockerRollback) body += rollbackLine(n);
        } else {
            body = signals({"If Docker Desktop was just opened, give it a moment to finish starting.",
                            kTryAgainMoreInfo}) +
                   kDockerLink;
        }
        outcome.page = classifiedPage("Setup hit a snag.", lead, body, output, context.backURL);
    }
    return outcome;
}

std::filesystem::path migratedFromDockerMarker(JevDomoApp& app) {
    return app.operatorHomeURL() / ".local" / "share" / "Jev Domo" / "native" / ".migrated-from-docker";
}

InstallFailure::InstallFailure(JevDomoApp& app) : app_(app) {}

bool InstallFailure::dockerRollbackAvailable() {
    auto text = readFile(migratedFromDockerMarker(app_));
    if (!text || !isValidUtf8(*text)) return false;
    return text->find("\"volumes_cleaned_at\"") == std::string::npos;
}

std::string InstallFailure::backURL() {
    return neighbours.installTroubleBackURL ? neighbours.installTroubleBackURL() : std::string("jevdomo://soul");
}

void InstallFailure::show(const SetupShellPage& page) {
    if (neighbours.showPage) {
        neighbours.showPage(page);
    } else {
        app_.shell().showPage(page);
    }
}

void InstallFailure::handleInstallFailure(const std::string& output) {
    InstallFailureContext context;
    context.jev = app_.displayName();
    context.native = app_.domoRuntimeMode() == "native";
    context.updating = app_.supportFiles().mcpToken().has_value();
    context.dockerRollback = dockerRollbackAvailable();
    context.backURL = backURL();
    InstallFailureOutcome outcome = classifyInstallFailure(output, context);
    app_.shell().setStatus(outcome.status);
    if (outcome.trouble) {
        if (neighbours.loadSetupTrouble) {
            neighbours.loadSetupTrouble(*outcome.trouble, output, kRetryURL, context.dockerRollback);
            return;
        }
        // Without the trouble page, the trouble's own words on the plain set-up page.
        logLine("[setup-trouble] " + outcome.trouble->kind);
        std::vector<std::string> steps = outcome.trouble->steps;
        outcome.page = classifiedPage(escapeHTML(outcome.trouble->title), escapeHTML(outcome.trouble->lead),
                                      signals(steps), output, context.backURL);
    }
    app_.setup().setCurrentSetupPage("installing");
    show(outcome.page);
}

void InstallFailure::loadDockerSetupPage(const std::string& title, const std::string& eyebrow,
                                         const std::string& lead, const std::string& output) {
    app_.setup().setCurrentSetupPage("installing");
    show(dockerSetupPage(title, eyebrow, lead, output, app_.displayName(), backURL()));
}

}  // namespace jev
