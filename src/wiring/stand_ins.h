#pragma once
// The one table of stand-ins: a builder for each subsystem that is not built yet, none for the others.
#include "wiring/wire_product.h"

namespace jev {

Overrides standIns();

}  // namespace jev
