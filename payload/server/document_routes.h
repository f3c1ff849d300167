#pragma once
// Documents handed over to keep: POST /ingest/document (a text with its title and where it came from) and
// POST /ingest/document/upload (one multipart part "file"). Both take a session; each keeps one document that
// waits to be read and answers 201 with its id.
#include <cstddef>
#include <vector>

#include "http_listener.h"
#include "routes.h"

namespace jev::runtime {

// The largest file an upload keeps, and the largest text.
inline constexpr std::size_t kMaxDocumentFileBytes = 64u << 20;
inline constexpr std::size_t kMaxDocumentTextBytes = 16u << 20;

void addDocumentRoutes(std::vector<Api::Route>& routes, Store& store);
// The body limits of the two routes (the upload's with room for its multipart framing).
std::vector<ListenerLimits::LargeBody> documentLargeBodies();

}  // namespace jev::runtime
