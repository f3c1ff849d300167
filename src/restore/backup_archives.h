#pragma once
// What the application knows of backup archives and of the runtime's restore script: where archives are looked
// for, which entries count, how one is dated, named and worded, how the script is run to describe or restore
// one, and how its describe answer is read. Pure functions over values, and the two blocking runs (each called on
// a thread of its own).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev {

class ProcessRunner;

using BackupDate = std::chrono::sys_seconds;
// An archive with neither a stamp nor a modification date: sorts last, shows no date words.
inline constexpr BackupDate kDistantPast = BackupDate::min();

// The backups folder: `location` (the .env's JEV_BACKUP_LOCATION) trimmed, a leading "~" being `home`; else
// "backups" in the support folder.
std::filesystem::path backupsDirectoryFrom(const std::optional<std::string>& location, const std::filesystem::path& home,
                                           const std::filesystem::path& support);

// Whether a name counts as an archive: extension exactly "zip", or ending in ".sql.gz".
bool isBackupArchiveName(const std::string& fileName);
// The archives directly inside `folder` (entries of any kind, hidden ones too), newest first; empty when the
// folder cannot be listed.
std::vector<std::filesystem::path> backupArchives(const std::filesystem::path& folder);
// The first yyyymmdd-hhmmss run in the file name, in this computer's time zone, when it is a real time.
std::optional<BackupDate> backupStampDate(const std::string& fileName);
// The stamp's date, else the modification time, else kDistantPast.
BackupDate backupDate(const std::filesystem::path& archive);
// "Nova" for jev-backup-nova-...; "A backup" for any other name.
std::string backupName(const std::filesystem::path& archive);
// "today, 09:05", "yesterday, 23:10" or "2 January", in local time and the current locale.
std::string backupDateWords(BackupDate date, BackupDate now);

// The describe answer: the text trimmed is exactly one JSON object, else none.
std::optional<nlohmann::json> parseDescribe(const std::string& text);
// Reading a key of the describe answer by the type it must have (another type counts as absent).
std::string answerText(const nlohmann::json& object, const char* key);
bool answerBool(const nlohmann::json& object, const char* key);
// A whole number: a JSON integer, or a number without a fractional part; else 0.
std::int64_t answerWhole(const nlohmann::json& object, const char* key);
nlohmann::json answerObject(const nlohmann::json& object, const char* key);
std::vector<std::string> answerTexts(const nlohmann::json& object, const char* key);

// The environment of a restore-script run: `processEnvironment` without JEV_BACKUP_PASSWORD and
// JEV_BACKUP_PASSWORD_FD, then JEV_BACKUP_PASSWORD_FD=0 when a password is carried (on the child's standard
// input, a pipe). The password itself is never in an environment.
std::map<std::string, std::string> restoreEnvironment(const std::map<std::string, std::string>& processEnvironment,
                                                      bool carriesPassword);
// This process's environment as a map.
std::map<std::string, std::string> processEnvironment();

// Runs "/bin/bash <script> <archive> --describe" in `cwd` and answers its standard output when it exits 0
// (valid UTF-8), else "". Standard error is discarded as it comes, so a script that writes much there never
// blocks. Blocks: call it on a thread of its own.
std::string describeArchiveProcess(ProcessRunner& runner, const std::filesystem::path& script,
                                   const std::filesystem::path& archive, const std::filesystem::path& cwd,
                                   const std::optional<std::string>& password);

struct RestoreRunAnswer {
    bool ok = false;
    std::string detail;
    bool operator==(const RestoreRunAnswer&) const = default;
};
// The last non-blank line of a run's output (lines split at line feeds).
std::string lastNonBlankLine(const std::string& output);
// Runs "/bin/bash <script> <archive> --yes" with standard output and error merged: ok when it exits 0; detail
// is the last non-blank line, or the launch error. Blocks: call it on a thread of its own.
RestoreRunAnswer runRestoreProcess(ProcessRunner& runner, const std::filesystem::path& script,
                                   const std::filesystem::path& archive, const std::filesystem::path& cwd,
                                   const std::optional<std::string>& password);

// A runtime with data is on this computer: its database under <support>/native/data exists.
bool hasRestorableJev(const std::filesystem::path& support);

// Only an absolute path that is its own canonical form and names a regular file is described or restored.
bool isDescribablePath(const std::filesystem::path& archive);

}  // namespace jev
