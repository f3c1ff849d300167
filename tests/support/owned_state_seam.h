#pragma once
// Puts a service's owned state into a given shape for a test, as the owner's own work would have left it,
// without driving the whole road there. Only tests do this: the product changes the state through the owner's
// methods.
#include <functional>

#include "app/features/models_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"

namespace jev::test {

inline void presetSession(SetupApi& setup, const std::function<void(SetupSession&)>& change) {
    struct Seam : SetupApi {
        using SetupApi::changeSession;
    };
    (setup.*(&Seam::changeSession))(change);
}

inline void presetChoice(ModelsApi& models, const std::function<void(ModelChoice&)>& change) {
    struct Seam : ModelsApi {
        using ModelsApi::changeChoice;
    };
    (models.*(&Seam::changeChoice))(change);
}

inline void presetRestore(RestoreApi& restore, const std::function<void(RestoreState&)>& change) {
    struct Seam : RestoreApi {
        using RestoreApi::changeState;
    };
    (restore.*(&Seam::changeState))(change);
}

}  // namespace jev::test
