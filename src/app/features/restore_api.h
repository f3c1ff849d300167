#pragma once
// Services of backup restore and the recovery key.
#include <string>
#include <vector>

namespace jev {

class RestoreApi {
public:
    virtual ~RestoreApi() = default;
    virtual void applyHeldRestorePreferences() = 0;
    virtual void runPendingRestore() = 0;
    virtual void loadRestoredPage(const std::vector<std::string>& surfacesFailed, bool keyMinted) = 0;
};

}  // namespace jev
