#pragma once
// The Telegram page: the assistant in the operator's pocket through a private bot, from set-up or from Settings,
// and after a restore the channel the backup remembers without its key.
#include <string>

#include "app/features/page_models.h"

namespace jev::Pages {

struct TelegramView {
    std::string jev;
    std::string botUsername;    // the suggested bot's user name
    bool fromSettings = false;  // opened from Settings rather than set-up
    bool restoring = false;     // a backup is being restored
    bool back = false;          // the way back to the tools page is offered
    bool operator==(const TelegramView&) const = default;
};

SetupShellPage telegramPage(const TelegramView& view);

}  // namespace jev::Pages
