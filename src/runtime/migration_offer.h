#pragma once
// The offer to move a Docker installation of the runtime onto its own native processes: one set-up page, shown at
// most once per application version. The page only explains and offers; install.sh performs the move after the
// operator accepts ("Move now" links to jevdomo://migrate-native, "Not now" to jevdomo://ready).
#include <filesystem>
#include <string>

#include "runtime/setup_shell_page.h"

namespace jev {

class JevDomoApp;

// The page for the display name `jev` (plain; escaped here).
SetupShellPage migrationOfferPage(const std::string& jev);

// The marker under the operator's home that holds the application version the offer was last shown for.
std::filesystem::path migrationOfferedMarker(JevDomoApp& app);

// Main thread. Marks the set-up page "installing" and shows the offer. The status line is not changed.
void loadMigrationOfferPage(JevDomoApp& app);

// Main thread. Shows the offer when the runtime runs in Docker mode, the .env has JEV_DEDOCKER_OFFER=1, nothing
// holds the application, and the marker does not hold this build's version; records the version first (a failed
// write is ignored). Answers whether the offer was shown.
bool maybeOfferMigration(JevDomoApp& app);

}  // namespace jev
