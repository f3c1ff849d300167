#pragma once
// Folders the application hands over for reading: POST /ingest/folder/register (a new connection, "pending") and
// POST /ingest/folder/<id>/confirm (it becomes "active"). Both take the application's own key alone.
#include <vector>

#include "routes.h"

namespace jev::runtime {

void addFolderRoutes(std::vector<Api::Route>& routes, Store& store);

}  // namespace jev::runtime
