/*
 * Turns the runtime's loosely typed JSON replies into plain values and chooses set-up's next step
 * from them, without touching the session, the clock or the network. Each reply goes through small
 * readers that give a default for a missing or mistyped member instead of throwing. A reading
 * reply becomes one ReadingStatus, and the progress signature, the busy line, the page payload and
 * the watch's decision are all derived from that value. Nothing is remembered between calls: the
 * stall limit, the quiet time and the glimmer cursor come in as arguments, and the caller stores
 * what comes back.
 */
#include "setup/first_dream.h"

#include <algorithm>

#include "app/text.h"
#include "setup/runtime_calls.h"

namespace jev::first_dream {

namespace {

// JSON integers alone count: 3 is read, while 3.0 and "3" give none. The empty result leaves the
// fallback to the caller, who may want 0, an announced total or a derived value.
std::optional<std::int64_t> wholeNumber(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// Unlike wholeNumber this takes integers and fractions alike. A missing pace becomes 0, which
// stallLimit reads as "no pace given".
double number(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Absent and false stay apart here. readReadingStatus depends on that, since an absent model flag
// must not override what an earlier one said.
std::optional<bool> flag(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Returns a reference into the given object, or to one shared null value when the member is
// missing. The object must outlive the result, so don't pass a temporary and keep the reference.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The phases in which the runtime is working. "idle", "done", "error" and "awaiting_operator" are
// not among them, so decideWatch goes on to its later tests for those.
bool activePhase(const std::string& phase) {
    return phase == "extracting" || phase == "linking" || phase == "synthesis" || phase == "consolidating";
}

constexpr const char* kNoFirstMemory =
    "I could not start making the first memory. Nothing was deleted; check the model, then try again.";
constexpr const char* kCouldNotFinish =
    "I could not finish reading your history. Nothing was deleted; check the model, then try again.";

}  // namespace

// ---- Following a web-chat export import ----

ImportRun readImportRun(const Json& reply, std::int64_t announcedTotal) {
    // The conditional yields a temporary whose life the reference extends to the end of the
    // function. A reply that is no object is read as an empty one, so each field falls to its
    // default.
    const Json& r = reply.is_object() ? reply : Json::object();
    ImportRun run;
    run.total = wholeNumber(r, "total").value_or(announcedTotal);
    run.done = wholeNumber(r, "done").value_or(0);
    run.failed = wholeNumber(r, "failed").value_or(0);
    // Only a string replaces the default "running". A reply without a status therefore keeps the
    // follower polling instead of ending the import.
    if (const auto it = r.find("status"); it != r.end() && it->is_string()) run.status = it->get<std::string>();
    run.firstError = text(r, "first_error");
    run.extractionStarted = flag(r, "extraction_started").value_or(false);
    return run;
}

ImportGate importGateOf(const ImportRun& run) {
    ImportGate gate;
    // The cap keeps the gate from showing more attempts than conversations: done 8 and failed 3 of
    // a total of 10 give 10, not 11.
    gate.attempted = std::min(run.done + run.failed, run.total);
    gate.total = run.total;
    gate.succeeded = run.done;
    // Without an error text from the runtime, failed 1 gives "1 conversation could not be
    // imported." and failed 3 gives "3 conversations could not be imported."
    if (run.failed >= 1)
        gate.failures.push_back(!run.firstError.empty()
                                    ? run.firstError
                                    : std::to_string(run.failed) + " conversation" + (run.failed == 1 ? "" : "s") +
                                          " could not be imported.");
    gate.done = run.finished();
    return gate;
}

std::string nothingImportedSentence(const std::string& firstError) {
    if (!firstError.empty()) return "I could not import that export: " + firstError;
    return "I could not find any conversations in that export. Choose the export again from Sources.";
}

std::string receiptLostSentence(const std::string& assistantName, const std::string& errorMessage) {
    return "I lost the progress receipt after a restart. Your original export was not changed; choose it again from "
           "Sources and " +
           assistantName + " will resume safely. (" + errorMessage + ")";
}

// Work that has already ended counts too: phase "done", or anything written, is enough even when
// nothing runs or waits. Phase "error" with written 0 and pending 0 gives false, and the caller
// then reports the lost receipt.
bool readingUnderWay(const Json& status) {
    const Json& s = status.is_object() ? status : Json::object();
    const bool running = flag(s, "running").value_or(false);
    const bool pending = wholeNumber(s, "pending").value_or(0) > 0;
    if (running || pending) return true;
    std::string phase = "idle";
    if (const auto it = s.find("phase"); it != s.end() && it->is_string()) phase = it->get<std::string>();
    return activePhase(phase) || phase == "done" || wholeNumber(s, "written").value_or(0) > 0;
}

// ---- Starting the reading ----

Json extractNowBody(double modelCheckSeconds) {
    // Zero or a negative value means there is no measurement to pass on, so the key is left out
    // rather than sent as 0.
    if (modelCheckSeconds > 0) return Json{{"model_check_seconds", modelCheckSeconds}};
    return Json::object();
}

// Uses the same keys as progressPayload, because both go to the page's jevUpdateExtraction. The
// sentence fills both error members, and the counts say that nothing was written and nothing is
// waiting.
Json failureObject(const std::string& sentence, std::int64_t total) {
    return Json{{"phase", "error"},       {"done", 0},
                {"total", total},         {"written", 0},
                {"failed", 1},            {"running", false},
                {"pending", 0},           {"recognisable", false},
                {"error", sentence},      {"error_recovery", sentence},
                {"error_action", "retry"}, {"recent_titles", Json::array()},
                {"recent", Json::array()}};
}

Json recentTitleRows(const Json& recent) {
    Json rows = Json::array();
    if (!recent.is_array()) return rows;
    for (const Json& element : recent) {
        // A malformed row is skipped on its own and the rest keep their order. A mistyped title or
        // snippet becomes an empty string, and the row survives if the other one has text.
        if (!element.is_object()) continue;
        const std::string title = text(element, "title");
        const std::string snippet = text(element, "snippet");
        if (title.empty() && snippet.empty()) continue;
        rows.push_back(Json{{"title", title}, {"snippet", snippet}});
    }
    return rows;
}

// ---- The reading watch ----

ReadingStatus readReadingStatus(const Json& reply) {
    const Json& r = reply.is_object() ? reply : Json::object();
    ReadingStatus s;
    if (const auto it = r.find("phase"); it != r.end() && it->is_string()) s.phase = it->get<std::string>();
    s.done = wholeNumber(r, "done").value_or(0);
    s.total = wholeNumber(r, "total").value_or(0);
    s.written = wholeNumber(r, "written").value_or(0);
    s.failed = wholeNumber(r, "failed").value_or(0);
    s.pending = wholeNumber(r, "pending").value_or(0);
    s.readyAt = wholeNumber(r, "ready_at").value_or(0);
    // Without a "read" member, done 7 and failed 2 give 5. The floor turns done 1 and failed 3
    // into 0 instead of a negative count.
    s.read = wholeNumber(r, "read").value_or(std::max<std::int64_t>(0, s.done - s.failed));
    s.running = flag(r, "running").value_or(false);
    s.ready = flag(r, "ready").value_or(false);
    s.secondsPerSession = number(r, "seconds_per_session");
    s.readingPace = number(r, "reading_pace_seconds");
    s.firstLightSecondsLeft = wholeNumber(r, "first_light_seconds_left");
    s.wakingLine = text(r, "waking_line");
    s.error = text(r, "error");
    s.errorRecovery = text(r, "error_recovery");
    s.errorAction = text(r, "error_action");
    s.errorCause = text(r, "error_cause");
    s.activity = text(r, "activity");
    s.modelSentence = text(r, "model_sentence");
    for (const Json& title : member(r, "recent_titles").is_array() ? member(r, "recent_titles") : Json::array())
        if (title.is_string() && !title.get<std::string>().empty()) s.recentTitles.push_back(title);
    s.recent = recentTitleRows(member(r, "recent"));
    const Json& top = member(r, "top_memory");
    if (top.is_object()) {
        std::string value = text(top, "content");
        // The title stands in only when the content is empty. Trimming follows, so text made of
        // whitespace alone ends up empty and does not make the result recognisable.
        if (value.empty()) value = text(top, "title");
        s.topMemory = trimWhitespaceAndNewlines(value);
    }
    // Any one sign of a result is enough. This has to follow the reading of recent and topMemory,
    // which it tests.
    s.recognisable = s.written >= 1 || !s.recent.empty() || !s.topMemory.empty();
    // Later statements win: ready by default, then the inverse of waiting_for_model, then
    // model_ready if given. With waiting_for_model true and model_ready true the model counts as
    // ready.
    s.modelReady = true;
    if (const auto waiting = flag(r, "waiting_for_model")) s.modelReady = !*waiting;
    if (const auto ready = flag(r, "model_ready")) s.modelReady = *ready;
    s.modelState = text(r, "model_state");
    // A string from the runtime is kept even when empty. Only a missing or mistyped state is
    // derived, so modelReady must be settled first.
    if (!member(r, "model_state").is_string()) s.modelState = s.modelReady ? "ok" : "none";
    return s;
}

// The watch compares this text with the previous one to tell progress from silence, for example
// "extracting|3|2|0|1". The total is left out, so a change in it alone does not restart the quiet
// time.
std::string progressSignature(const ReadingStatus& s) {
    return s.phase + "|" + std::to_string(s.done) + "|" + std::to_string(s.written) + "|" + std::to_string(s.pending) +
           "|" + std::to_string(s.failed);
}

std::optional<std::string> readingBusyLine(const ReadingStatus& s) {
    // The larger of done and total is shown, so a total that lags behind reads "5/5" rather than
    // "5/3".
    if (s.phase == "extracting")
        return "Generating memories " + std::to_string(s.done) + "/" + std::to_string(std::max(s.done, s.total));
    if (s.phase == "linking") return std::string("Linking memories");
    if (s.phase == "synthesis") return std::string("Settling into who you are");
    if (s.phase == "consolidating") return std::string("Catching up on earlier history");
    return std::nullopt;
}

// At 60 seconds per session the limit is 2.5 × 60 + 120 = 270. Up to 48 seconds per session the
// floor of 240 holds.
double stallLimit(double current, double secondsPerSession) {
    if (secondsPerSession <= 0) return current;
    return std::max(240.0, 2.5 * secondsPerSession + 120.0);
}

Json progressPayload(const ReadingStatus& s, double modelCheckSeconds, bool jevsModel, bool keyActivation) {
    return Json{{"phase", s.phase},
                {"done", s.done},
                {"total", s.total},
                {"written", s.written},
                {"failed", s.failed},
                {"read", s.read},
                {"running", s.running},
                {"ready", s.ready},
                {"pending", s.pending},
                {"ready_at", s.readyAt},
                {"error_cause", s.errorCause},
                {"error", s.error},
                {"error_recovery", s.errorRecovery},
                {"error_action", s.errorAction},
                {"waking_line", s.wakingLine},
                {"activity", s.activity},
                {"model_sentence", s.modelSentence},
                {"seconds_per_session", s.secondsPerSession},
                {"reading_pace_seconds", s.readingPace},
                {"first_light_seconds_left", s.firstLightSecondsLeft ? Json(*s.firstLightSecondsLeft) : Json(nullptr)},
                {"model_check_seconds", modelCheckSeconds},
                {"recognisable", s.recognisable},
                {"recent_titles", s.recentTitles},
                {"recent", s.recent},
                {"top_memory", s.topMemory},
                {"model_ready", s.modelReady},
                {"model_state", s.modelState},
                {"jevs_model", jevsModel},
                {"jevs_model_activation", keyActivation}};
}

// The order of the tests is the rule: each line relies on the earlier ones having returned. Moving
// one changes the outcome for replies that match several, such as an error with work still
// pending.
WatchDecision decideWatch(const ReadingStatus& s, double sinceProgressSeconds, bool foldersReading) {
    const bool isError = s.phase == "error";
    const bool active = s.running || activePhase(s.phase);
    const bool qualifies = s.ready && s.recognisable && !isError;
    if (s.phase == "awaiting_operator" && !s.recognisable) return {WatchStep::handOver, ""};
    // A result already made, an error or a running reading takes precedence over the missing
    // model, so those cases fall through to the tests below.
    if (!s.modelReady && !s.recognisable && !isError && !s.running) return {WatchStep::waitForModel, ""};
    // A working reading is not failed here, however long it has been quiet. The stall limit in
    // watchTick covers that case.
    if (active) return {qualifies ? WatchStep::qualify : WatchStep::again, ""};
    if (qualifies) return {WatchStep::qualify, ""};
    // This stands before the error test, so phase "error" with pending 4 is asked again. The
    // failure sentence comes only once pending is 0.
    if (s.pending > 0) return {WatchStep::again, ""};
    if (s.phase == "done" && s.recognisable) return {WatchStep::qualify, ""};
    if (isError) {
        const std::string& sentence =
            !s.errorRecovery.empty() ? s.errorRecovery : (!s.error.empty() ? s.error : std::string(kCouldNotFinish));
        return {WatchStep::fail, sentence};
    }
    // Grace for a reply that shows neither work nor an error, such as "idle" just after the
    // request to read. At 4 seconds it is asked again; from 15 seconds on the lines below decide.
    if (sinceProgressSeconds < 15) return {WatchStep::again, ""};
    if (s.recognisable) return {WatchStep::finishDream, ""};
    if (foldersReading) return {WatchStep::offerRecovery, ""};
    return {WatchStep::fail, kNoFirstMemory};
}

// ---- The glimmers beside the watch ----

std::string glimmersAfter(std::int64_t since) {
    // The cursor is joined straight to the path and the limit follows with "&", so the path
    // constant has to end in an open query parameter.
    return std::string(RuntimeCalls::kGlimmers.path) + std::to_string(since) + "&limit=1500";
}

GlimmerStep glimmerStep(const Json& reply, std::int64_t since) {
    GlimmerStep step{std::nullopt, since};
    if (!reply.is_object()) return step;
    const auto rows = reply.find("rows");
    // The rows are taken or refused as a whole. One row that is no object leaves the cursor in
    // place, so the next request asks from the same point.
    if (rows == reply.end() || !rows->is_array() || rows->empty() ||
        !std::all_of(rows->begin(), rows->end(), [](const Json& row) { return row.is_object(); }))
        return step;
    step.push = Json{{"rows", *rows}};
    // From cursor 40, a reply with next_since 55 moves it to 55. Without that member the rows are
    // still pushed and the cursor stays at 40.
    if (const auto next = wholeNumber(reply, "next_since")) step.since = *next;
    return step;
}

// ---- The hello page ----

Json helloLearned(const std::optional<Json>& status) {
    // With no usable status the object has neither "reading" nor "stopped", which sets an unknown
    // state apart from a known false.
    if (!status || !status->is_object()) return Json{{"recent", Json::array()}};
    const Json& s = *status;
    const bool running = flag(s, "running").value_or(false);
    const std::int64_t pending = wholeNumber(s, "pending").value_or(0);
    Json recent = Json::array();
    const Json& list = member(s, "recent");
    // One entry that is not an object empties the whole list, where recentTitleRows would skip
    // just that entry. An empty array passes the test.
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& e) { return e.is_object(); }))
        recent = list;
    return Json{{"reading", running || pending > 0},
                {"stopped", !running && pending > 0 && text(s, "phase") == "error"},
                {"recent", recent}};
}

}  // namespace jev::first_dream
