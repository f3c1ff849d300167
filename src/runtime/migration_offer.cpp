// The offer to move a Docker installation of the runtime onto its own native processes: one set-up page
// (MigrationOfferView, drawn by src/pages), shown at most once per application version
// (JevDomoApp::maybeOfferMigration decides when). The page only explains and offers; install.sh performs the move
// after the operator accepts ("Move now" links to jevdomo://migrate-native, "Not now" to jevdomo://ready).
#include "runtime/runtime_core.h"
#include "runtime/stop_host.h"
#include "runtime/runtime_stop.h"

namespace jev {

// The set-up page becomes "installing" (the host's part); the status line is not changed.
void RuntimeStop::loadMigrationOfferPage() { host_.showRuntimePage(MigrationOfferView{core_.displayName()}); }

}  // namespace jev
