#pragma once
// The postbox's word back after the product site stored a letter the operator approved: the draft is marked sent.
#include <vector>

#include "routes.h"

namespace jev::runtime {

class Store;

// POST /postbox/mark-sent {memory_id}: 200 {memory_id, sent: true} for a kept memory, 404 for none, 422 for a
// body without a whole-number id.
void addPostboxRoutes(std::vector<Api::Route>& routes, Store& store);

}  // namespace jev::runtime
