/*
 * Keeps the pause flag and a journal of events in one small file and reconciles both with the
 * runtime through requests. A toggle writes the file before any request goes out; a sync sends the
 * journal, and its reply removes just the events that were sent. The runtime's state is adopted
 * when no event is left waiting. The file is read afresh at each step, because another toggle or
 * sync may have changed it while a request was under way. Replies are moved to the main thread and
 * dropped there if the object has gone.
 */
#include "history/capture_pauses.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/log.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

constexpr double kPauseTimeout = 20;
constexpr unsigned kPauseFileMode = 0644;  // the tools' hook scripts read it

// A key that is missing compares as null, so an incomplete event never throws here; keys other
// than these two are ignored.
bool sameEvent(const Json& a, const Json& b) {
    auto field = [](const Json& e, const char* key) { return e.is_object() && e.contains(key) ? e.at(key) : Json(); };
    return field(a, "at") == field(b, "at") && field(a, "paused") == field(b, "paused");
}

std::optional<std::string> textOf(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool pausedOf(const Json& object) {
    if (!object.is_object()) return false;
    auto it = object.find("paused");
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

HostCapturePauses HostCapturePauses::read(const std::filesystem::path& file) {
    HostCapturePauses pauses;
    const auto text = readFile(file);
    if (!text) return pauses;
    // Parsing without exceptions: broken text gives a discarded value, which fails the object test
    // below and leaves the defaults.
    const Json parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return pauses;
    pauses.paused = pausedOf(parsed);
    pauses.since = textOf(parsed, "since");
    if (auto events = parsed.find("events"); events != parsed.end() && events->is_array()) {
        // All or nothing: an array holding one good event and the number 3 loads as an empty
        // journal, not as the one good event.
        bool allObjects = true;
        for (const auto& e : *events) allObjects = allObjects && e.is_object();
        if (allObjects) pauses.events.assign(events->begin(), events->end());
    }
    return pauses;
}

bool HostCapturePauses::write(const std::filesystem::path& file, std::string* error) const {
    Json object = {{"paused", paused}, {"events", Json(events)}};
    if (since) object["since"] = *since;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    // The atomic write matters because hook scripts may read the file at any moment and must not
    // find half of it.
    return writeFileAtomic(file, object.dump(), kPauseFileMode, error);
}

void HostCapturePauses::record(bool nowPaused, std::chrono::system_clock::time_point at) {
    // One formatted text serves both the event and "since", so the two cannot differ.
    const std::string text = iso8601(at);
    events.push_back(Json{{"paused", nowPaused}, {"at", text}});
    paused = nowPaused;
    since = nowPaused ? std::optional<std::string>(text) : std::nullopt;
}

// Compares from the front and stops at the first difference. Sent [A, B] against a journal of [A,
// B, C] leaves [C]; against [B, C] the first pair already differs, so nothing is erased.
void HostCapturePauses::dropSent(const std::vector<Json>& sent) {
    std::size_t matched = 0;
    while (matched < sent.size() && matched < events.size() && sameEvent(events[matched], sent[matched])) ++matched;
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(matched));
}

CapturePauses::CapturePauses(std::filesystem::path file, CapturePauseHost& host) : file_(std::move(file)), host_(host) {}

void CapturePauses::writeLogged(const HostCapturePauses& pauses) {
    std::string error;
    if (!pauses.write(file_, &error)) logLine("[capture] could not write " + file_.string() + ": " + error);
}

void CapturePauses::loadIfUnknown() {
    // A state set by a toggle or an answer also counts as known, so the file cannot overwrite it
    // here.
    if (state_.known) return;
    const auto pauses = HostCapturePauses::read(file_);
    state_ = {pauses.paused, host_.sinceWords(pauses.since), true};
}

void CapturePauses::toggle() {
    // The shown state decides the direction, and it reads as not paused until loaded, so
    // loadIfUnknown has to come before the first toggle. The file is still read, to keep events
    // that wait from earlier toggles.
    const bool wasPaused = state_.paused;
    auto pauses = HostCapturePauses::read(file_);
    pauses.record(!wasPaused, host_.now());
    writeLogged(pauses);
    state_ = {!wasPaused, !wasPaused ? host_.sinceWords(pauses.since) : std::nullopt, true};
    host_.showPauseState();
    // The event is already in the file's journal and goes out with the next sync.
    if (host_.runtimeStopped()) return;
    sync(life_.guard([this](bool) { host_.tellPageCapturePauseChanged(); }));
}

void CapturePauses::sync(std::function<void(bool)> completion) {
    std::vector<Json> sent = HostCapturePauses::read(file_).events;
    // An empty journal is sent as well, since the answer still carries the runtime's state.
    const Json body = {{"events", Json(sent)}};
    // The reply may arrive after this object has gone, so `this` is used only on the main thread
    // and after the token is checked.
    auto life = life_.weak();
    host_.request("/capture/pause/events", "PUT", body, kPauseTimeout,
                  [this, life, sent = std::move(sent), completion = std::move(completion)](Result<Json> reply) mutable {
                      onMain([this, life, reply = std::move(reply), sent = std::move(sent),
                              completion = std::move(completion)] {
                          if (life.alive()) answerSync(reply, sent, completion);
                      });
                  });
}

void CapturePauses::answerSync(const Result<Json>& reply, const std::vector<Json>& sent,
                               const std::function<void(bool)>& completion) {
    if (!reply.ok()) {
        if (completion) completion(false);
        return;
    }
    // Events may have been recorded, or taken by an overlapping sync, while this one was under way.
    auto pauses = HostCapturePauses::read(file_);
    if (!sent.empty()) {
        pauses.dropSent(sent);
        writeLogged(pauses);
    }
    // An event still waiting is newer than this reply, so adopting the reply would undo it. The
    // completion hears true either way, as the runtime did take the events.
    if (pauses.events.empty()) apply(reply.value());
    if (completion) completion(true);
}

void CapturePauses::apply(const Json& answer) {
    const bool paused = pausedOf(answer);
    const auto words = textOf(answer, "since_words");
    const auto since = textOf(answer, "since");
    // Worked out before state_ is overwritten; an answer that changes nothing causes no redraw.
    const bool visible = paused != state_.paused || words != state_.sinceWords || !state_.known;
    state_ = {paused, words, true};
    auto pauses = HostCapturePauses::read(file_);
    // The adopted value has an empty journal, so writing it over waiting events would lose them.
    // That is why the file is checked here too, whatever the caller has checked.
    if (pauses.events.empty() && (pauses.paused != paused || pauses.since != since)) {
        HostCapturePauses adopted;
        adopted.paused = paused;
        adopted.since = since;
        writeLogged(adopted);
    }
    if (visible) host_.showPauseState();
}

void CapturePauses::refresh() {
    auto life = life_.weak();
    // The sync's outcome is ignored: the state is asked for even after a failure, and the journal
    // check below then decides whether it may be used.
    sync([this, life](bool) {
        if (!life.alive()) return;
        host_.request("/capture/pause", "GET", Json::object(), kPauseTimeout, [this, life](Result<Json> reply) {
            if (!reply.ok()) return;
            onMain([this, life, answer = reply.value()] {
                if (!life.alive()) return;
                // Checked when the answer lands, not when it was asked for, so a toggle made in
                // between wins.
                if (HostCapturePauses::read(file_).events.empty()) apply(answer);
            });
        });
    });
}

}  // namespace jev
