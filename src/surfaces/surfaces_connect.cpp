// Connecting a surface as one guarded transaction: refuse before any write, back the files up, keep the key the
// tool already holds when the runtime still accepts it, write, read back, record; on a failure after the runtime
// answered, roll the files back and revoke a key issued for nothing (or record the revocation as owed).
//
// Threads: the whole flow runs on the surface queue, except the session check and the sending of the provision
// request, which hop to the main thread; the reply comes back to the queue, and so does the completion.
#include <atomic>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/jev_domo_app.h"
#include "fileguard/environment_writes.h"
#include "platform/log.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_manifest.h"

namespace jev {

namespace fs = std::filesystem;

using namespace SurfaceTransaction;

namespace {
// Appended when the rollback of a connect fails.
constexpr const char* kRollbackNeedsAttention = " The local rollback also needs attention: ";
// After the display name, when a transaction could not finish (the queue shut down, or a step failed unexpectedly).
constexpr const char* kStoppedBeforeFinished = " was not changed: the change stopped before it could finish.";
}  // namespace

void Surfaces::runTransaction(const std::string& surface, ConnectCompletion completion, TransactionBody body) {
    // Given once, whichever comes first: the body's outcome or the queue's cancellation.
    struct Outcome {
        std::atomic<bool> given{false};
        ConnectCompletion completion;
        void give(const Result<std::string>& result) {
            if (!given.exchange(true) && completion) completion(result);
        }
    };
    // A body that lets go of its completion without calling it (a reply that never comes back) still ends the
    // transaction, so that the queue goes on.
    struct Holder {
        explicit Holder(SurfaceQueue::Transaction t) : transaction(std::move(t)) {}
        ~Holder() { transaction.end(); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        SurfaceQueue::Transaction transaction;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->completion = std::move(completion);
    const std::string display = SourceRegistry::displayName(surface);
    queue_->postTransaction(
        [outcome, body = std::move(body)](const SurfaceQueue::Transaction& transaction) {
            auto holder = std::make_shared<Holder>(transaction);
            body([outcome, holder](const Result<std::string>& result) {
                holder->transaction.end();
                outcome->give(result);
            });
        },
        [outcome, display] { outcome->give(failure(display + kStoppedBeforeFinished)); });
}

SurfaceRequests::Channel Surfaces::requestChannel() const {
    return {app_, *queue_, life_.weak(), queue_->currentTransaction()};
}

void Surfaces::connect(const std::string& surface, ConnectCompletion completion) {
    runTransaction(surface, std::move(completion), [this, surface](ConnectCompletion completion) {
        logLine("[surfaces] connect(" + surface + ") begin");
        const std::string display = SourceRegistry::displayName(surface);
        // Refusals: nothing was written and nothing was asked of the runtime.
        std::optional<fs::path> backup;
        if (const auto refusal = refuseOrBackUp(*this, surface, "-transaction", backup)) {
            completion(failure(*refusal));
            return;
        }
        std::optional<std::string> current = bakedSurfaceToken(surface);
        if (!current) current = hookEnvToken(surface);

        Json body = {{"surface", surface},
                     {"scope", "all"},
                     {"label", effectiveJevName() + " " + display}};
        if (current) body["current_token"] = *current;
        const SurfaceRequests::Channel channel = requestChannel();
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
                        failProvisionedSurface(surface, reason, backup, completion);
                        return;
                    }
                    // The runtime says it kept the key the tool holds: revoking it would cut a working tool off.
                    completion(failure(rolledBack(backup, reason, kRollbackNeedsAttention)));
                    return;
                }
                const std::string token = raw->get<std::string>();

                // Capture stays resumed whatever happens next.
                const bool resumed = app_.capture().resumeSurfaceCapture(surface);
                std::string sentence;
                SurfacesManifest::SurfaceRecord before;
                bool recorded = false;
                try {
                    sentence = applySurfaceConfigurator(surface, token);
                    if (!surfaceContractComplete(surface, mcpServerName()))
                        throw SetupRequestFailure("the files were written, but " + contractGap(surface) +
                                                  " did not read back");
                    before = SurfacesManifest::surfaceRecordOf(readSurfacesManifest(), surface);
                    recordSurfaceWritten(surface);
                    recorded = true;
                    if (!clearRevokeOwed(surface))
                        throw SetupRequestFailure(
                            "the connection was written but Jev could not clear its stale key-cleanup receipt");
                } catch (...) {
                    std::string message = display + " config failed: " + currentErrorDescription();
                    if (recorded) {
                        // The files go back to before the connect, so the record must too: the manifest never
                        // claims a connection whose files were rolled back.
                        updateSurfacesManifest([&](Json& manifest) {
                            SurfacesManifest::putBackSurfaceRecord(manifest, surface, before);
                            return true;
                        });
                    }
                    if (!keptKey) {
                        failProvisionedSurface(surface, message, backup, completion);
                        return;
                    }
                    // The key stays valid, and the rolled-back files still hold it: nothing is revoked.
                    completion(failure(rolledBack(backup, message, kRollbackNeedsAttention)));
                    return;
                }
                logLine("[surfaces] connect(" + surface + ") done: " + sentence);
                // Capture's state lives on the main thread.
                app_.onMainWhileAlive([&app = app_, surface, resumed] {
                    app.capture().grantHistorySource(surface, resumed);
                    app.capture().reimportIfRemoved(surface);
                });
                completion(sentence);
            });
        });
    });
}

void Surfaces::failProvisionedSurface(const std::string& surface, const std::string& reason,
                                      const std::optional<fs::path>& backup, ConnectCompletion completion) {
    const std::string message = rolledBack(backup, reason, kRollbackNeedsAttention);
    const SurfaceRequests::Channel channel = requestChannel();
    SurfaceRequests::send(channel, surface, "revoke-surface", SurfaceRequests::revokeBody(surface),
                          [this, surface, message, completion](const Result<Json>& revoke) {
                              std::string sentence = message;
                              if (revoke.ok()) {
                                  clearRevokeOwed(surface);
                              } else if (recordRevokeOwed(surface)) {
                                  sentence += " Jev could not revoke the replacement key yet and recorded it for retry: " +
                                              revoke.error().message;
                              } else {
                                  sentence += " Jev could not revoke the replacement key or persist the retry receipt: " +
                                              revoke.error().message;
                              }
                              completion(failure(sentence));
                          });
}

void Surfaces::revokeSurfaceKeyBestEffort(const std::string& surface) {
    const SurfaceRequests::Channel channel = requestChannel();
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
