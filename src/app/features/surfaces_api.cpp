/*
 * Works out which tools an uninstall has to disconnect and disconnects them one by one, through
 * virtual methods that a service overrides. A failed removal is logged and does not stop the rest.
 */
#include "app/features/surfaces_api.h"

#include "platform/log.h"

namespace jev {

std::set<std::string> SurfacesApi::surfacesToDisconnect(const std::vector<std::string>& known) {
    std::set<std::string> ids;
    for (const auto& id : recordedSurfaces()) ids.insert(id);
    // Recorded ids skip the configuration check; they are listed even when their entry is gone.
    for (const auto& id : known)
        if (!ids.count(id) && surfaceConfigPresent(id, std::nullopt)) ids.insert(id);
    return ids;
}

void SurfacesApi::disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done) {
    for (const auto& id : surfacesToDisconnect(known)) {
        revokeSurfaceKeyBestEffort(id);
        if (auto error = removeSurfaceConfig(id)) logLine("uninstall: removeSurfaceConfig(" + id + ") failed: " + *error);
    }
    if (done) done();
}

}  // namespace jev
