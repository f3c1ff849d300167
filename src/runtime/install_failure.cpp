/*
 * Sorts an install run's output into one kind of failure and shows the page for it. The handler
 * gathers the context, passes it with the output to the classifier, sets the status and then opens
 * either the trouble page or the general failure page. The classifier touches no shared state and
 * stops at its first match, so the order of its tests is part of its result: Docker markers, then
 * native-mode explanations, then phrases in the lowered text.
 */
#include "runtime/install_failure.h"

#include <vector>

#include "app/files.h"
#include "app/text.h"
#include "reports/pcre_pattern.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"

namespace jev {

namespace {

constexpr const char* kRetryURL = "jevdomo://start";
constexpr const char* kStatusDockerStarting = "Docker starting";
constexpr const char* kStatusDockerNeeded = "Docker needed";
constexpr const char* kStatusNeedsAttention = "Needs attention";

// The phrases in this list and the three below must be written in lower case, because they are
// searched for in lowered text.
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

// The script's own explanation in a marker line, without the marker and without its advice to switch the runtime
// back to Docker by hand.
std::string explainedLead(const std::string& line) {
    // From "JEV_NATIVE_FAILED: Python is too old; or set JEV_DOMO_RUNTIME=docker to go back." the
    // first pattern removes the marker and the second turns "; or set ... back." into a full stop,
    // leaving "Python is too old."
    static const PcrePattern marker(R"(^.*JEV_[A-Z_]+:\s*)");
    static const PcrePattern advice(R"([,;.]?\s*(or\s+)?[Ss]et JEV_DOMO_RUNTIME=docker[^.]*\.?)");
    return advice.replaceAll(marker.replaceAll(line, ""), ".");
}

}  // namespace

InstallFailureOutcome classifyInstallFailure(const std::string& output, const InstallFailureContext& context) {
    InstallFailureOutcome outcome;
    outcome.view.jev = context.jev;
    outcome.view.native = context.native;
    outcome.view.dockerRollback = context.dockerRollback;
    outcome.view.output = output;
    outcome.view.backURL = context.backURL;
    // Writes the kind to both the outcome and its view, then returns a copy. The status and the
    // other fields must be set before this is called, since later changes would not reach the
    // caller.
    auto classed = [&outcome](const char* kind) {
        outcome.kind = kind;
        outcome.view.kind = kind;
        return outcome;
    };

    // The Docker markers are tested before the runtime mode is looked at, so they decide the kind
    // in native mode too.
    if (contains(output, "JEV_DOCKER_WAITING")) {
        outcome.status = kStatusDockerStarting;
        return classed("docker-waiting");
    }
    if (contains(output, "JEV_DOCKER_INSTALLING") || contains(output, "JEV_DOCKER_INSTALL_FAILED") ||
        contains(output, "JEV_DOCKER_MISSING")) {
        outcome.status = kStatusDockerNeeded;
        return classed("docker-needed");
    }

    // Holds for each kind below; only the two Docker cases above set another status.
    outcome.status = kStatusNeedsAttention;
    if (context.native) {
        // A recognised trouble comes before the script's own explanation and is the one case that
        // fills outcome.trouble, by which the handler picks the page.
        if (auto trouble = SetupTroubleWords::installTrouble(output, context.jev, context.updating)) {
            outcome.trouble = std::move(*trouble);
            return classed("trouble");
        }
        // The last line in which the script explains a native-mode or migration failure.
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (;;) {
            // Output without a line break becomes a single line, and text after the last break is
            // kept as the final one.
            std::size_t end = output.find('\n', start);
            lines.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // Walks backwards so that the latest explanation wins. If no line has a marker, the phrase
        // tests below still get their turn.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!contains(*it, "JEV_NATIVE_") && !contains(*it, "JEV_MIGRATE_")) continue;
            outcome.view.explained = explainedLead(*it);
            return classed("explained");
        }
    }

    // Lowered only for the phrases; the JEV_ markers are in capitals and are looked for in the
    // original output.
    const std::string lower = toLowerUnicode(output);
    if (containsAny(lower, kDaemonDownPhrases) || contains(output, "JEV_DOCKER_NOT_RUNNING")) return classed("daemon-down");
    if (containsAny(lower, kDownloadTimedOutPhrases)) return classed("download-timed-out");
    // With several phrases present the earlier test wins: a busy port together with a full disk is
    // "port-busy".
    if (containsAny(lower, kPortBusyPhrases)) return classed("port-busy");
    if (containsAny(lower, kDiskFullPhrases)) return classed("disk-full");
    return classed("other");
}

std::filesystem::path migratedFromDockerMarker(const std::filesystem::path& operatorHome) {
    return operatorHome / ".local" / "share" / "Jev Domo" / "native" / ".migrated-from-docker";
}

InstallFailure::InstallFailure(RuntimeCore& core, SharedHost& host, InstallTroublePages& trouble)
    : core_(core), host_(host), trouble_(trouble) {}

// The rollback is offered while the migration marker exists and its text does not contain the key
// "volumes_cleaned_at". The file is searched, not parsed; one that is missing or not valid UTF-8
// means no rollback.
bool InstallFailure::dockerRollbackAvailable() {
    auto text = readFile(migratedFromDockerMarker(core_.operatorHomeURL()));
    if (!text || !isValidUtf8(*text)) return false;
    return text->find("\"volumes_cleaned_at\"") == std::string::npos;
}

void InstallFailure::handleInstallFailure(const std::string& output) {
    InstallFailureContext context;
    context.jev = core_.displayName();
    context.native = core_.domoRuntimeMode() == "native";
    // A stored MCP token tells an update from a first install, as set-up creates that key in its
    // last step.
    context.updating = core_.mcpToken().has_value();
    context.dockerRollback = dockerRollbackAvailable();
    context.backURL = trouble_.installTroubleBackURL();
    InstallFailureOutcome outcome = classifyInstallFailure(output, context);
    // Set before the branch, so both kinds of page appear with the matching status.
    host_.setStatus(outcome.status);
    if (outcome.trouble) {
        trouble_.loadSetupTrouble(*outcome.trouble, output, kRetryURL, context.dockerRollback);
        return;
    }
    host_.showRuntimePage(outcome.view);
}

}  // namespace jev
