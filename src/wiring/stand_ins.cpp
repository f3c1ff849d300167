// The stand-ins of the subsystems that are not built yet, in one table. Each does the least the rest of the product
// needs of it: it keeps its fields, answers safely and changes nothing outside the application's own folder. Every
// subsystem is built now, so the table is empty; a new subsystem starts here until its service lands.
#include "wiring/stand_ins.h"

namespace jev {

Overrides standIns() { return Overrides{}; }

}  // namespace jev
