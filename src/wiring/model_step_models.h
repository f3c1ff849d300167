#pragma once
// What the model providers answer the model step with until their own work is built: the page's hosted-model
// placeholders, the choice panel, the first reading's time, the step's exit, the price estimate, and the least
// model check (a keyless provider's server must list its models; a provider that needs a key counts as checked
// once a key is given, for nothing leaves this computer before the providers' own check exists).
#include <memory>

#include "app/features/models_api.h"

namespace jev {

class JevDomoApp;

std::unique_ptr<ModelsApi> makeModelStepModels(JevDomoApp& app);

}  // namespace jev
