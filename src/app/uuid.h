#pragma once
// Random identifiers.
#include <string>

namespace jev {

// A random (version 4) UUID; upper-case like the platform's default, or lower-case.
std::string uuidV4();
std::string uuidV4Lower();

}  // namespace jev
