#pragma once
// Switching a surface off as one guarded transaction: the key revoked, our entries removed and read back.
#include <string>

#include "surfaces/surface_transaction.h"
#include "surfaces/surface_work.h"

namespace jev {

class SurfaceDisconnect {
public:
    explicit SurfaceDisconnect(const SurfaceWork& work) : work_(work) {}

    // One transaction on the surface queue; the completion is called exactly once, on the surface queue. A failed
    // revocation never stops the removal: it is recorded as owed.
    void disconnect(const std::string& surface, SurfaceTransaction::Completion completion);

private:
    SurfaceWork work_;
    Surfaces& surfaces_ = work_.surfaces;
    SurfaceFiles& files_ = work_.files;
};

}  // namespace jev
