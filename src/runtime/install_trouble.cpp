// The set-up trouble page: one page for every problem of first set-up or an update that the trouble words
// can explain, with the steps, the buttons that help, an optional way back to Docker and the raw details for
// support folded away (src/pages draws it from its view).
#include <string>

#include "app/log.h"
#include "app/redact.h"
#include "runtime/install_run.h"
#include "runtime/runtime_core.h"
#include "runtime/install_host.h"

namespace jev {

namespace STW = SetupTroubleWords;

namespace {

// The button link of a move on the trouble page; the retry moves take the caller's retry link.
std::string troubleMoveLink(STW::Move move, const std::string& retryURL) {
    if (move == STW::Move::tryAgain || move == STW::Move::checkAgain) return retryURL;
    return STW::pageLink(move);
}

}  // namespace

SetupTroubleView setupTroubleView(const STW::Trouble& trouble, const std::string& detail, const std::string& retryURL,
                                  bool dockerRollback, const std::string& jev, const std::string& backURL) {
    SetupTroubleView view;
    view.kind = trouble.kind;
    view.title = trouble.title;
    view.lead = trouble.lead;
    view.steps = trouble.steps;
    const STW::Move primary = trouble.moves.empty() ? STW::Move::tryAgain : trouble.moves.front();
    view.primary = PageAction{STW::label(primary), troubleMoveLink(primary, retryURL), ActionStyle::button};
    for (std::size_t i = 1; i < trouble.moves.size(); ++i) {
        const STW::Move m = trouble.moves[i];
        view.moreMoves.push_back(PageAction{STW::label(m), troubleMoveLink(m, retryURL), ActionStyle::neutral});
    }
    view.dockerRollback = dockerRollback;
    view.jev = jev;
    view.detail = detail;
    view.backURL = backURL;
    return view;
}

void InstallRun::loadSetupTrouble(const STW::Trouble& trouble, const std::string& rawDetail,
                               const std::string& retryURL, bool dockerRollback) {
    // The detail carries script output and error texts, which are shown only with their secrets taken out.
    const std::string detail = redactSecrets(rawDetail);
    setupWait().setTrouble(SetupWaitShown{trouble.kind, trouble.title, detail});
    logLine("[setup-trouble] " + trouble.kind);
    host_.noteSetupStopped(trouble);
    host_.showRuntimePage(
        setupTroubleView(trouble, detail, retryURL, dockerRollback, core_.displayName(), installTroubleBackURL()));
}

void InstallRun::finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                       const std::string& output) {
    host_.setBusy(false);
    host_.setStatus("Needs attention");
    std::string detail;
    for (const std::string* part : {&headline, &error, &output}) {
        if (part->empty()) continue;
        if (!detail.empty()) detail += "\n\n";
        detail += *part;
    }
    loadSetupTrouble(STW::firstSetupTrouble(error, core_.displayName()), detail, "jevdomo://trouble-retry", false);
}

std::string InstallRun::installTroubleBackURL() {
    return host_.pendingRestoreArchive() ? "jevdomo://api-key" : "jevdomo://soul";
}

std::optional<SetupWaitTrouble> InstallRun::setupWaitTrouble() const {
    SetupWaitShown shown = setupWait().trouble();
    if (shown == SetupWaitShown{}) return std::nullopt;
    return shown;
}

SetupWaitHeld InstallRun::setupWaitHeld() const { return setupWait().held(); }

}  // namespace jev
