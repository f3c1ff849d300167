#pragma once
// Connecting a surface as one guarded transaction, and the key revocation the uninstall asks for.
#include <filesystem>
#include <optional>
#include <string>

#include "surfaces/surface_transaction.h"
#include "surfaces/surface_work.h"

namespace jev {

class SurfaceConnect {
public:
    explicit SurfaceConnect(const SurfaceWork& work) : work_(work) {}

    // One transaction on the surface queue; the completion is called exactly once, on the surface queue (see
    // SurfaceTransaction::run for a queue that shuts down first).
    void connect(const std::string& surface, SurfaceTransaction::Completion completion);
    // Freshens the session and asks the runtime to revoke every key of the surface; a failure is only logged.
    void revokeKeyBestEffort(const std::string& surface);

private:
    // A failure after the runtime issued a key: rolls the files back, revokes the key (or records the revocation
    // as owed) and completes with the failure. On the surface queue.
    void failProvisioned(const std::string& surface, const std::string& reason,
                         const std::optional<std::filesystem::path>& backup, SurfaceTransaction::Completion completion);

    SurfaceWork work_;
    Surfaces& surfaces_ = work_.surfaces;
    SurfaceFiles& files_ = work_.files;
};

}  // namespace jev
