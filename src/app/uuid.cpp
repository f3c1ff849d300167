/*
 * Passes on UUIDs from crypto, where true asks for upper case.
 */
#include "app/uuid.h"

#include "platform/crypto.h"

namespace jev {

std::string uuidV4() { return crypto::uuid(true); }
std::string uuidV4Lower() { return crypto::uuid(false); }

}  // namespace jev
