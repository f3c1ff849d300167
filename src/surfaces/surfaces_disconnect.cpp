// Switching a surface off, the mirror of the connect: the runtime revokes the surface's key, everything we wrote
// into the tool is removed and read back; a failed removal is rolled back from the transaction's backup, and a
// revocation the runtime could not confirm is recorded as owed for the next launch. Also the entry check as other
// services ask it.
//
// Threads: as the connect. The flow runs on the surface queue; the session check and the revoke request are sent
// from the main thread; the removal, the read-back and the completion run on the queue.
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "fileguard/environment_writes.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "surfaces/claude_registration.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_disconnect.h"
#include "surfaces/surfaces_host.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace fs = std::filesystem;

using namespace SurfaceTransaction;

void SurfaceDisconnect::disconnect(const std::string& surface, Completion completion) {
    run(work_.queue, surface, std::move(completion), [this, surface](Completion completion) {
        logLine("[surfaces] disconnect(" + surface + ") begin");
        const std::string display = SourceRegistry::displayName(surface);
        std::optional<fs::path> backup;
        if (const auto refusal = refuseOrBackUp(files_, surface, "-disconnect-transaction", backup)) {
            completion(failure(*refusal));
            return;
        }
        const SurfaceRequests::Channel channel = work_.channel();
        SurfaceRequests::afterFreshSession(channel, [this, channel, surface, display, backup, completion] {
            SurfaceRequests::send(channel, surface, "revoke-surface", SurfaceRequests::revokeBody(surface),
                                  [this, surface, display, backup, completion](const Result<Json>& revoke) {
                // A failed revoke never stops the removal; it is owed instead.
                const bool revokeFailed = !revoke.ok();
                // The removal forgets the manifest record, so the name the read-back needs is fixed first.
                const std::string name = files_.surfaceServerName(surface);
                try {
                    surfaces_.removal().removeOrThrow(surface);
                } catch (...) {
                    std::string message = rolledBack(backup, display + " config removal failed: " +
                                                                 currentErrorDescription(),
                                                     " Local rollback also failed: ");
                    if (revokeFailed && !files_.recordRevokeOwed(surface))
                        message += " Jev could not persist the owed-key cleanup receipt.";
                    completion(failure(message));
                    return;
                }
                // The removal stays whatever the read-back finds.
                if (surface == "claude-code") {
                    if (const auto gap = files_.claudeOffGap(name)) {
                        if (revokeFailed) files_.recordRevokeOwed(surface);
                        logLine("[surfaces] disconnect(claude-code) did not hold: " + *gap);
                        completion(failure(*gap));
                        return;
                    }
                } else if (files_.surfaceEntryPresent(surface, name)) {
                    if (revokeFailed) files_.recordRevokeOwed(surface);
                    logLine("[surfaces] disconnect(" + surface + ") did not hold: the entry is still in its settings");
                    completion(failure(display + " still has " + files_.effectiveJevName() +
                                       "'s entry in its settings after switching off. Close " + display +
                                       " and try again."));
                    return;
                }
                work_.host.stopReadingChats(surface);
                if (revokeFailed) {
                    const bool saved = files_.recordRevokeOwed(surface);
                    completion(failure(revoke.error().message + (saved
                                                                     ? " The key cleanup was recorded for retry."
                                                                     : " Jev could not persist the key-cleanup retry receipt.")));
                    return;
                }
                if (!files_.clearRevokeOwed(surface))
                    logLine("[surfaces] disconnect(" + surface +
                            "): could not clear the owed-revoke receipt; a later pass will find the key already revoked");
                completion(display + " disconnected");
            });
        });
    });
}

bool Surfaces::surfaceConfigPresent(const std::string& surface, const std::optional<std::string>& serverName) {
    if (surface == "claude-code" && isMainThread()) {
        // `claude mcp get` may take 20 s: the main thread answers from ~/.claude.json alone.
        const fs::path file = ToolPaths::url(home(), ToolPaths::ToolFile::claudeJson);
        Json root = Json::object();
        try {
            root = ToolConfig::readJSONConfig(file);
        } catch (...) {
        }
        const OwnServerFacts facts = files_->ownServerFacts();
        return !ClaudeRegistration::locations(root, files_->checkServerName(surface, serverName), [&](const Json* entry) {
                    return ToolConfig::entryIsOwnServer(entry, facts);
                }).empty();
    }
    return files_->surfaceEntryPresent(surface, serverName);
}

}  // namespace jev
