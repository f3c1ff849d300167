#pragma once
// The runtime's pages as view models: what the runtime decides to show, in plain values. The runtime hands them to
// its host; `runtime_pages.h` builds the shell's page models (SetupShellPage, MessagePage) from them, so that
// every piece of markup stays in src/pages. Every text here is plain: the builders escape it.
#include <string>
#include <variant>
#include <vector>

#include "app/features/page_models.h"

namespace jev {

// The set-up trouble page: one page for every problem of first set-up or an update that the trouble words can
// explain, with its steps, the buttons that help, an optional way back to Docker and the details for support.
struct SetupTroubleView {
    std::string kind;
    std::string title;
    std::string lead;
    std::vector<std::string> steps;
    PageAction primary;                // the first move (its url already the page's retry link where it retries)
    std::vector<PageAction> moreMoves; // the other moves, drawn as neutral buttons under the steps
    bool dockerRollback = false;       // the move from Docker can still be undone
    std::string jev;                   // the display name
    std::string detail;                // the details for support, secrets already taken out
    std::string backURL;
    bool operator==(const SetupTroubleView&) const = default;
};

// The page of a failed install that the trouble words do not explain, by its class.
struct InstallFailureView {
    // "docker-waiting", "docker-needed", "explained", "daemon-down", "download-timed-out", "port-busy",
    // "disk-full" or "other".
    std::string kind;
    std::string jev;
    bool native = true;
    bool dockerRollback = false;
    // For "explained": the script's own sentence.
    std::string explained;
    std::string output;
    std::string backURL = "jevdomo://soul";
    bool operator==(const InstallFailureView&) const = default;
};

// The message page shown when the first sign-in meets another account's runtime.
struct DifferentAccountView {
    std::string errorMessage;   // secrets already taken out
    std::string installOutput;  // secrets already taken out
    bool operator==(const DifferentAccountView&) const = default;
};

// The offer to move a Docker installation onto the runtime's own native processes.
struct MigrationOfferView {
    std::string jev;
    bool operator==(const MigrationOfferView&) const = default;
};

// The pages of the operator's stop, reset, uninstall and start fresh.
struct StopPageView {
    enum class Kind { stopped, resetting, uninstalling, clearing };
    Kind kind = Kind::stopped;
    std::string jev;
    bool clean = true;   // stopped: the stop script ended well
    std::string output;  // stopped: the script's output, secrets already taken out
    bool operator==(const StopPageView&) const = default;
};

using RuntimePage = std::variant<SetupTroubleView, InstallFailureView, DifferentAccountView, MigrationOfferView,
                                 StopPageView>;

}  // namespace jev
