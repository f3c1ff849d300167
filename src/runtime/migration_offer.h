#pragma once
// The offer to move a Docker installation of the runtime onto its own native processes: one set-up page, shown at
// most once per application version. The page only explains and offers; install.sh performs the move after the
// operator accepts ("Move now" links to jevdomo://migrate-native, "Not now" to jevdomo://ready).
#include <string>

#include "runtime/setup_shell_page.h"

namespace jev {

class JevDomoApp;

// The page for the display name `jev` (plain; escaped here).
SetupShellPage migrationOfferPage(const std::string& jev);

// Main thread. Marks the set-up page "installing" and shows the offer. The status line is not changed.
void loadMigrationOfferPage(JevDomoApp& app);
// When it is offered (once per application version) is the application's own check,
// JevDomoApp::maybeOfferMigration.

}  // namespace jev
