#pragma once
// Services of backup restore and the recovery key.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace jev {

class RestoreApi {
public:
    virtual ~RestoreApi() = default;
    virtual void applyHeldRestorePreferences() = 0;
    virtual void runPendingRestore() = 0;
    virtual void loadRestoredPage(const std::vector<std::string>& surfacesFailed, bool keyMinted) = 0;
    // The archive a restore waits on; set by beginRestorePreview.
    std::optional<std::filesystem::path> pendingRestoreArchive;
    // The backups folder: .env JEV_BACKUP_LOCATION (a leading "~" is the operator home), else "backups" in the
    // support folder.
    virtual std::filesystem::path backupsDirectory() = 0;
    // Remembers the archive and opens the restore preview; `from` names the page that asked ("settings").
    virtual void beginRestorePreview(const std::filesystem::path& archive, const std::string& from) = 0;
    // A warning alert "Could not restore" with the text followed by "\n\nNothing was changed.".
    virtual void presentRestoreProblem(const std::string& text) = 0;
    // The surfaces of the restored backup that could not be reconnected.
    std::vector<std::string> pendingRestoreSurfacesFailed;
    // Reconnects the surfaces of a restored backup.
    virtual void applyRestoreSurfaces(const std::set<std::string>& surfaces) { (void)surfaces; }
};

}  // namespace jev
