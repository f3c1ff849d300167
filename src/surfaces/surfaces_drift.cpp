// Drift detection and repair of a recorded surface, on the surface queue: what the tool's files hold, whether the
// runtime still has a key for the surface and accepts the one the tool holds, and the one repair for each answer.
#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/platform_words.h"
#include "app/url_text.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/claude_errors.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"
#include "surfaces/surfaces_drift.h"
#include "surfaces/surfaces_manifest.h"

namespace jev {

namespace {

SetupRequestError failure(std::string message) { return SetupRequestError{std::move(message), false}; }

}  // namespace

// ---- Classification --------------------------------------------------------------------------------------------

void SurfaceRepair::driftStatus(const std::string& surface, std::function<void(SurfaceDrift)> completion) {
    // Off the queue this posts itself once and returns; the second entry finds the queue current
    // and goes on. The posted lambda holds its own copy of the surface id, since the caller's
    // string may be gone by then.
    if (!work_.queue.isCurrent()) {
        work_.queue.post([this, surface, completion = std::move(completion)]() mutable {
            driftStatus(surface, std::move(completion));
        });
        return;
    }
    const bool present = files_.surfaceEntryPresent(surface, std::nullopt);
    // The contract is only looked at when an entry exists, so complete implies present in
    // everything that follows.
    const bool complete = present && files_.surfaceContractComplete(surface);
    if (!present) {
        // No entry found has two readings: the tool is off, or a file could not be read. Calling
        // the second one absent would lead the repair to connect again and replace a key that may
        // still work, so one unreadable file settles the answer. A file that does not exist is
        // ordinary absence and is passed over.
        for (const auto& file : files_.surfaceConfigFiles(surface)) {
            std::string error;
            bool missing = false;
            if (readFile(file, &error, &missing) || missing) continue;
            logLine("[surfaces] " + surface + ": " + file.string() + " is there but could not be read (" + error +
                    "); treating its state as unknown, not off");
            completion(SurfaceDrift::unreadableConfig);
            return;
        }
    }
    classifyWithRuntime(surface, present, complete, std::move(completion));
}

// Gathers the facts in up to two requests: the surface's record first, then, only if the rules
// want it, a check of the key itself. present and complete are the values read before the
// requests; the key is read from the files when the first reply arrives.
void SurfaceRepair::classifyWithRuntime(const std::string& surface, bool present, bool complete,
                                        std::function<void(SurfaceDrift)> completion) {
    const SurfaceRequests::Channel channel = work_.channel();
    SurfaceRequests::afterFreshSession(channel, [this, channel, surface, present, complete,
                                                 completion = std::move(completion)]() mutable {
        // The id becomes a path segment, hence the encoding. No bearer is given, so the question
        // goes out on the session that was just freshened.
        SurfaceRequests::get(channel, "/actors/" + percentEncode(surface), std::nullopt,
                   [this, surface, present, complete, completion](const Result<Json>& reply) {
                       DriftRules::DriftFacts facts;
                       // Three-valued: an empty hasKey means the reply did not settle the
                       // question. It counts as no in the condition below, so no key is looked up,
                       // but classify still receives it as empty.
                       facts.hasKey = DriftRules::hasKeyFrom(reply);
                       facts.present = present;
                       facts.complete = complete;
                       std::optional<std::string> key;
                       if (facts.hasKey.value_or(false) && present && complete) {
                           key = files_.bakedSurfaceToken(surface);
                           // Has to be taken before the fallback on the next line fills key. With
                           // only a hook token, codewhale ends up with this flag true and keyFound
                           // true; computed afterwards, the flag would be false.
                           facts.codewhaleWithoutBakedKey = surface == "codewhale" && !key;
                           if (!key) key = files_.hookEnvToken(surface);
                           facts.keyFound = key.has_value();
                       }
                       // The check below dereferences key, so the rules may ask for it only when
                       // keyFound is true.
                       if (!DriftRules::needsKeyCheck(facts)) {
                           completion(DriftRules::classify(facts));
                           return;
                       }
                       // The facts travel by copy into the second reply, which adds keyValid and
                       // classifies the full set.
                       verifyToken(*key, [facts, completion](bool valid) mutable {
                           facts.keyValid = valid;
                           completion(DriftRules::classify(facts));
                       });
                   });
    });
}

void SurfaceRepair::verifyToken(const std::string& key, std::function<void(bool)> completion) {
    // The key under test is itself the bearer; an empty one is sent as no bearer.
    const std::optional<std::string> bearer = key.empty() ? std::nullopt : std::optional<std::string>(key);
    SurfaceRequests::get(work_.channel(), "/keys/verify", bearer,
                         [completion = std::move(completion)](const Result<Json>& reply) {
                             completion(DriftRules::keyValidFrom(reply));
                         });
}

// ---- Repair ----------------------------------------------------------------------------------------------------

void SurfaceRepair::repairSurface(const std::string& surface, Completion completion, bool owedBefore) {
    driftStatus(surface, [this, surface, owedBefore, completion = std::move(completion)](SurfaceDrift drift) mutable {
        logLine("[surfaces] repair " + surface + ": drift " + DriftRules::name(drift));
        repairWithDrift(surface, drift, std::move(completion), owedBefore);
    });
}

// Each case either calls the completion itself or hands it to exactly one other operation, then
// returns, which keeps the promise of a single call.
void SurfaceRepair::repairWithDrift(const std::string& surface, SurfaceDrift drift, Completion completion,
                                    bool owedBefore) {
    const std::string display = SourceRegistry::displayName(surface);
    const std::string name = files_.effectiveJevName();
    switch (drift) {
        case SurfaceDrift::none:
            completion(display + " already in sync");
            return;
        case SurfaceDrift::missingLocally:
            // An owed revocation says the operator took the tool off: it is retried (or waited for, when the
            // drain already sent it), never undone by a reconnect, also when the drain landed in the meantime.
            if (files_.revokeIsOwed(surface))
                retryOwedRevoke(surface, std::move(completion));
            else if (owedBefore)
                completion(display + "'s key revoked");
            else
                surfaces_.connect(surface, std::move(completion));
            return;
        case SurfaceDrift::incompleteContract:
            reapplyContract(surface, std::move(completion));
            return;
        // The repair here is to switch the surface off; should its revocation fail, the disconnect
        // records it as owed for a later drain.
        case SurfaceDrift::strandedLocally:
            surfaces_.disconnect(surface, std::move(completion));
            return;
        // A new connect replaces the key. Only the success text is changed; an error passes
        // through as it came.
        case SurfaceDrift::deadToken:
            surfaces_.connect(surface, [display, completion = std::move(completion)](const Result<std::string>& r) {
                if (r.ok())
                    completion(display + " reconnected with a fresh key");
                else
                    completion(r);
            });
            return;
        // Without a clear answer nothing is touched, because a failed question is no proof that
        // the key is dead.
        case SurfaceDrift::unknown:
            completion(failure("Could not read " + name + "'s state for " + display + ". Try Repair again in a moment."));
            return;
        case SurfaceDrift::unreadableConfig:
            completion(failure(display + "'s settings file is there but " + name +
                               " could not read it, so nothing was changed and no key was replaced. Check that the "
                               "file belongs to you and that you can read it, then try Repair again."));
            return;
    }
}

// Writes the surface's entries again with the key the tool already holds (its writer takes its own backup).
void SurfaceRepair::reapplyContract(const std::string& surface, Completion completion) {
    // Same order as in the classification: the baked token first, then the hook's. With neither
    // there is nothing to reuse, and a full connect takes over.
    std::optional<std::string> key = files_.bakedSurfaceToken(surface);
    if (!key) key = files_.hookEnvToken(surface);
    if (!key) {
        surfaces_.connect(surface, std::move(completion));
        return;
    }
    const std::string display = SourceRegistry::displayName(surface);
    try {
        files_.applySurfaceConfigurator(surface, *key);
        // Read back after the write: a gap that remains is thrown into the same failure path as a
        // failed write, so the surface is recorded as written only once its contract is complete.
        if (!files_.surfaceContractComplete(surface, files_.mcpServerName()))
            throw SetupRequestFailure("still missing " + files_.contractGap(surface));
        files_.recordSurfaceWritten(surface);
    } catch (...) {
        completion(failure(display + " repair failed: " + ClaudeErrors::describe(std::current_exception())));
        return;
    }
    // Stands outside the try, so an exception from the caller's completion cannot be caught above
    // and answered with a second call.
    completion(display + " guidance and capture repaired");
}

// ---- Owed revocations ------------------------------------------------------------------------------------------

// One retry per surface at a time: a caller that comes while one is out (the launch drain and, in the same pass, the
// repair of the surface whose files are gone) waits for its answer instead of sending the revocation again.
void SurfaceRepair::retryOwedRevoke(const std::string& surface, Completion completion) {
    // The waiting lists are touched only on this queue, which is why they need no lock.
    if (!work_.queue.isCurrent()) {
        work_.queue.post([this, surface, completion = std::move(completion)]() mutable {
            retryOwedRevoke(surface, std::move(completion));
        });
        return;
    }
    auto& waiting = owedRevokesInFlight_[surface];
    waiting.push_back(std::move(completion));
    // The first caller makes the size 1 and sends; a second makes it 2 and only waits for that
    // answer.
    if (waiting.size() > 1) return;
    const SurfaceRequests::Channel channel = work_.channel();
    SurfaceRequests::afterFreshSession(channel, [this, channel, surface] {
        SurfaceRequests::send(channel, surface, "revoke-surface", SurfaceRequests::revokeBody(surface),
                              [this, surface](const Result<Json>& reply) {
                                  Result<std::string> outcome = SourceRegistry::displayName(surface) + "'s key revoked";
                                  // The owed record goes before the callers run, so they already
                                  // see it cleared. After a failure it stays, and a later drain
                                  // tries again.
                                  if (reply.ok())
                                      files_.clearRevokeOwed(surface);
                                  else
                                      outcome = reply.error();
                                  // The list is taken out and its entry erased before anyone is
                                  // called: a caller that asks for another retry then starts a new
                                  // request instead of joining a finished one or changing the list
                                  // being walked.
                                  auto callers = std::move(owedRevokesInFlight_[surface]);
                                  owedRevokesInFlight_.erase(surface);
                                  for (const auto& caller : callers) caller(outcome);
                              });
    });
}

void SurfaceRepair::drainOwedRevokes() {
    const Json manifest = files_.readSurfacesManifest();
    const auto owed = manifest.find("revokesOwed");
    if (owed == manifest.end() || !owed->is_object() || owed->empty()) return;
    logLine("[surfaces] draining " + std::to_string(owed->size()) + " owed revoke(s)");
    // Walks a local copy of the manifest, so clearing an owed record cannot disturb the loop. The
    // retries are started without waiting for one another.
    for (auto it = owed->begin(); it != owed->end(); ++it) {
        const std::string surface = it.key();
        retryOwedRevoke(surface, [surface](const Result<std::string>& r) {
            if (r.ok())
                logLine("[surfaces] owed revoke: " + r.value());
            else
                logLine("[surfaces] owed revoke for " + surface + " still failing: " + r.error().message);
        });
    }
}

}  // namespace jev
