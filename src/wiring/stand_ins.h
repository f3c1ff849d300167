#pragma once
// The one table of stand-ins: a builder for each subsystem that is not built yet, none for the others.
#include <memory>

#include "setup/road/first_conversation.h"
#include "wiring/wire_product.h"

namespace jev {

Overrides standIns();
// The parts of the set-up road not built yet; each logs "[wiring] stand-in: setup.<part>" when made.

}  // namespace jev
