#include "app/features/reports_api.h"

#include "app/local_only.h"

namespace jev {

bool ReportsApi::localOnlyIsOn() const { return JevLocalOnly::isOn(localOnly().localOnlyConfiguredFlag); }

}  // namespace jev
