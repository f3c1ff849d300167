/*
 * Imports a list of transcripts one at a time during set-up and publishes progress through a gate.
 * start gathers candidates on a worker and returns to the main thread for startWith, which narrows
 * the list and passes it to run. From there step reads and posts a file, landed counts the answer
 * and moves on, and finish closes the gate. A file that fails is recorded and passed over without
 * ending the run.
 */
#include "history/setup_imports.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev::SetupImports {

using Json = nlohmann::json;

// last_message_at is left out entirely, not sent as null, when the time is unknown. The title is
// the file name without its last extension.
Json importBody(const ImportCandidate& candidate, const std::string& transcript,
                const std::optional<std::string>& lastMessageAt) {
    const std::string path = candidate.url.string();
    Json body{{"surface", candidate.surface},
              {"external_id", derivedExternalID(candidate.surface, path)},
              {"transcript_path", path},
              {"transcript", transcript},
              {"title", candidate.url.stem().string()},
              {"scope", "all"},
              {"project", "jev"}};
    if (lastMessageAt) body["last_message_at"] = *lastMessageAt;
    return body;
}

std::string unreadableLine(const fs::path& file) {
    return file.filename().string() + ": could not be read as a non-empty UTF-8 transcript";
}

std::string failureLine(const fs::path& file, const std::string& message) {
    return file.filename().string() + ": " + message;
}

// Successes needed before extraction starts early: 1 for one file, 2 for two, 3 for three or
// fifty. A fixed 3 could never be reached by a run of two.
std::int64_t extractionThreshold(std::int64_t total) { return total > 2 ? 3 : total; }

// Unreadable, non-UTF-8 and blank files all give none, which is why unreadableLine words them as
// one failure.
std::optional<std::string> readTranscript(const fs::path& file) {
    auto text = readFile(file);
    if (!text || !isValidUtf8(*text) || isBlank(*text)) return std::nullopt;
    return text;
}

namespace {

// One run's shared state. Steps follow one another strictly (each starts from the previous one's end), so the
// counters are never touched by two threads at once.
struct Run : std::enable_shared_from_this<Run> {
    std::vector<ImportCandidate> candidates;
    bool triggerExtraction = false;
    std::shared_ptr<Host> host;
    ImportGate gate;
    // Set once, before beginExtraction is called, so later successes don't start it again; finish
    // reads it to choose its call.
    bool extractionBegun = false;

    std::int64_t total() const { return static_cast<std::int64_t>(candidates.size()); }

    void next(std::size_t index) {
        // The pending callback holds the run; once run() has returned, no one else does.
        auto self = shared_from_this();
        host->inBackground([self, index] { self->step(index); });
    }

    void step(std::size_t index) {
        if (index >= candidates.size()) return finish();
        const ImportCandidate& candidate = candidates[index];
        auto transcript = readTranscript(candidate.url);
        if (!transcript) {
            ++gate.attempted;
            gate.failures.push_back(unreadableLine(candidate.url));
            host->updateGate(gate);
            // Already on the worker, so the next file is taken without another hop.
            return step(index + 1);
        }
        const auto modified = transcriptFileTimes(candidate.url.string()).modified;
        auto self = shared_from_this();
        host->importSession(importBody(candidate, *transcript, modified),
                            [self, index](Result<Json> outcome) { self->landed(index, outcome); });
    }

    void landed(std::size_t index, const Result<Json>& outcome) {
        const ImportCandidate& candidate = candidates[index];
        // Counted for both outcomes, as in step, so attempted equals succeeded plus the number of
        // failures.
        ++gate.attempted;
        bool beginNow = false;
        if (outcome.ok()) {
            ++gate.succeeded;
            host->writeReceipt(candidate.sourceID);
            // Only successes count: with three candidates and one failure the count stops at 2,
            // and finish begins the extraction instead.
            if (triggerExtraction && !extractionBegun && gate.succeeded >= extractionThreshold(total())) {
                extractionBegun = true;
                beginNow = true;
            }
        } else {
            gate.failures.push_back(failureLine(candidate.url, outcome.error().message));
        }
        host->updateGate(gate);
        if (!beginNow) return next(index + 1);
        // The reading is asked for before the next file goes.
        auto self = shared_from_this();
        host->beginExtraction([self, index] { self->next(index + 1); });
    }

    void finish() {
        gate.done = true;
        host->updateGate(gate);
        if (!triggerExtraction) return;
        // After an early start more files may have landed, so extraction is asked for again;
        // otherwise it begins here, even if no file succeeded.
        if (extractionBegun) host->extractNow();
        else host->beginExtraction([] {});
    }
};

}  // namespace

void run(std::vector<ImportCandidate> candidates, bool triggerExtraction, std::shared_ptr<Host> host) {
    auto state = std::make_shared<Run>();
    state->candidates = std::move(candidates);
    state->triggerExtraction = triggerExtraction;
    state->host = std::move(host);
    // Read after the list has moved into the state, and before the first step can publish the
    // gate.
    state->gate.total = state->total();
    state->next(0);
}

void start(StartHost& host, LifeToken::Weak alive, const std::set<std::string>& sourceIDs, bool triggerExtraction) {
    StartHost* owner = &host;
    runInBackground([owner, alive, sourceIDs, triggerExtraction] {
        auto found = collectImportCandidates(sourceIDs);
        onMain([owner, alive, found = std::move(found), triggerExtraction] {
            // The worker only carries the owner's address; it is used here, on the main thread,
            // after the life token is checked.
            if (alive.alive()) startWith(*owner, alive, found, triggerExtraction);
        });
    });
}

void startWith(StartHost& host, LifeToken::Weak alive, const std::vector<ImportCandidate>& found,
               bool triggerExtraction) {
    auto candidates = setupImportCandidates(host.defaults(), found, host.scheduler().now());
    if (candidates.empty()) {
        // With nothing to import the gate is closed at once with a total of 0, and a requested
        // extraction still begins.
        host.updateImportGate(ImportGate{.done = true});
        if (triggerExtraction) host.beginExtraction();
        return;
    }
    // Published before the run starts, so the total is known before the first file lands.
    host.updateImportGate(ImportGate{.total = static_cast<std::int64_t>(candidates.size())});
    logLine("[setup-import] importing " + std::to_string(candidates.size()) + " transcripts");
    run(std::move(candidates), triggerExtraction, host.runHost(std::move(alive)));
}

}  // namespace jev::SetupImports
