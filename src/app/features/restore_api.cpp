// The least the restore service does until its own work is built.
#include "app/features/restore_api.h"

#include "app/log.h"

namespace jev {

// Runs the continuation before returning, so a flow waiting on the offer goes on at once. An empty
// function is skipped, because calling it would throw.
void RestoreApi::offerRecoveryKey(bool, std::function<void()> then) {
    if (then) then();
}

void RestoreApi::restoreFromBackup() { logLine("[restore] choosing a backup file is not available in this build yet"); }

void RestoreApi::restoreAccountSubmitted(const nlohmann::json&) {
    logLine("[restore] the restore account page was submitted");
}

// Only the arrival is logged; the body is left unnamed and its contents stay out of the log.
void RestoreApi::restorePasswordSubmitted(const nlohmann::json&) {
    logLine("[restore] the backup password page was submitted");
}

void RestoreApi::recoveryKeySaved() { logLine("[restore] the recovery key was saved"); }

void RestoreApi::loadRestoreChoosePage() {
    logLine("[restore] the page for choosing a backup is not available in this build yet");
}

// Logs and returns without touching the restore state, so its observers are not called.
void RestoreApi::applyRestoreIdentity() { logLine("[restore] the restored identity is not applied in this build yet"); }

void RestoreApi::loadRestoreAccountPage(const std::string&) {
    logLine("[restore] the restore account page is not available in this build yet");
}

}  // namespace jev
