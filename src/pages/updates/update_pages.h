#pragma once
// The update pages, drawn in the set-up page shell: the wait for a quiet moment before the runtime updates, and
// the page after an update that did not take.
#include "app/features/setup_page.h"
#include "updates/update_page_models.h"

namespace jev::Pages {

// "Update now" (jevdomo://update-now) and "Close" (jevdomo://close).
SetupShellPage updateWaitingPage(const UpdateWaitingView& view);
// "Update now" (jevdomo://force-update) and "Not now" (jevdomo://ready), with the script log's tail under
// "More info" when there is one.
SetupShellPage stackSkewPage(const StackSkewView& view);

}  // namespace jev::Pages
