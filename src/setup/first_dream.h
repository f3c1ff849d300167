#pragma once
// The decisions of first light, as functions over values: following a web-chat export import, reading the
// runtime's reading status, the watch's next step, the failure object the indexing page shows, and the hello
// page's greeting, tools line and learned object.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/import_gate.h"

namespace jev::first_dream {

using Json = nlohmann::json;

// ---- Following a web-chat export import ----
// One progress reply of GET /chat/import-export/<run>: missing or mistyped members take their defaults (the
// total falls back to the announced one; no status counts as still running).
struct ImportRun {
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::string status = "running";
    std::string firstError;
    bool extractionStarted = false;
    bool finished() const { return status != "running"; }
};
ImportRun readImportRun(const Json& reply, std::int64_t announcedTotal);
// The import gate of one reply: attempted is done plus failed, never above the total; one failure sentence
// when anything failed (the runtime's first error, else the counted sentence).
ImportGate importGateOf(const ImportRun& run);
// The sentence of a finished import that brought nothing.
std::string nothingImportedSentence(const std::string& firstError);
// The sentence of a progress receipt lost while nothing reads.
std::string receiptLostSentence(const std::string& assistantName, const std::string& errorMessage);
// After a lost receipt: whether the runtime's reading status says a reading runs or has run.
bool readingUnderWay(const Json& status);

// ---- Starting and restarting the reading ----
// The body of POST /ingest/extract-now: the model check's seconds when there are any, else an empty object.
Json extractNowBody(double modelCheckSeconds);
// The indexing page's failure object for a failed first reading.
Json failureObject(const std::string& sentence, std::int64_t total);
// The reading status's "recent" list as rows with a title and a snippet, at least one not empty.
Json recentTitleRows(const Json& recent);

// ---- The reading watch ----
struct ReadingStatus {
    std::string phase = "idle";
    std::int64_t done = 0, total = 0, written = 0, failed = 0, pending = 0, readyAt = 0;
    std::int64_t read = 0;  // as the runtime gives it, else done minus failed (at least 0)
    bool running = false, ready = false;
    double secondsPerSession = 0, readingPace = 0;
    std::optional<std::int64_t> firstLightSecondsLeft;
    std::string wakingLine, error, errorRecovery, errorAction, errorCause, activity, modelSentence, modelState;
    Json recentTitles = Json::array();  // its non-empty strings
    Json recent = Json::array();        // the recent rows
    std::string topMemory;
    bool recognisable = false;
    bool modelReady = true;
};
ReadingStatus readReadingStatus(const Json& reply);
// phase, done, written, pending and failed joined by "|".
std::string progressSignature(const ReadingStatus& status);
// The menu's set-up busy line for a phase; none for phases without one.
std::optional<std::string> readingBusyLine(const ReadingStatus& status);
// 2.5 × seconds per session + 120, never below 240; the current limit when the runtime gave no pace.
double stallLimit(double current, double secondsPerSession);
// The page's progress payload.
Json progressPayload(const ReadingStatus& status, double modelCheckSeconds, bool jevsModel, bool keyActivation);

enum class WatchStep {
    handOver,        // nothing to read: the first conversation takes over
    waitForModel,    // first light counts as reached; the reading waits for a model
    qualify,         // first light is reached
    again,           // ask again 2 s later
    finishDream,     // finish with what was made
    fail,            // report the failure sentence
    offerRecovery,   // ask the page to offer recovery, then ask again 2 s later
};
struct WatchDecision {
    WatchStep step = WatchStep::again;
    std::string sentence;  // the failure sentence of `fail`
    bool operator==(const WatchDecision&) const = default;
};
// The watch's decision on one reply. `sinceProgressSeconds`: time since the last progress; `foldersReading`:
// set-up connected folders that may still deliver.
WatchDecision decideWatch(const ReadingStatus& status, double sinceProgressSeconds, bool foldersReading);

// ---- The glimmers beside the watch ----
// The request for the glimmers after `since`: at most 1500 rows from the cursor on.
std::string glimmersAfter(std::int64_t since);
struct GlimmerStep {
    std::optional<Json> push;   // {"rows": rows} for the page, none when the reply brought no rows
    std::int64_t since = 0;     // the cursor after this reply
};
// A glimmer reply: a non-empty "rows" array of objects is pushed and moves the cursor to "next_since" (when that
// is a whole number); anything else leaves the cursor where it was and pushes nothing.
GlimmerStep glimmerStep(const Json& reply, std::int64_t since);

// ---- The hello page ----
// The page callback's object from a reading status reply (none: the request failed).
Json helloLearned(const std::optional<Json>& status);

}  // namespace jev::first_dream
