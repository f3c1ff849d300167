#include "app/keep_awake.h"

namespace jev {

void KeepAwake::update(bool working, bool importing, const std::string& name) {
    if (!working) {
        release();
        return;
    }
    // The power-source check and the logind idle lock arrive with the power-management work.
    (void)importing;
    (void)name;
}

void KeepAwake::release() { heldReason_.reset(); }

}  // namespace jev
