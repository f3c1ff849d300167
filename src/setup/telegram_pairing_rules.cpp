/*
 * Works out a bot name, a Downloads folder and a picture file name from the arguments alone,
 * reading no file or environment variable. Unusable input ends in a fallback, not an error. The
 * functions share no state, and creating the folder or file is left to the caller.
 */
#include "setup/telegram_pairing.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <sstream>

namespace jev::telegram_pairing {

std::string suggestedBotUsername(const std::string& name) {
    std::string kept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves `i` past the whole character, so `start` to `i` spans its bytes: "Ada 2"
        // keeps "Ada2" and gives "Ada2Bot".
        U8_NEXT(bytes, i, length, c);
        if (c < 0) continue;  // invalid UTF-8 keeps nothing
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) kept.append(name, start, i - start);
    }
    return (kept.empty() ? std::string("MyJev") : kept) + "Bot";
}

std::filesystem::path downloadsFolder(const std::filesystem::path& home, const std::optional<std::string>& userDirsText) {
    if (userDirsText) {
        std::istringstream lines(*userDirsText);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string key = "XDG_DOWNLOAD_DIR=";
            const auto at = line.find_first_not_of(" \t");
            // A commented line starts with "#" and fails this test. The first line with a usable
            // folder wins.
            if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
            std::string value = line.substr(at + key.size());
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            // With home "/home/u", "$HOME/Files" becomes "/home/u/Files".
            if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
            const std::filesystem::path folder(value);
            // "$HOME/" alone means the desktop has no Downloads folder of its own; the home itself is not one.
            if (folder.is_absolute() && folder.lexically_normal() != home.lexically_normal() &&
                folder.lexically_normal() != (home / "").lexically_normal())
                return folder;
        }
    }
    return home / "Downloads";
}

std::string pictureFileName(const std::string& name, int n) {
    std::string safe;
    for (char c : name) safe += (c == '/' || c == '\0') ? '-' : c;
    // A name of only dots becomes empty and gives "Telegram picture.png"; "a/b" with n = 2 gives
    // "a-b Telegram picture 2.png".
    const auto first = safe.find_first_not_of('.');
    safe = first == std::string::npos ? std::string() : safe.substr(first);
    std::string file = safe.empty() ? "Telegram picture" : safe + " Telegram picture";
    if (n > 1) file += " " + std::to_string(n);
    return file + ".png";
}

}  // namespace jev::telegram_pairing
