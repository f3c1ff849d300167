// Connecting a surface as one guarded transaction: refuse before any write, back the files up, keep the key the
// tool already holds when the runtime still accepts it, write, read back, record; on a failure after the runtime
// answered, roll the files back and revoke a key issued for nothing (or record the revocation as owed).
//
// Threads: the whole flow runs on the surface queue, except the session check and the sending of the provision
// request, which hop to the main thread; the reply comes back to the queue, and so does the completion.
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "fileguard/environment_writes.h"
#include "platform/log.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_connect.h"
#include "surfaces/surfaces_host.h"
#include "surfaces/surfaces_manifest.h"

namespace jev {

namespace fs = std::filesystem;

using namespace SurfaceTransaction;

namespace {
// Appended when the rollback of a connect fails.
constexpr const char* kRollbackNeedsAttention = " The local rollback also needs attention: ";
}  // namespace

void SurfaceConnect::connect(const std::string& surface, Completion completion) {
    run(work_.queue, surface, std::move(completion), [this, surface](Completion completion) {
        logLine("[surfaces] connect(" + surface + ") begin");
        const std::string display = SourceRegistry::displayName(surface);
        // Refusals: nothing was written and nothing was asked of the runtime.
        std::optional<fs::path> backup;
        if (const auto refusal = refuseOrBackUp(files_, surface, "-transaction", backup)) {
            completion(failure(*refusal));
            return;
        }
        std::optional<std::string> current = files_.bakedSurfaceToken(surface);
        if (!current) current = files_.hookEnvToken(surface);

        Json body = {{"surface", surface},
                     {"scope", "all"},
                     {"label", files_.effectiveJevName() + " " + display}};
        if (current) body["current_token"] = *current;
        const SurfaceRequests::Channel channel = work_.channel();
        SurfaceRequests::afterFreshSession(channel, [this, channel, surface, display, backup, body, completion] {
            SurfaceRequests::send(channel, surface, "provision", body,
                                  [this, surface, display, backup, completion](const Result<Json>& reply) {
                if (!reply.ok()) {
                    // The runtime's own error, unchanged: nothing was written.
                    completion(reply.error());
                    return;
                }
                const Json& answer = reply.value();
                const auto kept = answer.find("kept_key");
                const bool keptKey = kept != answer.end() && kept->is_boolean() && kept->get<bool>();
                const auto raw = answer.find("raw_token");
                if (raw == answer.end() || !raw->is_string() || raw->get_ref<const std::string&>().empty()) {
                    const std::string reason = "Provision for " + surface + " returned no token.";
                    if (!keptKey) {
                        failProvisioned(surface, reason, backup, completion);
                        return;
                    }
                    // The runtime says it kept the key the tool holds: revoking it would cut a working tool off.
                    completion(failure(rolledBack(backup, reason, kRollbackNeedsAttention)));
                    return;
                }
                const std::string token = raw->get<std::string>();

                // Capture stays resumed whatever happens next.
                const bool resumed = work_.host.resumeSurfaceCapture(surface);
                std::string sentence;
                SurfacesManifest::SurfaceRecord before;
                bool recorded = false;
                try {
                    sentence = files_.applySurfaceConfigurator(surface, token);
                    if (!files_.surfaceContractComplete(surface, files_.mcpServerName()))
                        throw SetupRequestFailure("the files were written, but " + files_.contractGap(surface) +
                                                  " did not read back");
                    before = SurfacesManifest::surfaceRecordOf(files_.readSurfacesManifest(), surface);
                    files_.recordSurfaceWritten(surface);
                    recorded = true;
                    if (!files_.clearRevokeOwed(surface))
                        throw SetupRequestFailure(
                            "the connection was written but Jev could not clear its stale key-cleanup receipt");
                } catch (...) {
                    std::string message = display + " config failed: " + currentErrorDescription();
                    if (recorded) {
                        // The files go back to before the connect, so the record must too: the manifest never
                        // claims a connection whose files were rolled back.
                        surfaces_.updateSurfacesManifest([&](Json& manifest) {
                            SurfacesManifest::putBackSurfaceRecord(manifest, surface, before);
                            return true;
                        });
                    }
                    if (!keptKey) {
                        failProvisioned(surface, message, backup, completion);
                        return;
                    }
                    // The key stays valid, and the rolled-back files still hold it: nothing is revoked.
                    completion(failure(rolledBack(backup, message, kRollbackNeedsAttention)));
                    return;
                }
                logLine("[surfaces] connect(" + surface + ") done: " + sentence);
                // Capture's state lives on the main thread.
                work_.core.onMainWhileAlive([&host = work_.host, surface, resumed] {
                    host.grantHistorySource(surface, resumed);
                    host.reimportIfRemoved(surface);
                });
                completion(sentence);
            });
        });
    });
}

void SurfaceConnect::failProvisioned(const std::string& surface, const std::string& reason,
                                     const std::optional<fs::path>& backup, Completion completion) {
    const std::string message = rolledBack(backup, reason, kRollbackNeedsAttention);
    const SurfaceRequests::Channel channel = work_.channel();
    SurfaceRequests::send(channel, surface, "revoke-surface", SurfaceRequests::revokeBody(surface),
                          [this, surface, message, completion](const Result<Json>& revoke) {
                              std::string sentence = message;
                              if (revoke.ok()) {
                                  files_.clearRevokeOwed(surface);
                              } else if (files_.recordRevokeOwed(surface)) {
                                  sentence += " Jev could not revoke the replacement key yet and recorded it for retry: " +
                                              revoke.error().message;
                              } else {
                                  sentence += " Jev could not revoke the replacement key or persist the retry receipt: " +
                                              revoke.error().message;
                              }
                              completion(failure(sentence));
                          });
}

void SurfaceConnect::revokeKeyBestEffort(const std::string& surface) {
    const SurfaceRequests::Channel channel = work_.channel();
    SurfaceRequests::afterFreshSession(channel, [channel, surface] {
        SurfaceRequests::send(channel, surface, "revoke-surface", SurfaceRequests::revokeBody(surface),
                              [surface](const Result<Json>& result) {
                                  if (!result.ok())
                                      logLine("uninstall: revoke-surface(" + surface +
                                              ") failed: " + result.error().message);
                              });
    });
}

}  // namespace jev
