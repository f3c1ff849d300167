/*
 * Maps each engine state to a string literal, which callers must not free.
 */
#include "app/jev_state.h"

namespace jev {

const char* jevStateName(JevState state) {
    switch (state) {
        case JevState::starting: return "starting";
        case JevState::importing: return "importing";
        case JevState::dreaming: return "dreaming";
        case JevState::stopped: return "stopped";
        case JevState::healthy: return "healthy";
        case JevState::unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

}  // namespace jev
