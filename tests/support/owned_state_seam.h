#pragma once
// Puts a service's owned state into a given shape for a test, as the owner's own work would have left it,
// without driving the whole road there. Only tests do this: the product changes the state through the owner's
// methods.
#include <functional>

#include "app/features/setup_api.h"

namespace jev::test {

inline void presetSession(SetupApi& setup, const std::function<void(SetupSession&)>& change) {
    struct Seam : SetupApi {
        using SetupApi::changeSession;
    };
    (setup.*(&Seam::changeSession))(change);
}

}  // namespace jev::test
