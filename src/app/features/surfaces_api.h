#pragma once
// Services of the surface configuration writers and of the surface connections and upkeep.
#include <string>
#include <vector>

namespace jev {

class SurfacesApi {
public:
    virtual ~SurfacesApi() = default;

    // Set by the launch-time surface verification, which runs once per process.
    bool didVerifySurfaces = false;

    // Surface ids of the tool registry's entries that have an MCP description, in registry order.
    virtual std::vector<std::string> registrySurfacesWithMcp() const = 0;
    virtual void verifyRecordedSurfaces() = 0;
    virtual void rewriteStaleHookEntries() = 0;
    virtual void repairLauncherForRuntime() = 0;
    virtual std::vector<std::string> recordedSurfaces() = 0;
};

}  // namespace jev
