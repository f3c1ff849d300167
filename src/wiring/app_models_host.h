#pragma once
// The model providers' hosts over the application's services, and the models service built with them.
#include <memory>

#include "app/features/models_api.h"
#include "models/models.h"
#include "models/models_host.h"

namespace jev {

class JevDomoApp;

// The models host over the application's services.
std::unique_ptr<ModelsHost> makeAppModelsHost(JevDomoApp& app);
// The product's models service; a test may give its own settings (addresses, timeouts, clock, resolver) and a
// host of its own (say one that watches the product's host).
std::unique_ptr<ModelsApi> makeWiredModels(JevDomoApp& app, ModelsSettings settings = {},
                                           std::unique_ptr<ModelsHost> host = nullptr);

}  // namespace jev
