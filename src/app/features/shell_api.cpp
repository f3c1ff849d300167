#include "app/features/shell_api.h"

#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

// The shell object lives as long as the application, so the queued work may hold it.
void ShellApi::setStatus(const std::string& text) {
    onMain([this, text] {
        // One line per change: the status words are what a support log most needs.
        if (text != statusText_) logLine("[status] " + text);
        statusText_ = text;
        rebuildMenu();
    });
}

void ShellApi::setBusy(bool flag) {
    onMain([this, flag] {
        busy_ = flag;
        rebuildMenu();
    });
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
