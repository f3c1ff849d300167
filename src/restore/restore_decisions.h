#pragma once
// The restore pages' decisions as functions over values: what a describe answer shows, and what a backup's model
// does to the model settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

}  // namespace jev
