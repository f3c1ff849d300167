#pragma once
// The runtime's own backup archives, written by POST /jev/backups and read by the restore command
// ("jev-runtime restore"), which the deploy folder's restore.sh runs.
//
// An archive is a zip named jev-backup-<name>-<yyyymmdd>-<hhmmss>.zip (local time). Unsealed it holds:
//   manifest.json  {format "jev-backup", version 1, jev, written_at, kind "full", counts {memories, edges,
//                  files}, not_included {encryption_key {encrypted_secrets}}, files [{name, bytes, sha256}]}
//   carried.json   {settings, onboarding, surfaces, app_preferences, model}: what the application takes back
//   jev.sqlite3    a consistent copy of the database (VACUUM INTO), deflated
// Sealed, it holds only:
//   sealed.json    {format "jev-backup-sealed", version 1, jev, written_at, recovery_key_set_at, kdf {name
//                  "scrypt", n, r, p}, nonce, openers [{by "password"|"recovery_key", salt, nonce, wrapped}]}
//   payload.bin    the unsealed archive's bytes under AES-256-GCM with a random data key; each opener holds that
//                  key under AES-256-GCM with a key derived from its secret by scrypt (hex fields).
// The runtime's own recovery key adds an opener {by "recovery_key", form "x25519", salt, public, ephemeral, nonce,
// wrapped}: the key's text, through scrypt with the salt, is an X25519 private key whose public half the runtime
// keeps; each archive wraps its data key under a key agreed between a fresh ephemeral key and that public half.
// So the runtime seals for the recovery key without ever holding its text or anything that opens a backup.
// The store's secret key (the file beside the database) is never carried: stored provider keys travel as
// ciphertext that only this machine's key reads, and are counted under not_included.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace jev::runtime {

class EnvFile;

// The largest archive the restore command reads (it is held in memory while it is read).
inline constexpr std::uint64_t kMaxBackupBytes = std::uint64_t{2} << 30;

struct BackupRequest {
    std::string password;     // seals the archive when not empty
    std::string recoveryKey;  // a second opener of a sealed archive, when not empty
    std::string recoveryKeySetAt;
    // The runtime's recovery opener (see mintRecoveryKey), adding a recovery-key opener when sealing; null for none.
    nlohmann::json recoveryOpener;
    nlohmann::json settings = nlohmann::json::object();  // texts by .env key, laid over what the runtime knows
    nlohmann::json onboarding = nlohmann::json::object();
    nlohmann::json appPreferences = nlohmann::json::object();
    std::int64_t now = 0;  // epoch seconds
};

struct BackupWritten {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    std::string error;  // set when nothing was written
};

// The folder backups go to: the .env's JEV_BACKUP_LOCATION (trimmed; a leading "~" is $HOME), else "backups" in
// the support folder (two levels above the data folder).
std::filesystem::path backupsFolder(const EnvFile* env, const std::filesystem::path& dataDir);

// Writes one archive of the database in `dataDir` into `folder` (created 0700 when missing), through a temporary
// file and a rename. The file is 0600.
BackupWritten writeBackup(const std::filesystem::path& dataDir, const EnvFile* env, const std::filesystem::path& folder,
                          const BackupRequest& request);

// The file name part of a name: lower-case letters and digits, other runs become one hyphen; "jev" when empty.
std::string backupNamePart(std::string_view name);

// The zip tools of the archive, for the tests' fixtures as well.
struct ZipEntry {
    std::string name;
    std::string bytes;
    bool deflate = false;
};
std::string buildZip(const std::vector<ZipEntry>& entries, std::int64_t when);

// AES-256-GCM under scrypt: the sealed archive's bytes for `inner`, with the password and (when not empty) the
// recovery key as openers. `header` gives jev, written_at and recovery_key_set_at.
std::string sealArchive(const std::string& inner, const std::string& password, const std::string& recoveryKey,
                        const nlohmann::json& header, std::int64_t when,
                        const nlohmann::json& recoveryOpener = nlohmann::json());

// A new recovery key: its text, shown once and kept nowhere, and what the runtime keeps to seal for it
// ({salt, public}, hex). The text is six groups of five letters and digits joined by hyphens.
struct MintedRecoveryKey {
    std::string text;
    nlohmann::json opener;
};
MintedRecoveryKey mintRecoveryKey();
// A typed recovery key as its opener reads it: letters and digits only, upper case.
std::string normalizeRecoveryKey(std::string_view text);

struct ArchiveReading {
    // The describe answer (one JSON object), when the archive could be read at all.
    std::optional<nlohmann::json> answer;
    // The unsealed archive's bytes, when it opened.
    std::optional<std::string> inner;
    std::string error;  // why there is no answer
};
// Reads an archive: its describe answer, and the opened bytes. `password` opens a sealed archive (the password
// or the recovery key). A sealed archive without a password, or with one that opens nothing, answers
// needs_password (and wrong_password when one was given).
ArchiveReading readArchive(const std::filesystem::path& archive, const std::optional<std::string>& password);

struct RestoreOutcome {
    bool ok = false;
    std::string line;  // the one line that says what happened
};
// Replaces the database in `dataDir` with the archive's (the runtime must be stopped): the copy is checked
// against the manifest and by SQLite before anything is replaced; the database it replaces is kept beside it as
// jev.sqlite3.before-restore. With an `env` naming JEV_ADMIN_EMAIL and JEV_ADMIN_PASSWORD, the restored account
// takes that e-mail's new password (a backup carries none), and its old sessions end.
RestoreOutcome restoreArchive(const std::filesystem::path& archive, const std::optional<std::string>& password,
                              const std::filesystem::path& dataDir, const EnvFile* env = nullptr);

// "jev-runtime restore <archive> (--describe | --yes --into <folder> [--env <file>])": the password, when there is one, is read
// to its end from the descriptor named by JEV_BACKUP_PASSWORD_FD. --describe prints exactly one JSON object and
// exits 0; a failure says why on stderr and exits 1. --yes prints one line and exits 0 on success, 1 otherwise.
int restoreCommandMain(int argc, char** argv);

}  // namespace jev::runtime
