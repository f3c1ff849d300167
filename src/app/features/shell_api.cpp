#include "app/features/shell_api.h"

#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

// The shell object lives as long as the application, so the queued work may hold it.
void ShellApi::setStatus(const std::string& text) {
    onMain([this, text] {
        // One line per change: the status words are what a support log most needs.
        if (text != statusText()) logLine("[status] " + text);
        state_.change([&text](ShellState& s) { s.statusText = text; });
        rebuildMenu();
    });
}

void ShellApi::setBusy(bool flag) {
    onMain([this, flag] {
        state_.change([flag](ShellState& s) { s.busy = flag; });
        rebuildMenu();
    });
}

void ShellApi::rememberStartupView(const std::string& view) {
    state_.change([&view](ShellState& s) { s.startupPendingView = view; });
}

void ShellApi::noteWindowOnScreen(bool onScreen) {
    state_.change([onScreen](ShellState& s) { s.windowOnScreen = onScreen; });
}

std::optional<std::string> ShellApi::takeStartupPendingView() {
    std::optional<std::string> view = state().startupPendingView;
    state_.change([](ShellState& s) { s.startupPendingView.reset(); });
    return view;
}

void ShellApi::showPage(const Page& page) {
    if (!isMainThread()) {
        onMain([this, page] { showPage(page); });
        return;
    }
    lastPage_ = page;
    drawPage(page);
}

}  // namespace jev
