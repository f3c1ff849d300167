#pragma once
// The model providers' rows of the one route table: the model step's checks and listings, the model card, the
// hosted-model key's eight messages and the model step's submit links. The wiring adds them.
namespace jev {

class ModelsApi;
class RouteTable;

void addModelsRoutes(RouteTable& table, ModelsApi& models);

}  // namespace jev
