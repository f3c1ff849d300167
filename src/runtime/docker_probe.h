#pragma once
// The Docker side of a runtime in Docker mode: whether the daemon answers ("docker info" ends with status 0),
// waiting for it after Docker Desktop was started, starting Docker Desktop for Linux quietly (its user unit
// "docker-desktop"), and opening Docker Desktop or its installation page for the operator.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jev {

inline constexpr double kDockerProbePause = 3.0;
// A "docker info" that never ends counts as an unreachable daemon after this long.
inline constexpr double kDockerProbeTimeout = 20.0;

// The search path for the docker command: "/usr/local/bin", "/opt/docker-desktop/bin" and the user's
// "~/.docker/bin", then the inherited PATH (or "/usr/bin:/bin:/usr/sbin:/sbin").
std::string dockerSearchPATH();
// Test seam: the folders put before the inherited PATH (none: the real ones above).
void setDockerFoldersForTesting(std::optional<std::vector<std::string>> folders);
// The first executable file called `name` on the search path, else none.
std::optional<std::filesystem::path> findOnSearchPath(const std::string& name, const std::string& searchPath);

}  // namespace jev
