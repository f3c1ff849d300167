#pragma once
// Services of backup restore and the recovery key.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/owned_state.h"

namespace jev {

// Where a restore stands, owned by the restore service.
struct RestoreState {
    // The archive a restore waits on; remembered by beginRestorePreview.
    std::optional<std::filesystem::path> pendingRestoreArchive;
    // The page that opened the restore preview: "welcome", or "settings" for the Backups view.
    std::string restorePreviewOrigin = "welcome";
    // The surfaces the backup being restored had connected, in its order.
    std::vector<std::string> pendingRestoreSurfaces;
    // The surfaces of the restored backup that could not be reconnected.
    std::vector<std::string> pendingRestoreSurfacesFailed;
    // The recovery-key offer was made in this process; a continuation is held by the recovery-key page.
    bool recoveryKeyChecked = false;
    bool recoveryKeyHolding = false;

    bool operator==(const RestoreState&) const = default;
};

class RestoreApi {
public:
    virtual ~RestoreApi() = default;

    // ---- Where a restore stands (main thread) ----
    const RestoreState& state() const { return state_.value(); }
    using StateObserver = OwnedState<RestoreState>::Observer;
    std::size_t onStateChanged(StateObserver fn) { return state_.observe(std::move(fn)); }
    void removeStateObserver(std::size_t id) { state_.remove(id); }
    // The restore waiting on an archive is given up.
    void forgetPendingRestore() {
        state_.change([](RestoreState& s) {
            s.pendingRestoreArchive.reset();
            s.restorePreviewOrigin = "welcome";
        });
    }

    virtual void applyHeldRestorePreferences() = 0;
    virtual void runPendingRestore() = 0;
    virtual void loadRestoredPage(const std::vector<std::string>& surfacesFailed, bool keyMinted) = 0;
    // The backups folder: .env JEV_BACKUP_LOCATION (a leading "~" is the operator home), else "backups" in the
    // support folder.
    virtual std::filesystem::path backupsDirectory() = 0;
    // Remembers the archive and opens the restore preview; `from` names the page that asked ("settings").
    virtual void beginRestorePreview(const std::filesystem::path& archive, const std::string& from) = 0;
    // A warning alert "Could not restore" with the text followed by "\n\nNothing was changed.".
    virtual void presentRestoreProblem(const std::string& text) = 0;
    // Reconnects the surfaces of a restored backup.
    virtual void applyRestoreSurfaces(const std::set<std::string>& surfaces) { (void)surfaces; }
    // The restore pages the links open: choosing a backup, and the account page once the restored identity was
    // applied (`message`: the sentence shown, none when empty).
    virtual void loadRestoreChoosePage();
    virtual void applyRestoreIdentity();
    virtual void loadRestoreAccountPage(const std::string& message);

    // ---- The recovery key and the restore pages' entries. The restore service overrides each; the defaults
    // (the offer owing nothing, each entry logging that it came) serve a face without it. ----
    // Asks whether a recovery key is owed and shows its page when one is; `then` runs once that step is done.
    virtual void offerRecoveryKey(bool retried, std::function<void()> then);
    // Lets the operator choose a backup file and previews it.
    virtual void restoreFromBackup();
    // The restore account and backup password pages' submissions (the message bodies).
    virtual void restoreAccountSubmitted(const nlohmann::json& body);
    virtual void restorePasswordSubmitted(const nlohmann::json& body);
    // The recovery key was saved: the runtime is told and the held step goes on.
    virtual void recoveryKeySaved();
    // The router's offer is made once per process: it marks the offer made and the continuation held, and
    // later lets the hold go.
    void noteRecoveryKeyOffered() {
        state_.change([](RestoreState& s) { s.recoveryKeyChecked = s.recoveryKeyHolding = true; });
    }
    void releaseRecoveryKeyHold() {
        state_.change([](RestoreState& s) { s.recoveryKeyHolding = false; });
    }

protected:
    // beginRestorePreview remembers the archive and the page that asked.
    void holdRestoreArchive(const std::filesystem::path& archive, const std::string& origin) {
        state_.change([&](RestoreState& s) {
            s.pendingRestoreArchive = archive;
            s.restorePreviewOrigin = origin;
        });
    }
    // The restore's own changes of where it stands.
    void changeState(const std::function<void(RestoreState&)>& change) { state_.change(change); }

private:
    OwnedState<RestoreState> state_;
};

}  // namespace jev
