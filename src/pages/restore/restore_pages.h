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
// The closing pages of a restore: "restored" (from Settings) and hello again (from the welcome road).
SetupShellPage restoredPage(const RestoredPageView& view);
SetupShellPage helloAgainPage(const HelloAgainView& view);
// The markup of the pick rows alone (the "__JEV_BACKUP_ROWS__" of the backup page).
std::string restoreBackupRows(const RestoreBackupView& view);

}  // namespace jev::Pages
