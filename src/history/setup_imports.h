#pragma once
// Set-up imports: at the end of set-up the newest transcripts of the chosen sources go to the runtime one at a
// time, whole. A failed or unreadable file never stops the run and is not retried; the runtime is asked to start
// reading once three conversations have landed (all of them when there are fewer), and once more at the end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/import_gate.h"
#include "app/result.h"
#include "history/import_candidates.h"
#include "platform/life_token.h"

namespace jev {

class Defaults;
class Scheduler;

namespace SetupImports {

inline constexpr double kImportTimeoutSeconds = 600;
inline constexpr double kExtractNowTimeoutSeconds = 20;

// The whole-file import of one transcript: surface, external id, path, text, title (the file name without its
// extension), scope "all", project "jev" and, when known, the modification time.
nlohmann::json importBody(const ImportCandidate& candidate, const std::string& transcript,
                          const std::optional<std::string>& lastMessageAt);
// "<file name>: could not be read as a non-empty UTF-8 transcript"
std::string unreadableLine(const std::filesystem::path& file);
// "<file name>: <message>"
std::string failureLine(const std::filesystem::path& file, const std::string& message);
// The successes after which reading begins: 3, or all of them when there are fewer than 3.
std::int64_t extractionThreshold(std::int64_t total);
// The file's text when it is readable UTF-8 that is not blank.
std::optional<std::string> readTranscript(const std::filesystem::path& file);

// What a run needs of its surroundings. Every call but readFile may come from any thread; the host moves what
// touches the application's state to the main thread itself, in the order called.
class Host {
public:
    virtual ~Host() = default;
    // POST /chat/sessions/import; the completion gets the outcome on any thread.
    virtual void importSession(const nlohmann::json& body, std::function<void(Result<nlohmann::json>)> done) = 0;
    // POST /ingest/extract-now with {}; the outcome is ignored.
    virtual void extractNow() = 0;
    // Starts the runtime's reading (and its progress watch); `then` runs once it was asked for.
    virtual void beginExtraction(std::function<void()> then) = 0;
    virtual void updateGate(const ImportGate& gate) = 0;
    // The state file's "onboarding_source_receipt".
    virtual void writeReceipt(const std::string& sourceID) = 0;
    // Runs fn on the worker pool (file reads).
    virtual void inBackground(std::function<void()> fn) = 0;
};

// Runs the import of `candidates` (non-empty). Returns at once; the run keeps itself alive until its end.
void run(std::vector<ImportCandidate> candidates, bool triggerExtraction, std::shared_ptr<Host> host);

// What starting a run asks of its surroundings. Main thread.
class StartHost {
public:
    virtual ~StartHost() = default;
    // The back-fill's place, which the run's newest files move behind them.
    virtual Defaults& defaults() = 0;
    virtual Scheduler& scheduler() = 0;
    // ---- Set-up's gate and reading, at once ----
    virtual void updateImportGate(const ImportGate& gate) = 0;
    virtual void beginExtraction() = 0;
    // The host of a run that does nothing once `alive` has ended.
    virtual std::shared_ptr<Host> runHost(LifeToken::Weak alive) = 0;
};

// The chosen sources' candidates are collected on the worker pool; of them the 30 newest (which also places the
// history back-fill behind them); then the gate at 0 of N and the run, or, with none, the gate done at once and,
// when asked, the reading begun. Main thread.
void start(StartHost& host, LifeToken::Weak alive, const std::set<std::string>& sourceIDs, bool triggerExtraction);
// The same once the candidates are known (main thread).
void startWith(StartHost& host, LifeToken::Weak alive, const std::vector<ImportCandidate>& found,
               bool triggerExtraction);

}  // namespace SetupImports

}  // namespace jev
