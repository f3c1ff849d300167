#pragma once
// Puts a runtime into a given state for a test, as its own methods would have left it, without driving the
// whole road there. Only tests do this: the product changes the status through the runtime's methods.
#include <functional>

#include "app/features/runtime_api.h"

namespace jev::test {

inline void presetStatus(RuntimeApi& runtime, const std::function<void(RuntimeStatus&)>& change) {
    struct Seam : RuntimeApi {
        using RuntimeApi::changeStatus;
    };
    (runtime.*(&Seam::changeStatus))(change);
}

}  // namespace jev::test
