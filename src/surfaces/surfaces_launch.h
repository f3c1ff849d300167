#pragma once
// The launch pass over the recorded surfaces (once per process, on the surface queue; it only logs).
#include "surfaces/surface_work.h"

namespace jev {

class SurfaceLaunchPass {
public:
    explicit SurfaceLaunchPass(const SurfaceWork& work) : work_(work) {}

    // Owed revocations, the tidy, the Claude Code repairs, the guidance refresh, then the check and repair of every
    // recorded surface but those kept in protected app data.
    void run();
    // Puts back, from the tidy's backup (settings.noindex first, then the backups folder), the Claude Code
    // settings that a key tidy removed although they were this installation's.
    void repairWronglyTidiedClaudeCode();
    // Strips our project-scope entries from ~/.claude.json (with a backup first) and registers at user scope.
    void migrateClaudeCodeToUserScope();

private:
    SurfaceWork work_;
    Surfaces& surfaces_ = work_.surfaces;
    SurfaceFiles& files_ = work_.files;
};

}  // namespace jev
