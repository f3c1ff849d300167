/*
 * Runs a health check on a timer and turns each outcome into changes of the shared runtime status.
 * A healthy tick fetches two JSON answers one after the other and applies them together on the
 * main thread; a failed tick works from the status alone. The decisions sit in free functions
 * without side effects, while the RuntimeWatch methods gather their input, store the result and
 * act on it. JSON fields are checked for their type before use, and one of the wrong type counts
 * as missing. Both kinds of tick compare with the state the last one left in the status, so the
 * old values must be read before the new ones are written.
 */
#include "runtime/engine_state_poll.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/platform_words.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/login_item.h"
#include "platform/main_loop.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "runtime/runtime_core.h"
#include "runtime/watch_host.h"
#include "updates/update_hand_over.h"
#include "runtime/runtime_watch.h"

namespace jev {

namespace {

// Given to each of the two requests on its own. The second is sent only after the first has ended,
// so a healthy tick can wait up to twice this long.
constexpr double kStateRequestTimeout = 20.0;

// Only JSON integers count: 3 is read, while 3.0, "3" and null give none.
std::optional<int64_t> intValue(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

// Accepts whole and fractional numbers alike, so both 2 and 2.5 are ages.
std::optional<double> ageDays(const Json* health) {
    if (!health || !health->is_object()) return std::nullopt;
    auto it = health->find("last_completed_age_days");
    if (it == health->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

std::optional<DreamHealth> dreamHealthOf(const Json* health) {
    if (!health || !health->is_object()) return std::nullopt;
    // An object with neither value still gives a DreamHealth with two empty fields, which differs
    // from having no health object at all.
    return DreamHealth{intValue(*health, "consecutive_failures"), ageDays(health)};
}

namespace {

// One entry that is not text rejects the whole list; an empty array gives an empty list, not none.
std::optional<std::vector<std::string>> stringList(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

bool localOnlyIsOn(WatchHost& host) {
    auto on = [](std::string v) {
        v = toLowerAscii(trimWhitespaceAndNewlines(v));
        return v == "1" || v == "true" || v == "yes";
    };
    // A variable that is not blank decides alone: "0" here means off even when the configured flag
    // says "1". A blank one falls through to the flag.
    if (const char* env = std::getenv("JEV_LOCAL_ONLY"); env && !isBlank(env)) return on(env);
    const auto flag = host.localOnlyConfiguredFlag();
    return flag && on(*flag);
}

std::int64_t secondsSince1970(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Negative when `to` lies before `from`, which can happen after the system clock was set back.
double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// ---- Reading the answers ---------------------------------------------------------------------------------------

ExtractionReading readExtraction(const Json* answer) {
    ExtractionReading r;
    if (!answer || !answer->is_object()) return r;
    const Json& x = *answer;
    // A missing phase, or one that is not text, reads as idle.
    std::string phase = "idle";
    if (auto it = x.find("phase"); it != x.end() && it->is_string()) phase = it->get<std::string>();
    auto running = x.find("running");
    const bool runningTrue = running != x.end() && running->is_boolean() && running->get<bool>();
    // Either sign is enough: the running flag counts under any phase, and the two working phases
    // count even without the flag.
    r.extracting = runningTrue || phase == "extracting" || phase == "linking";
    auto catchUp = x.find("catch_up");
    // Only an explicit true marks a catch-up; a missing field means an ordinary import, which
    // takes precedence over a dream in readEngineState.
    r.notCatchUp = !(catchUp != x.end() && catchUp->is_boolean() && catchUp->get<bool>());
    if (r.extracting) {
        const int64_t done = intValue(x, "done").value_or(0);
        auto total = intValue(x, "total");
        // Without a positive total the count is left out. With done 12 and total 40 the text is
        // "Generating memories, 12/40"; a missing done shows as 0.
        r.generatingText = (total && *total > 0)
                               ? "Generating memories, " + std::to_string(done) + "/" + std::to_string(*total)
                               : std::string("Generating memories");
    }
    // An error phase is ignored while the running flag is set, so the snag text and the generating
    // text are never both present. A pending count of 7 is named in the text; 0 or none gives the
    // "near the end" wording.
    if (!runningTrue && phase == "error") {
        auto pending = intValue(x, "pending");
        r.snagText = (pending && *pending > 0) ? "Reading your history hit a snag with " + std::to_string(*pending) +
                                                     " conversations still to go."
                                               : std::string("Reading your history hit a snag near the end.");
    }
    return r;
}

EngineStateReading readEngineState(const EngineStateInput& in) {
    EngineStateReading r;
    // A copy, because a catch-up during a dream is struck from it below and the caller's input
    // stays as it was.
    ExtractionReading x = in.extraction;
    if (in.state && in.state->is_object()) {
        const Json& s = *in.state;
        auto dreamingIt = s.find("dreaming");
        r.dreaming = dreamingIt != s.end() && dreamingIt->is_boolean() && dreamingIt->get<bool>();
        if (r.dreaming) {
            std::string phase;
            if (auto p = s.find("dream_phase"); p != s.end() && p->is_string()) phase = p->get<std::string>();
            r.dreamingText = phase.empty() ? in.name + " is dreaming" : in.name + " is dreaming, " + phase;
            // A catch-up extraction during a dream does not show as importing.
            if (x.extracting && !x.notCatchUp) {
                // Clearing this lets the dreaming branch below win; otherwise the extraction would
                // be tested first and give importing.
                x.extracting = false;
                x.generatingText.reset();
            }
        }
    }
    // An ordinary import wins over a dream, so its text replaces the dream's. The `dreaming` flag
    // stays true all the same.
    if (x.extracting) r.dreamingText.reset();
    r.importingText = x.extracting ? x.generatingText : std::nullopt;
    r.importFailedText = x.snagText;
    // The order is the precedence. A busy set-up gives importing even with no extraction, and then
    // importingText is empty. The general busy flag comes after dreaming, so a dream still shows
    // while the shell is busy.
    if (x.extracting || in.setupBusy)
        r.next = JevState::importing;
    else if (r.dreaming)
        r.next = JevState::dreaming;
    else if (in.busy)
        r.next = JevState::starting;
    else
        r.next = JevState::healthy;
    return r;
}

FailedTickDecision decideFailedTick(const FailedTickInput& in) {
    FailedTickDecision d;
    // A busy shell explains the silence, so the state is starting rather than stopped.
    d.next = in.busy ? JevState::starting : JevState::stopped;
    d.fails = in.failsBefore + 1;
    // Since the next state is starting or stopped, the following failed tick finds this false,
    // which limits the revival request to one per outage.
    const bool wasRunning =
        in.before == JevState::importing || in.before == JevState::dreaming || in.before == JevState::healthy;
    d.askRevival = wasRunning && !in.busy;
    // Only the loss of a running runtime arms the notice; one that was not seen running owes none.
    d.armedAfter = in.armedBefore || d.askRevival;
    // From healthy, with no busy shell and no recent wake, three failures give counts 1, 2 and 3:
    // the first arms and asks for a revival, the third posts and disarms, and a fourth stays
    // quiet. If the third falls in the wake grace or a busy spell, the notice stays armed and a
    // later tick posts it.
    if (d.armedAfter && !in.busy && d.fails >= kDownNoticeFailures && !in.justWoke) {
        d.armedAfter = false;
        d.postNotice = true;
    }
    return d;
}

bool downNoticeAllowed(bool operatorStopped, const std::optional<std::chrono::system_clock::time_point>& lastPosted,
                       std::chrono::system_clock::time_point now) {
    if (operatorStopped) return false;
    // With no earlier notice it is allowed; after one, 1799 s is too soon and exactly 1800 s is
    // enough.
    return !lastPosted || std::chrono::duration<double>(now - *lastPosted).count() >= kDownNoticeSpacing;
}

Json crashRecordFields(const Json& failure) {
    Json fields = Json::object();
    if (!failure.is_object()) return fields;
    // Leaves the key out when it is missing or of another type, so the record holds no null
    // placeholders.
    auto copyTyped = [](const Json& from, Json& to, const char* key, auto isType) {
        if (auto it = from.find(key); it != from.end() && isType(*it)) to[key] = *it;
    };
    auto text = [](const Json& v) { return v.is_string(); };
    auto integer = [](const Json& v) { return v.is_number_integer(); };
    auto boolean = [](const Json& v) { return v.is_boolean(); };
    auto textList = [](const Json& v) {
        // An empty array passes this test, so an empty "cause_types" is kept, whereas empty
        // "frames" are dropped below.
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    };
    copyTyped(failure, fields, "stack_version", text);
    if (auto d = failure.find("dream"); d != failure.end() && d->is_object()) {
        Json dream = Json::object();
        copyTyped(*d, dream, "phase", text);
        copyTyped(*d, dream, "resumed", boolean);
        for (const char* key : {"step", "phase_ms", "cycle_ms"}) copyTyped(*d, dream, key, integer);
        if (!dream.empty()) fields["dream"] = std::move(dream);
    }
    copyTyped(failure, fields, "cause_types", textList);
    if (auto f = failure.find("frames"); f != failure.end() && f->is_array()) {
        Json frames = Json::array();
        for (const auto& frame : *f) {
            // A malformed frame is skipped alone and the rest keep their order, unlike stringList,
            // where one bad entry rejects everything.
            if (!frame.is_object()) continue;
            auto file = frame.find("file"), func = frame.find("func"), line = frame.find("line");
            if (file == frame.end() || !file->is_string() || func == frame.end() || !func->is_string() ||
                line == frame.end() || !line->is_number_integer())
                continue;
            // The list of key and value pairs becomes a new object, so other keys of the frame do
            // not reach the record.
            frames.push_back({{"file", *file}, {"func", *func}, {"line", *line}});
        }
        if (!frames.empty()) fields["frames"] = std::move(frames);
    }
    copyTyped(failure, fields, "frames_elsewhere", integer);
    copyTyped(failure, fields, "sql", text);
    copyTyped(failure, fields, "sql_params", integer);
    if (auto c = failure.find("corpus"); c != failure.end() && c->is_object()) {
        Json corpus = Json::object();
        for (const char* key : {"memories", "memories_embedded", "memory_edges"}) copyTyped(*c, corpus, key, integer);
        if (!corpus.empty()) fields["corpus"] = std::move(corpus);
    }
    return fields;
}

std::string JevCrashWords::dreamDetail(const std::optional<std::vector<std::string>>& causeTypes) {
    // Static, so the pattern is compiled once, on the first call.
    static const std::regex pattern("^[A-Za-z_][A-Za-z0-9_.]*$");
    if (causeTypes) {
        for (const auto& c : *causeTypes) {
            const std::size_t n = characterCount(c);
            // The length is tested first, so the pattern sees at most 80 characters. For the types
            // "a b" and "ValueError" the first fails on its space and the result is "dream cycle
            // crashed: ValueError".
            if (n >= 1 && n <= 80 && std::regex_match(c, pattern)) return "dream cycle crashed: " + c;
        }
    }
    return "dream cycle crashed";
}

// ---- The tick ------------------------------------------------------------------------------------------------

void RuntimeWatch::startEnginePoll() {
    // Starting again replaces the old timer; without the cancel two timers would tick side by
    // side.
    if (enginePollTimer_) scheduler_.cancel(*enginePollTimer_);
    const LifeToken::Weak life = life_.weak();
    // The timer only queues the tick, which runs while the runtime still exists.
    enginePollTimer_ = scheduler_.every(kEngineStateInterval, [this, life] {
        onMain([this, life] {
            if (life.alive()) pollJevStateTick();
        });
    });
    self_.changeStatus([](RuntimeStatus& s) { s.enginePolling = true; });
    // The first tick runs now instead of one interval later.
    pollJevStateTick();
}

void RuntimeWatch::pollJevStateTick() {
    host_.syncTelepathyPreference();
    const LifeToken::Weak life = life_.weak();
    core_.checkHealth([this, life](bool healthy) {
        // The answer is taken to the main thread, and the life token is tested there before any
        // member is touched.
        onMain([this, life, healthy] {
            if (!life.alive()) return;
            if (healthy)
                healthyTick();
            else
                failedTick();
        });
    });
}

void RuntimeWatch::healthyTick() {
    // Any healthy answer ends the outage: the next failure counts from 1, and a notice that was
    // still owed is dropped.
    self_.changeStatus([](RuntimeStatus& s) {
        s.autoReviveAttempted = false;
        s.consecutiveHealthFails = 0;
        s.downNotifyArmed = false;
    });
    host_.runtimeAnswered();
    nativeWatch_.checkNativeProcesses();
    selfHeal_.maybeSelfHealSkew();

    const LifeToken::Weak life = life_.weak();
    RuntimeCore* a = &core_;
    a->requestJSON("/ingest/extraction-status", "GET", Json::object(), std::nullopt, kStateRequestTimeout, false,
                   [this, a, life](Result<Json> status) {
                       // A failed request becomes null and so the default reading; the engine
                       // state is asked for either way.
                       ExtractionReading reading = readExtraction(status.ok() ? &status.value() : nullptr);
                       a->requestJSON("/jev/state?scope=all", "GET", Json::object(), std::nullopt,
                                      kStateRequestTimeout, false, [this, life, reading](Result<Json> state) {
                                          // An empty optional marks a failed request. The shared
                                          // pointer lets copies of the callback share one JSON
                                          // value instead of copying it.
                                          auto answer = std::make_shared<std::optional<Json>>();
                                          if (state.ok()) *answer = state.value();
                                          onMain([this, life, reading, answer] {
                                              if (life.alive()) applyEngineState(reading, *answer);
                                          });
                                      });
                   });
}

void RuntimeWatch::applyEngineState(const ExtractionReading& reading, const std::optional<Json>& state) {
    // Without a usable answer this block is skipped, so the dream health and the dead producers
    // keep their last values, while the state and texts below are still worked out anew.
    if (state && state->is_object()) {
        const Json& s = *state;
        // A crashed dream, recorded once per log id (the failure records know the markers they saw).
        if (auto f = s.find("last_dream_failure"); f != s.end() && f->is_object()) {
            // The marker is built from the log id, so a failure without an integer id is not
            // recorded.
            if (auto logID = intValue(*f, "log_id")) {
                std::optional<std::string> at;
                if (auto it = f->find("at"); it != f->end() && it->is_string()) at = it->get<std::string>();
                std::optional<std::string> tail;
                if (auto phases = stringList(*f, "phases"); phases && !phases->empty()) {
                    std::string joined;
                    for (const auto& p : *phases) joined += (joined.empty() ? "" : ", ") + p;
                    tail = "completed phases: " + joined;
                }
                const std::string detail = JevCrashWords::dreamDetail(stringList(*f, "cause_types"));
                // Log id 42 gives "dream:42".
                const std::string marker = "dream:" + std::to_string(*logID);
                records_.recordRuntimeFailure("dream_crashed", detail, at, tail, marker, crashRecordFields(*f));
            }
        }
        // Dream health: a falling age of the last completed dream means one just finished.
        std::unique_ptr<Json> fresh;
        if (auto h = s.find("dream_health"); h != s.end() && h->is_object()) fresh = std::make_unique<Json>(*h);
        // The old age must be read before the snapshot is replaced two lines below, or both ages
        // would be the same.
        const auto oldAge = ageDays(dreamHealth.get());
        const auto newAge = ageDays(fresh.get());
        dreamHealth = std::move(fresh);
        // The margin of 0.01 days is 864 s, so small jitter does not count. A fall from 1.2 to 0.0
        // reports, one from 1.2 to 1.195 does not, and the first answer has no old age to compare
        // with.
        if (oldAge && newAge && *oldAge > *newAge + 0.01) {
            logLine("[beta] dream finished; reporting now");
            WatchHost* h = &host_;
            onMain(life_.guard([h] { h->dreamFinished(); }));
        }
        if (auto d = s.find("dead_producers"); d != s.end() && d->is_object())
            deadProducers = std::make_unique<Json>(*d);
        else
            deadProducers.reset();
    }

    const bool busy = host_.busy();
    EngineStateInput in;
    in.extraction = reading;
    // Points into the caller's answer, which outlives the call; the reading that comes back holds
    // no reference to it.
    in.state = state ? &*state : nullptr;
    in.name = core_.displayName();
    in.busy = busy;
    in.setupBusy = host_.setupBusy();
    const EngineStateReading r = readEngineState(in);
    const JevState next = r.next;

    // Read before the status changes, because the transitions below compare the old state with the
    // next one.
    const JevState old = self_.status().jevState;
    self_.changeStatus([&](RuntimeStatus& s) {
        s.dreamHealth = dreamHealthOf(dreamHealth.get());
        s.dreamingText = r.dreamingText;
        s.importingText = r.importingText;
        s.importFailedText = r.importFailedText;
        s.jevState = next;
        // A move between dreaming and importing keeps the flag; any other state clears it.
        if (next != JevState::importing && next != JevState::dreaming) s.leftDreamScreenThisCycle = false;
    });

    if (next == JevState::healthy) updates_.keepUpdateSkyOncePerLaunch();
    // These two act on the change only, not on each tick of a dream. A dream that gives way to an
    // import also ends the night here.
    if (old == JevState::dreaming && next != JevState::dreaming) host_.noteNightEnded();
    if (old != JevState::dreaming && next == JevState::dreaming) core_.defaults().remove("jevNightEndedAt");

    host_.showEngineState(next);

    if (!busy && !self_.status().startupStep) core_.landAfterStartup();

    // Runs on the change to healthy, not on each healthy tick. The local-only setting is tested
    // last, so it is read only on such a change.
    if (next == JevState::healthy && old != JevState::healthy && !localOnlyIsOn(host_))
        updates_.runDeferredUpdateCheck();
}

void RuntimeWatch::failedTick() {
    // The input is taken in full before the status is written, since the decision needs the state
    // and the count of the previous tick.
    FailedTickInput in;
    in.before = self_.status().jevState;
    in.busy = host_.busy();
    in.failsBefore = self_.status().consecutiveHealthFails;
    in.armedBefore = self_.status().downNotifyArmed;
    const auto now = scheduler_.now();
    const auto woke = core_.lastWakeAt();
    // No known wake means no grace. A wake 60 s ago holds the notice back, one 180 s ago no longer
    // does.
    in.justWoke = woke && secondsBetween(*woke, now) < kDownNoticeWakeGrace;
    const FailedTickDecision d = decideFailedTick(in);
    const JevState next = d.next;

    self_.changeStatus([&](RuntimeStatus& s) {
        s.dreamingText.reset();
        s.importingText.reset();
        s.jevState = next;
    });
    // At this point the status has the new state but still the previous failure count and armed
    // flag.
    pushStartupState();
    self_.changeStatus([&](RuntimeStatus& s) {
        s.consecutiveHealthFails = d.fails;
        s.downNotifyArmed = d.armedAfter;
    });
    // Both actions come after the status is stored, so what they read there already includes this
    // tick.
    if (d.askRevival) core_.attemptAutoRevive(false);
    if (d.postNotice) postDownNoticeUnlessRecent();

    host_.showEngineState(next);
}

void RuntimeWatch::postDownNoticeUnlessRecent() {
    const auto now = scheduler_.now();
    // A refusal is final for this outage, because the failed tick has already cleared the armed
    // flag.
    if (!downNoticeAllowed(self_.status().userInitiatedStop, self_.status().lastNotifiedDownAt, now)) return;
    // The time is stored before posting and whatever comes of it, so a notice the operator's
    // settings suppress also starts the 1800 s spacing.
    self_.changeStatus([now](RuntimeStatus& s) { s.lastNotifiedDownAt = now; });
    notifyJevDown();
}

// ---- Notices ---------------------------------------------------------------------------------------------------

DownNotice downNotice(const std::string& name, bool dockerMode) {
    // Both bodies end with this phrase, so the two modes point to the same menu entry.
    const std::string start = "choose \"Start " + name + "\" from its menu in the tray";
    if (dockerMode)
        return {name + " is not running",
                "The service that holds " + name + "'s memories stopped answering. It runs with the Docker engine: "
                "if Docker was stopped, start it again (for example with \"sudo systemctl start docker\"), then " +
                    start + "."};
    return {name + " is not running", "The service that holds " + name +
                                          "'s memories stopped answering on this computer. To start it again, " +
                                          start + "."};
}

namespace {

// Posts one notice, once the operator allows notices; its identifier is the prefix and the current second.
void postNoticeWhenAllowed(RuntimeCore& core, Scheduler& scheduler, const std::string& idPrefix, std::string title,
                           std::string body, bool sound) {
    Notifier* notifier = core.platform().notifier.get();
    if (!notifier) return;
    NotificationRequest r;
    // The id has a resolution of one second: two requests with the same prefix within one second
    // get the same id.
    r.id = idPrefix + std::to_string(secondsSince1970(scheduler.now()));
    r.title = std::move(title);
    r.body = std::move(body);
    r.sound = sound;
    // The request is captured by value, as the answer may come after this function has returned. A
    // refusal drops the notice without a retry.
    notifier->requestAuthorization([notifier, r](bool granted) {
        if (granted) notifier->post(r);
    });
}

}  // namespace

void RuntimeWatch::notifyJevDown() {
    // Any mode other than exactly "docker" gets the wording for a runtime with its own service.
    DownNotice notice = downNotice(core_.displayName(), core_.domoRuntimeMode() == "docker");
    postNoticeWhenAllowed(core_, scheduler_, "jev-down-", std::move(notice.title), std::move(notice.body), true);
}

void RuntimeWatch::notifyLoginItemNeedsApproval() {
    const std::string name = core_.displayName();
    // Sent without sound and, unlike the down notice, without a spacing check, so each call asks
    // for a notice.
    postNoticeWhenAllowed(core_, scheduler_, "jev-login-item-", name + " needs one approval",
                          "Starting " + name + " at login is waiting for your approval, so " + name +
                              " cannot come back after a restart. Click " + name + "'s icon in " + PlatformWords::kTray +
                              ", then \"Allow start at login\".",
                          false);
}

void RuntimeWatch::openLoginItemSettings() {
    // Does nothing on a platform that offers no login item.
    if (core_.platform().loginItem) core_.platform().loginItem->openSettings();
}

}  // namespace jev
