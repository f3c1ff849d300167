#pragma once
// Taking a tool's whole configuration out: everything this installation wrote into it, then its record. The
// disconnect, the stranded-key tidy, the surfaces page and the uninstall use it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "surfaces/surface_work.h"

namespace jev {

namespace SourceRegistry {
struct Tool;
}

class SurfaceRemoval {
public:
    // `telepathyCleared` runs on the main thread while the service lives, after Claude Code's telepathy settings
    // were switched off by a removal.
    SurfaceRemoval(const SurfaceWork& work, std::function<void()> telepathyCleared)
        : work_(work), telepathyCleared_(std::move(telepathyCleared)) {}

    // Takes out of the tool everything we wrote into it, then forgets its record. Throws the first failure's
    // sentence (SetupRequestFailure, EnvironmentWrites::Failure, the file system's error) with the earlier steps
    // done. On the surface queue: for "claude-code" it may run `claude` twice for up to 20 s each.
    void removeOrThrow(const std::string& surface);
    // removeOrThrow with its failure as a sentence.
    std::optional<std::string> remove(const std::string& surface);
    // The uninstall's disconnect: each tool's key revoked at best effort and its configuration removed, on the
    // surface queue; then `done` on the main thread.
    void disconnectForUninstall(const std::vector<std::string>& known, std::function<void()> done);

    // Our capture hook groups out of the tool's hook settings file, and its hook environment file.
    void removeSurfaceHooks(const std::string& surface) const;
    // Claude Code's launcher, unless a Claude configuration still names it.
    void removeClaudeCodeLauncher(const std::string& name) const;
    // Any of the surface's configuration files mentions this installation (the MCP URL, the Docker MCP container,
    // the launcher folder). A plain text search.
    bool configPointsHere(const std::string& surface) const;

private:
    void removeClaudeDesktopServer(const std::string& name) const;
    void removeClaudeJSONManagedServer(const std::filesystem::path& url, const std::string& name) const;
    void removeRegistrySurfaceConfig(const SourceRegistry::Tool& tool, const std::string& serverName) const;
    std::filesystem::path home() const;

    SurfaceWork work_;
    Surfaces& surfaces_ = work_.surfaces;
    SurfaceFiles& files_ = work_.files;
    std::function<void()> telepathyCleared_;
};

}  // namespace jev
