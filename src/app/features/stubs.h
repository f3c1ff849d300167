#pragma once
// Stand-ins for the subsystems that are not built yet. Each does the least the application core needs of it:
// it keeps its fields, logs what it was asked where that matters to the operator, and answers safely.
#include "app/jev_domo_app.h"

namespace jev {

// Fills every missing service of `features` with its stand-in.
void fillWithStubs(Features& features, JevDomoApp& app);

}  // namespace jev
