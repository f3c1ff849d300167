// The detecting page: what the last set-up scan found, before anything is chosen. It does not scan by itself; when
// the scan's counts land while it shows, it is drawn again.
#include "app/log.h"
#include "pages/setup/option_cards.h"
#include "setup/setup_wizard.h"

namespace jev {

void SetupWizard::loadDetectingPage() {
    namePage("detecting");
    // Reopened before this process scanned at all (a relaunch on this page), the page would say it is looking around
    // for ever: the scan runs once here, and its counts redraw the page when they land.
    if (scanGeneration_ == 0) detectSetupEnvironment(true, false);
    Pages::DetectingView view;
    view.jev = host_.displayName();
    view.ready = host_.mcpToken().has_value() && !host_.shellBusy();
    view.sources = detectedSources_;
    view.surfaces = detectedSurfaces_;
    showSetupPage(view);
}

}  // namespace jev
