#pragma once
// The Telegram step's pure decisions: the suggested bot name, where the bot picture goes and under which name.
#include <filesystem>
#include <optional>
#include <string>

namespace jev::telegram_pairing {

// The name's letters, marks and digits (any script), "MyJev" when none are left, then "Bot".
std::string suggestedBotUsername(const std::string& name);

// The operator's Downloads folder: XDG_DOWNLOAD_DIR of `userDirsText` (the text of user-dirs.dirs, "$HOME"
// standing for `home`) when it names an absolute folder, else <home>/Downloads.
std::filesystem::path downloadsFolder(const std::filesystem::path& home, const std::optional<std::string>& userDirsText);

// The picture's file name for attempt `n` (1: "<name> Telegram picture.png", then "<name> Telegram picture
// <n>.png"). The name becomes one path component: "/" and NUL become "-", leading dots are dropped.
std::string pictureFileName(const std::string& name, int n);

}  // namespace jev::telegram_pairing
