/*
 * Runs the passes that send changed transcripts and a window of older ones to the local service. A
 * request goes through a chain of questions, partly on the worker pool and partly over the
 * network, and returns to the main thread between steps. A pass then collects its files, prepares
 * them ahead and sends them one after another. Full passes move the watermark and settle the
 * back-fill; passes started with a list of files do neither. The running flag is taken only at the
 * end of the chain and released when the pass ends, so every path of a pass must reach that end.
 */
#include "history/session_sweep.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "history/history_bookkeeping.h"
#include "history/history_position.h"
#include "history/session_tail.h"
#include "history/source_counts.h"
#include "history/whole_send.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

// Tails read ahead hold at most this many bytes of files (a tail is a small part of its file).
constexpr std::uint64_t kTailsAheadBytes = 16ull << 20;

using Json = nlohmann::json;

constexpr double kDeferral = 15;         // a full request while a minute-check pass sends
constexpr double kNextWindow = 3;        // the back-fill advanced
constexpr double kFailedWindowRetry = 60;  // a back-fill file failed
constexpr double kStatusTimeout = 20;

std::string yes(bool value) { return value ? "true" : "false"; }

HistoryTime historyTime(std::chrono::system_clock::time_point when) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(when);
}

// Stored as seconds since the epoch with a fraction, the form that sweepWatermark() reads back.
void storeWatermark(Defaults& defaults, std::chrono::system_clock::time_point start) {
    defaults.setNumber(HistoryKeys::kLastSweepAt, std::chrono::duration<double>(start.time_since_epoch()).count());
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Gives none until a full pass has stored a time; callers take that as "nothing to compare with".
std::optional<HistoryTime> sweepWatermark(const Defaults& defaults) {
    const auto seconds = defaults.number(HistoryKeys::kLastSweepAt);
    if (!seconds) return std::nullopt;
    // Rounding rather than cutting off keeps a tiny floating-point error from moving the time by a
    // microsecond: 1700000000.25 becomes 1700000000250000.
    return HistoryTime{std::chrono::microseconds{std::llround(*seconds * 1e6)}};
}

// Appends one line per call. A log over its limit is deleted before the write, so the new line
// starts a fresh file.
void sweepTrace(const fs::path& supportFolder, std::chrono::system_clock::time_point when, const std::string& message) {
    const fs::path folder = supportFolder / "logs";
    const fs::path file = folder / "sweep.log";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto size = fs::file_size(file, ec);
    // On the first run there is no file and the size query sets the error, which skips the
    // removal.
    if (!ec && size > kSweepLogLimit) fs::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << iso8601(when) << ' ' << message << '\n';
}

// A changed Claude Code file's reading after the runtime's held cursor, asked and read ahead of its turn.
struct TailAhead {
    // Kept beside the reading because sending the tail needs both.
    SessionTail::TailCandidate candidate;
    SessionTail::Reading reading;
};

// What a pass shares between its steps (main thread only).
struct SessionSweep::Pass {
    // True for a pass over a given list of files, false for a full sweep.
    bool minute = false;
    // Becomes the new watermark of a full pass. It is the start and not the end, so files written
    // while the pass runs still count as changed next time.
    std::chrono::system_clock::time_point start;
    std::optional<HistoryTime> oldWatermark;
    std::size_t candidates = 0;
    std::size_t changed = 0;  // the first `changed` entries of `send` are changed files
    HistoryBackfillWindow window;
    // Changed files first, then the back-fill's; the position in this list decides how a failure
    // is treated.
    std::vector<ImportCandidate> send;
    std::shared_ptr<WholeSend::BodiesAhead> bodies;
    std::shared_ptr<Ahead<TailAhead>> tails;
    // Set by changed files only, and it keeps the watermark where it was.
    bool failed = false;
    // The first back-fill file that failed for a reason other than a timeout.
    std::optional<std::string> failurePath;
};

// A copy of the host's state at one moment, taken on the main thread so that worker code can use
// it without asking the host again.
struct SessionSweep::Facts {
    bool token = false;
    bool firstDream = false;
    bool onboarding = false;
    bool paused = false;
    bool backfillDone = false;
    std::vector<std::string> stopped;
    std::set<std::string> granted;
};

SessionSweep::SessionSweep(SweepHost& host) : host_(host) {}

// Only the live timer has an id to cancel; other pending callbacks find the life token gone and do
// nothing.
SessionSweep::~SessionSweep() {
    if (liveTimer_) host_.scheduler().cancel(*liveTimer_);
}

SessionSweep::Facts SessionSweep::facts() const {
    Facts f;
    f.token = host_.hasMcpToken();
    f.firstDream = host_.firstDreamRunning();
    f.onboarding = host_.onboardingComplete();
    f.paused = host_.capturePaused();
    f.backfillDone = host_.defaults().boolValue(HistoryKeys::kBackfillDone).value_or(false);
    f.stopped = host_.defaults().stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{});
    f.granted = grantedImportSourceIDs(host_.defaults(), host_.selectedImportIDs());
    return f;
}

void SessionSweep::trace(const std::string& message) {
    sweepTrace(host_.applicationSupportURL(), host_.scheduler().now(), message);
}

// Brings a result back to the main thread and drops it if this object has gone by then. Worker
// code tests its weak token before calling it, since the call itself already uses the object.
void SessionSweep::hop(std::function<void()> fn) { onMain(life_.guard(std::move(fn))); }

// The timer's id is not kept; the guard makes a late firing harmless after destruction.
void SessionSweep::scheduleFullRequest(double seconds) {
    host_.scheduler().after(seconds, life_.guard([this] { runSessionSweep(std::nullopt); }));
}

// ---- The guards ----

void SessionSweep::runSessionSweep(std::optional<FoundList> only) {
    // A full request is put off by 15 s instead of being lost while a listed pass sends. A list
    // gets no such delay.
    if (!only && unhooked_.sending) {
        scheduleFullRequest(kDeferral);
        return;
    }
    Facts f = facts();
    if (f.token && !f.firstDream && !sweepRunning_) {
        // The tools' configurations are asked on the worker pool: one of them may run a tool's command.
        runInBackground([this, life = life_.weak(), only = std::move(only), granted = std::move(f.granted),
                         stopped = std::move(f.stopped)]() mutable {
            if (!life.alive()) return;
            auto sources = captureSourceIDs(granted, stopped);
            hop([this, only = std::move(only), sources = std::move(sources)]() mutable {
                guardWithSources(std::move(only), std::move(sources));
            });
        });
        return;
    }
    // A running pass is the ordinary case and leaves no trace line; only a missing token or the
    // first dream is logged.
    if (sweepRunning_) return;
    trace("skipped: token " + yes(f.token) + ", first dream " + yes(f.firstDream));
}

// Second part of the checks, in order of cost: the sources and the pause flag are known here,
// while health and the pause sync need an answer from elsewhere. Each refusal is traced and ends
// the request.
void SessionSweep::guardWithSources(std::optional<FoundList> only, std::set<std::string> sources) {
    if (sources.empty()) {
        trace("skipped: no granted sources");
        return;
    }
    if (host_.capturePaused()) {
        trace("skipped: capture paused");
        return;
    }
    host_.api().checkHealth([this, life = life_.weak(), only = std::move(only), sources = std::move(sources)](bool healthy) mutable {
        if (!life.alive()) return;
        hop([this, healthy, only = std::move(only), sources = std::move(sources)]() mutable {
            if (!healthy) {
                trace("skipped: Jev not healthy");
                return;
            }
            host_.syncCapturePauses(life_.guard([this, only = std::move(only), sources = std::move(sources)](bool synced) mutable {
                afterPauseSync(std::move(only), std::move(sources), synced);
            }));
        });
    });
}

void SessionSweep::afterPauseSync(std::optional<FoundList> only, std::set<std::string> sources, bool synced) {
    // The pause flag is read again because the sync may have changed it since the earlier test.
    if (!synced || host_.capturePaused()) {
        trace("skipped: pauses not synced (" + yes(synced) + ")");
        return;
    }
    // Several requests can be on their way through the checks at once. The flag is tested and set
    // in one step on the main thread, so only the first to arrive starts a pass.
    if (!sweepRunning_ && !host_.firstDreamRunning()) {
        sweepRunning_ = true;
        sweepImportNewSessions(std::move(only), std::move(sources));
        return;
    }
    // A list that finds a pass running is dropped; a full request waits for a minute-check pass.
    if (!only && unhooked_.sending) runSessionSweep(std::nullopt);
}

// ---- One pass ----

void SessionSweep::sweepImportNewSessions(std::optional<FoundList> only, std::set<std::string> sources) {
    // Tells a later full request that the running pass is a listed one, worth waiting for.
    unhooked_.sending = only.has_value();
    auto pass = std::make_shared<Pass>();
    pass->minute = only.has_value();
    pass->start = host_.scheduler().now();
    pass->oldWatermark = sweepWatermark(host_.defaults());
    Facts f = facts();
    if (pass->minute) {
        // Recorded before anything is sent, so the next scan already knows these files as taken.
        noteTaken(*only);
        runInBackground([this, life = life_.weak(), pass, found = std::move(*only), stopped = f.stopped] {
            if (!life.alive()) return;
            pass->send = UnhookedCheck::candidatesOf(found, stopped);
            // Every listed file counts as changed, which lets Claude Code files go as tails and
            // makes any failure mark the pass.
            pass->changed = pass->send.size();
            hop([this, pass] { beginPass(pass); });
        });
        return;
    }
    Defaults* defaults = &host_.defaults();
    runInBackground([this, life = life_.weak(), pass, defaults, sources = std::move(sources), f = std::move(f)] {
        if (!life.alive()) return;
        std::vector<ImportCandidate> candidates = collectImportCandidates(sources);
        // One source can serve several surfaces, so a stopped surface may still be collected with
        // its source and has to be taken out here.
        std::erase_if(candidates, [&](const ImportCandidate& c) { return contains(f.stopped, c.surface); });
        std::set<std::string> changedPaths;
        for (const ImportCandidate& c : candidates) {
            if (!pass->oldWatermark) break;  // before the first pass no file counts as changed
            // Strictly later: a file whose time equals the watermark is not sent again.
            if (historyPosition(c).modified > *pass->oldWatermark) {
                pass->send.push_back(c);
                changedPaths.insert(c.url.string());
            }
        }
        pass->candidates = candidates.size();
        pass->changed = pass->send.size();
        // The window is told which paths are already in this pass as changed files.
        pass->window = historyBackfillWindow(*defaults, f.onboarding, f.granted, candidates, changedPaths);
        // The back-fill must come after the changed files, because later steps tell the two apart
        // by index. With 3 changed and 5 older files, indexes 0 to 2 are changed and 3 to 7 are
        // back-fill.
        pass->send.insert(pass->send.end(), pass->window.send.begin(), pass->window.send.end());
        hop([this, pass] { beginPass(pass); });
    });
}

void SessionSweep::beginPass(std::shared_ptr<Pass> pass) {
    if (!pass->minute) {
        const Facts f = facts();
        trace("pass: " + std::to_string(pass->candidates) + " files, " + std::to_string(pass->changed) + " changed, backfill " +
              std::to_string(pass->window.send.size()) + " of " + std::to_string(pass->window.window.size()) + " (owed " +
              yes(f.onboarding && !f.backfillDone) + ")");
    }
    pass->failed = false;
    pass->failurePath.reset();
    // With nothing to send, a full pass still moves the watermark, while a listed pass leaves it
    // alone: it has not looked at all the sources.
    if (pass->send.empty()) {
        if (!pass->minute) storeWatermark(host_.defaults(), pass->start);
        endPass(pass);
        return;
    }
    // Changed Claude Code files go as tails when they can: their cursors are asked and the files read ahead, and
    // the other files' bodies are prepared ahead. A tail that must go whole after all is prepared when taken.
    std::vector<bool> tail(pass->send.size());
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        tail[i] = isTail(*pass, i);
        paths.push_back(pass->send[i].url);
    }
    // The exact opposite of the tail flags, so each file is prepared ahead in one way: tails of
    // true, false, true give false, true, false. It must be copied before the tail flags are moved
    // away below.
    std::vector<bool> whole = tail;
    whole.flip();
    pass->bodies = WholeSend::bodiesAhead(pass->send, std::move(whole), WholeSend::Sender::sweep, life_.weak());
    // A tail reading that says the file goes whole lets its body be prepared ahead too.
    auto readAhead = [api = &host_.api(), files = pass->send, bodies = std::weak_ptr(pass->bodies)](
                         std::size_t index, std::function<void(TailAhead)> done) {
        // The files were copied into this reader, so an index means the same file here as in the
        // pass.
        const ImportCandidate& file = files[index];
        const std::string path = file.url.string();
        SessionTail::TailCandidate candidate{file.surface, derivedExternalID(file.surface, path), file.url,
                                             transcriptFileTimes(path).modified};
        SessionTail::readTail(*api, candidate, [candidate, bodies, index, done = std::move(done)](SessionTail::Reading reading) {
            if (std::holds_alternative<SessionTail::SendWhole>(reading))
                onMain([bodies, index] {
                    if (auto b = bodies.lock()) b->allow(index);
                });
            done({candidate, std::move(reading)});
        });
    };
    pass->tails = Ahead<TailAhead>::create(std::move(paths), std::move(tail), std::move(readAhead), life_.weak(),
                                           kTailsAheadBytes, WholeSend::kAheadJobs);
    importNext(pass, 0);
}

// Back-fill files always go whole, even those of Claude Code; only a changed one can continue from
// a held cursor.
bool SessionSweep::isTail(const Pass& pass, std::size_t index) {
    return index < pass.changed && pass.send[index].surface == "claude-code";
}

// Sends strictly one file at a time: each outcome calls this again with the next index, so a
// failure is noted and the rest of the list still goes. Past the last index it closes the pass.
void SessionSweep::importNext(std::shared_ptr<Pass> pass, std::size_t index) {
    if (index >= pass->send.size()) {
        if (pass->minute) endPass(pass);
        else finishFullPass(pass);
        return;
    }
    if (!isTail(*pass, index)) {
        sendWhole(pass, index);
        return;
    }
    pass->tails->take(index, [this, pass, index](TailAhead ahead) {
        // The runtime already holds everything in the file, so nothing is posted and the pass
        // counts no failure.
        if (std::holds_alternative<SessionTail::NothingNew>(ahead.reading)) return importNext(pass, index + 1);
        if (std::holds_alternative<SessionTail::SendWhole>(ahead.reading)) return sendWhole(pass, index);
        SessionTail::postTail(host_.api(), ahead.candidate, std::move(std::get<SessionTail::Piece>(ahead.reading)),
                              [this, life = life_.weak(), pass, index](SessionTail::TailExchangeResult r) {
                                  if (!life.alive()) return;
                                  hop([this, pass, index, outcome = r.outcome] {
                                      switch (outcome) {
                                      case SessionTail::TailOutcome::tailSent:
                                      case SessionTail::TailOutcome::nothingNew:
                                          importNext(pass, index + 1);
                                          return;
                                      // The exchange can still end in a request for the whole
                                      // file, so the same index is sent again in full before
                                      // moving on.
                                      case SessionTail::TailOutcome::sendWhole:
                                          sendWhole(pass, index);
                                          return;
                                      case SessionTail::TailOutcome::failed:
                                          // No index test is needed here, because only changed
                                          // files are sent as tails.
                                          pass->failed = true;
                                          importNext(pass, index + 1);
                                          return;
                                      }
                                  });
                              });
    });
}

void SessionSweep::sendWhole(std::shared_ptr<Pass> pass, std::size_t index) {
    // The body is read, checked and encoded on the worker pool, usually while the file before it is sent.
    pass->bodies->take(index, [this, pass, index](WholeSend::Prepared prepared) {
        auto* body = std::get_if<std::shared_ptr<const std::string>>(&prepared);
        // The other alternative carries no body, so there is nothing to post for this file.
        if (!body) {
            // Unreadable, not UTF-8 or blank: a changed file keeps the watermark, a back-fill file counts nothing.
            if (index < pass->changed) pass->failed = true;
            importNext(pass, index + 1);
            return;
        }
        host_.api().requestEncodedJSON(WholeSend::kImportPath, "POST", std::move(*body), WholeSend::kImportTimeout,
                                      [this, life = life_.weak(), pass, index](Result<Json> r) {
                                          if (!life.alive()) return;
                                          // Only these two flags cross to the main thread; the
                                          // answer's content is not used.
                                          const bool ok = r.ok();
                                          const bool timedOut = !ok && r.error().timedOut;
                                          hop([this, pass, index, ok, timedOut] { wholeAnswered(pass, index, ok, timedOut); });
                                      });
    });
}

void SessionSweep::wholeAnswered(std::shared_ptr<Pass> pass, std::size_t index, bool ok, bool timedOut) {
    // A changed file marks the pass on any failure. A back-fill file is remembered only if it is
    // the first and did not time out, so a timeout alone does not bring the failed-file retry.
    if (!ok) {
        if (index < pass->changed) pass->failed = true;
        else if (!timedOut && !pass->failurePath) pass->failurePath = pass->send[index].url.string();
    }
    importNext(pass, index + 1);
}

void SessionSweep::finishFullPass(std::shared_ptr<Pass> pass) {
    // One failed changed file holds the watermark for the whole pass. If all went well in a pass
    // from 10:00 to 10:04, the watermark becomes 10:00, and a file written at 10:02 is picked up
    // by the next one.
    if (pass->failed)
        logLine("[capture] session sweep left its watermark unchanged so failed imports remain eligible");
    else
        storeWatermark(host_.defaults(), pass->start);
    host_.api().requestJSON("/ingest/extraction-status", "GET", Json::object(), std::nullopt, kStatusTimeout, false,
                           [this, life = life_.weak(), pass](Result<Json> r) {
                               if (!life.alive()) return;
                               // Stays zero when the request fails or the answer has another
                               // shape, so extraction is then not asked for and the pass still
                               // ends.
                               std::int64_t pending = 0;
                               if (r.ok() && r.value().is_object()) {
                                   auto it = r.value().find("pending");
                                   if (it != r.value().end() && it->is_number_integer()) pending = it->get<std::int64_t>();
                               }
                               hop([this, pass, pending] {
                                   if (pending > 0) {
                                       const Facts f = facts();
                                       // Older history is mentioned only while the back-fill is
                                       // owed, that is after onboarding and before it is done.
                                       const Json body = f.onboarding && !f.backfillDone ? Json{{"older_history", true}} : Json::object();
                                       // The answer is ignored and not waited for; the pass ends
                                       // at once.
                                       host_.api().requestJSON("/ingest/extract-now", "POST", body, std::nullopt, kStatusTimeout,
                                                              false, [](Result<Json>) {});
                                   }
                                   endPass(pass);
                               });
                           });
}

// The single way out of a pass. It must release the running flag, or every later sweep would be
// turned away.
void SessionSweep::endPass(std::shared_ptr<Pass> pass) {
    // A listed pass settles no back-fill and schedules no follow-up.
    if (pass->minute) {
        if (pass->failed) trace("minute check: a send failed, the next sweep tries it again");
        unhooked_.sending = false;
        sweepRunning_ = false;
        return;
    }
    const bool onboarding = host_.onboardingComplete();
    const bool advanced = settleHistoryBackfill(host_.defaults(), onboarding, pass->window, pass->failurePath);
    // Read after the settling, which is given the same settings and may have finished the
    // back-fill.
    const bool done = host_.defaults().boolValue(HistoryKeys::kBackfillDone).value_or(false);
    trace("pass ended: watermark kept " + yes(pass->failed) + ", backfill failure " + yes(pass->failurePath.has_value()) +
          ", next pass " + yes(advanced && onboarding && !done));
    // Released before a follow-up is scheduled, so that request does not meet this pass.
    sweepRunning_ = false;
    // During the back-fill, passes chain themselves: 3 s after an advance, 60 s after a failed
    // file. If neither happened, nothing is scheduled here and the ordinary timers take over.
    if (!onboarding || done) return;
    if (advanced) scheduleFullRequest(kNextWindow);
    else if (pass->failurePath) scheduleFullRequest(kFailedWindowRetry);
}

// ---- Captured sources and the minute check's tools ----

std::set<std::string> SessionSweep::captureSourceIDs(const std::set<std::string>& granted, const std::vector<std::string>& stopped) {
    // Starts from what was granted and adds sources whose tool is configured on this machine. One
    // surface that is not stopped is enough to bring its source in.
    std::set<std::string> sources = granted;
    for (const auto& [surface, source] : surfaceToHistorySource()) {
        // A source already in the set is not asked about again, which saves a configuration check
        // that may run a tool's command.
        if (sources.contains(source) || contains(stopped, surface)) continue;
        if (host_.surfaceConfigPresent(surface)) sources.insert(source);
    }
    return sources;
}

}  // namespace jev
