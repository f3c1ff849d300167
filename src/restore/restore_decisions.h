#pragma once
// The restore pages' decisions as functions over values: what a describe answer shows, and what a backup's model
// does to the model settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "restore/backup_archives.h"
#include "restore/restore_host.h"
#include "restore/restore_views.h"

namespace jev {

// Words a time text as the operator reads it; none when it does not parse.
using FriendlyStamp = std::function<std::optional<std::string>(const std::string&)>;

// A count with the current locale's grouping, plain digits when the locale has none.
std::string formatCount(std::int64_t n);
// "%.1f MB" of bytes / 1,048,576.
std::string megabytesOneDecimal(std::int64_t bytes);

// The preview of a restore started from Settings. `settingsHeld`: the pending settings are not empty.
RestorePreviewView restorePreviewView(const nlohmann::json& answer, bool restorable, bool settingsHeld,
                                      const FriendlyStamp& friendly);

// One archive as the backup page lists it.
struct ListedArchive {
    std::filesystem::path path;
    std::optional<std::filesystem::path> canonical;  // the same file's canonical path, when it has one
    BackupDate date = kDistantPast;
    std::optional<std::int64_t> bytes;
};
// The backup page of a restore started from the welcome page: the pending archive first when it is not among the
// listed ones, at most four rows.
RestoreBackupView restoreBackupView(const nlohmann::json& answer, const std::vector<ListedArchive>& archives,
                                    const std::optional<std::filesystem::path>& pending, bool restorable, BackupDate now);

// The password page's sentences.
RestorePasswordView restorePasswordView(const nlohmann::json& answer, bool wrong, const FriendlyStamp& friendly);

// The model a backup carries is adopted only when the current provider is "jev", "anthropic" or the backup's own;
// an empty base URL and model are then filled from it.
RestoreHost::ModelSettings adoptBackupModel(const RestoreHost::ModelSettings& current, const nlohmann::json& answer);

// The backup's identity over the one set-up holds: the replacing settings, the tagline only for an empty
// "about", the set-up answers, then the persona settings only where the fields are still empty.
RestoreHost::Identity adoptRestoreIdentity(RestoreHost::Identity identity, const nlohmann::json& settings,
                                           const nlohmann::json& onboarding);

// The restored account's checks in their order: the sentence of the first that fails, or none.
std::optional<std::string> restoreAccountProblem(const std::string& email, const std::string& password,
                                                 bool termsAccepted, const std::string& displayName);

// ---- The restore run ----
// The carried preferences that apply, in their order, each with the value of its type (others skipped).
struct HeldPreference {
    std::string key;
    nlohmann::json value;
    bool operator==(const HeldPreference&) const = default;
};
std::vector<HeldPreference> heldPreferenceWrites(const nlohmann::json& preferences);
// The owner key's label: the assistant's name trimmed, "Jev" when that is empty, then " MCP".
std::string ownerKeyLabel(const std::string& jevName);
// The key of a mint reply: a non-empty text `api_key` (or the named field), else none.
std::optional<std::string> nonEmptyText(const std::optional<nlohmann::json>& reply, const char* key);
// The alert text of a failed run: its last line, else "The restore did not finish.".
std::string restoreFailureText(const std::string& detail);
// A "/connections" reply lists a Telegram channel (`connections`, else `items`).
bool repliesTelegramChannel(const std::optional<nlohmann::json>& reply);
// The backup's surfaces that are available detected tools, in the backup's order, each once.
std::vector<std::string> restoredToolIds(const std::vector<std::string>& backupSurfaces,
                                         const std::set<std::string>& available);
// How the restored assistant thinks, by provider.
std::string restoreModelWords(const std::string& provider);
// A recovery-key answer owes a key: its `owed` is the text "make" or "unsaved".
bool recoveryKeyOwed(const std::optional<nlohmann::json>& reply);
// The Telegram feature is on unless the .env value is present and not "1".
bool telegramOn(const std::optional<std::string>& envValue);

}  // namespace jev
