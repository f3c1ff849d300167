// The set-up trouble page: one page for every problem of first set-up or an update that the trouble words
// can explain, with the steps, the buttons that help, an optional way back to Docker and the raw details for
// support folded away. Only the fixed markup here is raw HTML; every other text is escaped on the way in.
#include <string>

#include "app/escape.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/redact.h"
#include "app/text.h"
#include "runtime/runtime.h"

namespace jev {

namespace STW = SetupTroubleWords;

// An empty list gives an empty string, so a trouble without steps adds nothing to the page body.
std::string signalLines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += setupSignalLine(t);
    return out;
}

// Both retry moves take the caller's retryURL, because pageLink returns an empty string for them.
// The other moves have a fixed link, whatever is being tried again.
std::string troubleMoveLink(STW::Move move, const std::string& retryURL) {
    if (move == STW::Move::tryAgain || move == STW::Move::checkAgain) return retryURL;
    return STW::pageLink(move);
}

// Takes plain text and escapes it here, so a caller that escaped its words first would make the
// entities visible on the page.
SetupShellPage setupTroublePage(const STW::Trouble& trouble, const std::string& detail,
                                  const std::string& retryURL, bool dockerRollback, const std::string& jev,
                                  const std::string& backURL) {
    std::string body = signalLines(trouble.steps);
    if (dockerRollback) {
        body += "<div class=\"signal\"><span><a href=\"jevdomo://back-to-docker\">Go back to Docker for now</a>. "
                "Your memories never left it, so " +
                escapeHTML(jev) +
                " returns exactly as it was, and the move stays there for another try.</span></div>";
    }
    // The first move becomes the main button further down, so this row starts at index 1 and is
    // left out when nothing remains. The moves tryAgain, wifi and writeToUs give two links here,
    // for Wi-Fi and for writing.
    if (trouble.moves.size() >= 2) {
        body += "<div class=\"ob5-trouble-moves\">";
        for (std::size_t i = 1; i < trouble.moves.size(); ++i) {
            const STW::Move m = trouble.moves[i];
            body += "<a class=\"jev-btn neutral\" href=\"" + escapeHTML(troubleMoveLink(m, retryURL)) + "\">" +
                    escapeHTML(STW::label(m)) + "</a>";
        }
        body += "</div>";
    }
    if (!isBlank(detail)) {
        body += "<details class=\"ob5-trouble-details\">\n  <summary>Details for support</summary>\n  <pre>" +
                escapeHTML(detail) + "</pre>\n</details>";
    }
    // Calling front() on an empty vector is undefined, so a trouble without moves falls back to
    // Try again.
    const STW::Move primary = trouble.moves.empty() ? STW::Move::tryAgain : trouble.moves.front();

    SetupShellPage page;
    page.page = "install";
    page.title = escapeHTML(trouble.title);
    page.eyebrow = "Setup";
    page.lead = escapeHTML(trouble.lead);
    page.body = std::move(body);
    page.primaryTitle = escapeHTML(STW::label(primary));
    page.primaryURL = troubleMoveLink(primary, retryURL);
    page.backURL = backURL;
    page.backTitle = "Back";
    page.strip = true;
    return page;
}

MessagePage differentJevPage(const std::string& errorMessage, const std::string& installOutput) {
    MessagePage p;
    p.title = "A different Jev is already here.";
    p.body =
        "This Mac already has a local Jev set up with different credentials, so the email and password you entered "
        "could not sign in. Reset to wipe that local Jev and start fresh. This only removes this Domo Jev's local "
        "data and touches nothing else.";
    std::string detail = errorMessage;
    // The blank line goes in only when there is an error message to separate from the output.
    if (!installOutput.empty()) detail += (detail.empty() ? "" : "\n\n") + installOutput;
    p.detail = std::move(detail);
    p.actions = {{"Reset and start fresh", "jevdomo://reset", ActionStyle::primary}};
    return p;
}

// One detail text feeds both the stored wait trouble and the page, so it is redacted once, ahead
// of both. The log line gets the kind alone.
void Runtime::loadSetupTrouble(const STW::Trouble& trouble, const std::string& rawDetail,
                               const std::string& retryURL, bool dockerRollback) {
    // The detail carries script output and error texts, which are shown only with their secrets taken out.
    const std::string detail = redactSecrets(rawDetail);
    {
        // The lock covers just the assignment and is released before the host calls below, so a
        // host that asks for setupWaitTrouble() in response does not block on it.
        std::lock_guard<std::mutex> g(setupWaitLock_);
        setupWaitTrouble_ = SetupWaitTrouble{trouble.kind, trouble.title, detail};
    }
    logLine("[setup-trouble] " + trouble.kind);
    host_->noteSetupStopped(trouble);
    host_->showSetupPage(
        setupTroublePage(trouble, detail, retryURL, dockerRollback, app_.displayName(), installTroubleBackURL()));
}

void Runtime::finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                       const std::string& output) {
    host_->setBusy(false);
    host_->setStatus("Needs attention");
    std::string detail;
    // Empty parts are skipped, so no stray blank lines appear: a headline and an output without an
    // error give the headline, one blank line, then the output.
    for (const std::string* part : {&headline, &error, &output}) {
        if (part->empty()) continue;
        if (!detail.empty()) detail += "\n\n";
        detail += *part;
    }
    // Only the error chooses which trouble is shown; the headline and the output go no further
    // than the details.
    loadSetupTrouble(STW::firstSetupTrouble(error, app_.displayName()), detail, "jevdomo://trouble-retry", false);
}

// A pending restore archive changes where Back leads, and this is asked each time a trouble page
// is built.
std::string Runtime::installTroubleBackURL() {
    return host_->pendingRestoreArchive() ? "jevdomo://api-key" : "jevdomo://soul";
}

// Returns a copy made under the lock, so the caller can go on reading it while a new trouble is
// being stored.
std::optional<SetupWaitTrouble> Runtime::setupWaitTrouble() const {
    std::lock_guard<std::mutex> g(setupWaitLock_);
    return setupWaitTrouble_;
}

// Read under the same lock as setupWaitTrouble_, and also handed out as a copy.
SetupWaitHeld Runtime::setupWaitHeld() const {
    std::lock_guard<std::mutex> g(setupWaitLock_);
    return setupWaitHeld_;
}

}  // namespace jev
