#pragma once
// The stranded-key tidy: once per tidy version, after set-up, the runtime's key list against the tools' files;
// a key without settings is revoked, settings without a key are removed, and the operator is told.
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/surface_work.h"

namespace jev {

class SurfaceTidy {
public:
    explicit SurfaceTidy(const SurfaceWork& work) : work_(work) {}

    // Runs the tidy once per tidy version, after set-up: asks the runtime for its key list, then tidies.
    void reconcileStrandedSurfaces();
    // The tidy over the key list's reply (on the surface queue); tools whose revocation was owed when the list was
    // asked are left to that revocation.
    void applyStrandedSurfaceTidy(const nlohmann::json& reply, const std::set<std::string>& owedWhenAsked);

private:
    void notifySurfacesTidied(const std::vector<std::string>& labels);

    SurfaceWork work_;
    Surfaces& surfaces_ = work_.surfaces;
    SurfaceFiles& files_ = work_.files;
};

}  // namespace jev
