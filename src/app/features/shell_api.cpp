#include "app/features/shell_api.h"

#include "platform/main_loop.h"

namespace jev {

// The shell object lives as long as the application, so the queued work may hold it.
void ShellApi::setStatus(const std::string& text) {
    onMain([this, text] {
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

}  // namespace jev
