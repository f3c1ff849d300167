#pragma once
// The model providers' hosts over the application's services, and the models service built with them.
#include <memory>

#include "app/features/models_api.h"
#include "models/models.h"

namespace jev {

class JevDomoApp;

// The product's models service; a test may give its own settings (addresses, timeouts, clock, resolver).
std::unique_ptr<ModelsApi> makeWiredModels(JevDomoApp& app, ModelsSettings settings = {});

}  // namespace jev
