/*
 * Turns what a page asks for into native alerts and file panels and carries the operator's choice
 * back to the page. attach hooks one view's three kinds of request to PageDialogs; a dialog goes
 * through alertFor on the way out and answerFor on the way back, so the two must agree on the
 * button order. HoldPainted is separate: it holds a single piece of work and runs it from
 * whichever of its two timers comes first.
 */
#include "shell/page_dialogs.h"

#include <algorithm>
#include <cctype>

#include "platform/app_host.h"

namespace jev {

namespace {

constexpr const char* kDefaultDownloadName = "jev-export.json";

std::string lower(std::string s) {
    // Taking unsigned char matters: std::tolower is undefined for most negative values, and a byte
    // above 0x7f can be negative as a plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::string PageDialogRules::downloadName(const std::string& suggested) {
    return suggested.empty() ? kDefaultDownloadName : suggested;
}

NavigationDecision PageDialogRules::responseDecision(const NavigationResponse& response) {
    if (!response.isHTTP) return NavigationDecision::allow;
    // The value is searched rather than compared, since it often carries a file name too:
    // "Attachment; filename=a.json" counts.
    for (const auto& [name, value] : response.headers)
        if (lower(name) == "content-disposition" && lower(value).find("attachment") != std::string::npos)
            return NavigationDecision::download;
    return NavigationDecision::allow;
}

AlertSpec PageDialogRules::alertFor(const ScriptDialog& dialog, const std::string& title, const MainWindow* parent) {
    AlertSpec spec;
    spec.title = title;
    spec.text = dialog.message;
    spec.parent = parent;
    if (dialog.kind == ScriptDialogKind::alert) {
        spec.buttons = {"OK"};
        return spec;
    }
    // The order is fixed: answerFor reads index 0 as OK and anything else as not confirmed.
    spec.buttons = {"OK", "Cancel"};
    // Escape or closing the dialog answers as "Cancel" does.
    spec.safeButton = 1;
    if (dialog.kind == ScriptDialogKind::prompt) spec.textField = AlertTextField{dialog.defaultText, {}, 260};
    return spec;
}

ScriptDialogAnswer PageDialogRules::answerFor(ScriptDialogKind kind, const AlertAnswer& answer) {
    ScriptDialogAnswer out;
    const bool ok = answer.button == 0;
    switch (kind) {
        case ScriptDialogKind::alert: break;
        case ScriptDialogKind::confirm: out.confirmed = ok; break;
        case ScriptDialogKind::prompt:
            out.confirmed = ok;
            // On Cancel the typed text is held back, so the page does not receive words the
            // operator gave up.
            if (ok) out.text = answer.fieldText;
            break;
        case ScriptDialogKind::beforeUnload: out.confirmed = true; break;
    }
    return out;
}

// ---- Work waiting for a drawn holding page ----------------------------------------------------------------------

void HoldPainted::whenHoldPainted(std::function<void()> work) {
    work_ = std::move(work);
    // The replaced work's fallback must not run the new work early.
    if (fallback_) scheduler_.cancel(*fallback_);
    // With work given at 0 s, a load finishing at 1 s runs it at 1.25 s; one finishing at 1.4 s
    // would mean 1.65 s, so the fallback runs it at 1.5 s.
    fallback_ = scheduler_.after(kFallbackSeconds, life_.guard([this] { runPending(); }));
}

void HoldPainted::pageLoadFinished() {
    if (!work_) return;
    scheduler_.after(kAfterLoadSeconds, life_.guard([this] { runPending(); }));
}

void HoldPainted::runPending() {
    if (fallback_) scheduler_.cancel(*fallback_);
    fallback_.reset();
    if (!work_) return;
    // Moved out before it runs, so work that calls whenHoldPainted again stores its successor
    // without destroying the function being executed.
    auto work = std::move(work_);
    // A moved-from std::function has no specified content, so it is cleared for pending() and for
    // the second timer, which must find nothing left to run.
    work_ = nullptr;
    work();
}

// ---- The page's requests ----------------------------------------------------------------------------------------

PageDialogs::PageDialogs(Alerts& alerts, FilePanels& panels, AppHost& host, Scheduler& scheduler,
                         std::function<std::string()> dialogTitle)
    : alerts_(alerts), panels_(panels), host_(host), dialogTitle_(std::move(dialogTitle)), holdPainted_(scheduler) {}

// The callbacks keep window as a bare pointer, so it must stay valid for as long as the view can
// raise a request.
void PageDialogs::attach(WebView& view, const MainWindow* window) {
    view.onScriptDialog(life_.guard([this, window](const ScriptDialog& dialog, std::function<void(const ScriptDialogAnswer&)> answer) {
        runDialog(dialog, window, std::move(answer));
    }));
    view.onFileChooser(life_.guard([this, window](const FileChooserRequest& request,
                                                   std::function<void(const std::vector<std::filesystem::path>&)> answer) {
        chooseFiles(request, window, std::move(answer));
    }));
    view.onDownload(life_.guard([this](const DownloadRequest& request,
                                       std::function<void(const std::optional<std::filesystem::path>&)> answer) {
        saveDownload(request, std::move(answer));
    }));
}

void PageDialogs::runDialog(const ScriptDialog& dialog, const MainWindow* window,
                            std::function<void(const ScriptDialogAnswer&)> answer) {
    // Leaving a page is never held up by a question.
    if (dialog.kind == ScriptDialogKind::beforeUnload) {
        // answerFor confirms this kind whatever the button, so an empty AlertAnswer is enough and
        // no alert appears.
        answer(PageDialogRules::answerFor(dialog.kind, {}));
        return;
    }
    // Copied because the answer comes later, when the dialog reference may no longer be valid.
    const ScriptDialogKind kind = dialog.kind;
    alerts_.show(PageDialogRules::alertFor(dialog, dialogTitle_(), window),
                 [kind, answer = std::move(answer)](const AlertAnswer& chosen) {
                     answer(PageDialogRules::answerFor(kind, chosen));
                 });
}

void PageDialogs::chooseFiles(const FileChooserRequest& request, const MainWindow* window,
                              std::function<void(const std::vector<std::filesystem::path>&)> answer) {
    // Files only, one or several as the input allows; the page's accept types are not imposed.
    FilePanelSpec spec;
    spec.multiple = request.multiple;
    spec.parent = window;
    panels_.openFiles(spec, std::move(answer));
}

void PageDialogs::saveDownload(const DownloadRequest& request,
                               std::function<void(const std::optional<std::filesystem::path>&)> answer) {
    // Not attached to the window, and brought to the front even while another application is active.
    host_.activate(true);
    FilePanelSpec spec;
    spec.suggestedName = PageDialogRules::downloadName(request.suggestedName);
    spec.canCreateFolders = true;
    spec.activateFirst = true;
    panels_.saveFile(spec, std::move(answer));
}

}  // namespace jev
