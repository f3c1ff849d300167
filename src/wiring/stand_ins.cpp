// The stand-ins of the subsystems that are not built yet, in one table. Each does the least the rest of the product
// needs of it: it keeps its fields, answers safely and changes nothing outside the application's own folder.
#include "wiring/stand_ins.h"

#include <filesystem>

#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "app/text.h"
#include "app/uuid.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/workspace.h"
// Reconnecting restored tools.
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "platform/main_loop.h"
#include "surfaces/surfaces_apply.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// The runtime's update run draws its own pages; where the operator lands afterwards comes with the updating page.
class StandInUpdateLanding final : public UpdateLanding {
public:
    void landAfterUpdate() override { logLine("[setup] landing after an update not built"); }
};

}  // namespace

std::unique_ptr<UpdateLanding> standInUpdateLanding() {
    logLine("[wiring] stand-in: setup.landAfterUpdate");
    return std::make_unique<StandInUpdateLanding>();
}

Overrides standIns() {
    Overrides s;
    return s;
}

}  // namespace jev
