#pragma once
// The restore pages drawn from the restore service's view models: the preview (from Settings), the backup page
// with its pick list (from the welcome page), the sealed backup's password page and the restored account page.
#include <string>

#include "app/features/setup_page.h"
#include "restore/restore_views.h"

namespace jev::Pages {

SetupShellPage restorePreviewPage(const RestorePreviewView& view);
// Drawn in the resources "restore-backup-body" and "restore-backup-script".
SetupShellPage restoreBackupPage(const RestoreBackupView& view);
SetupShellPage restorePasswordPage(const RestorePasswordView& view);
// Drawn in the resources "restore-account-body" and "restore-account-script"; the password field is always
// drawn empty.
SetupShellPage restoreAccountPage(const RestoreAccountView& view);
// The tools a restored backup knew, drawn in the resources "restore-tools-body" and "restore-tools-script".
SetupShellPage useWithRestoredPage(const UseWithRestoredView& view);
// The closing pages of a restore: "restored" (from Settings) and hello again (from the welcome road).
SetupShellPage restoredPage(const RestoredPageView& view);
SetupShellPage helloAgainPage(const HelloAgainView& view);
// The recovery-key page, drawn in the resources "recovery-key-body" and "recovery-key-script".
SetupShellPage recoveryKeyPage(const RecoveryKeyView& view);
// The key's groups (split at every hyphen, empty ones kept), each escaped in a <span class="rk-group"> that keeps
// its hyphen, joined by <wbr> so that a line breaks only between groups.
std::string recoveryKeyHTML(const std::string& key);
// The markup of the pick rows alone (the "__JEV_BACKUP_ROWS__" of the backup page).
std::string restoreBackupRows(const RestoreBackupView& view);

}  // namespace jev::Pages
