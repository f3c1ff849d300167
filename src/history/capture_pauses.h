#pragma once
// The operator's capture pause. It lives first in a small file of the hooks folder, "capture-pauses.json", which
// the tools' hook scripts read, so that it holds whether or not the runtime is reachable; the file also keeps a
// journal of pause and resume events not yet taken by the runtime. The journal is forwarded to the runtime, and
// only once no local event waits does the runtime's own state flow back into the file and the menu: a toggle
// made while the runtime is down is never undone by an older answer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"
#include "platform/life_token.h"

namespace jev {

using Json = nlohmann::json;

// The pause file in memory.
struct HostCapturePauses {
    bool paused = false;
    std::optional<std::string> since;  // ISO 8601; only while paused
    std::vector<Json> events;          // {"paused": Bool, "at": ISO 8601}, oldest first

    // A missing or unreadable file, or one that is not a JSON object, reads as not paused with no events;
    // "paused" that is not a Bool reads as false, "since" that is not a text as none, "events" that is not an
    // array of objects as none.
    static HostCapturePauses read(const std::filesystem::path& file);
    // Compact JSON with sorted keys, written atomically after creating the folder. False (and `error`) on failure.
    bool write(const std::filesystem::path& file, std::string* error = nullptr) const;
    // Appends an event and follows it.
    void record(bool nowPaused, std::chrono::system_clock::time_point at);
    // Drops from the journal's front the events `sent` carried, matched in order by "at" and "paused", and
    // nothing else: an event recorded (or sent by an overlapping request) after them stays.
    void dropSent(const std::vector<Json>& sent);
};

// What the menu shows.
struct CapturePauseState {
    bool paused = false;
    std::optional<std::string> sinceWords;  // the words after "Capture paused since "
    bool known = false;
    bool operator==(const CapturePauseState&) const = default;
};

// What the pause needs of its surroundings.
class CapturePauseHost {
public:
    virtual ~CapturePauseHost() = default;
    // A local API call (session cookie, no bearer); the completion may run on any thread.
    virtual void request(const std::string& path, const std::string& method, const Json& payload, double timeout,
                         std::function<void(Result<Json>)> completion) = 0;
    // "HH:mm" today, else "d MMMM, HH:mm"; none for none or an unreadable time.
    virtual std::optional<std::string> sinceWords(const std::optional<std::string>& iso) = 0;
    // The runtime is known to be stopped (the operator stopped it).
    virtual bool runtimeStopped() = 0;
    // Redraw the status glyph and rebuild the menu.
    virtual void showPauseState() = 0;
    // "window.jevCapturePauseChanged" in the main window's web view, when there is one.
    virtual void tellPageCapturePauseChanged() = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
};

// The pause's state and its exchanges with the runtime. Main thread.
class CapturePauses {
public:
    CapturePauses(std::filesystem::path file, CapturePauseHost& host);

    const CapturePauseState& state() const { return state_; }
    const std::filesystem::path& file() const { return file_; }

    // Fills the state from the file, once.
    void loadIfUnknown();
    // The menu's toggle: records the opposite of the shown state in the file, shows it, and forwards the journal
    // unless the runtime is stopped.
    void toggle();
    // Sends the file's journal; the completion (main thread) gets whether the runtime took it.
    void sync(std::function<void(bool)> completion);
    // Adopts the runtime's state ("paused", "since", "since_words").
    void apply(const Json& answer);
    // After a health refresh: a sync, then GET /capture/pause, adopted only while no local event waits.
    void refresh();

private:
    void writeLogged(const HostCapturePauses& pauses);
    void answerSync(const Result<Json>& reply, const std::vector<Json>& sent, const std::function<void(bool)>& completion);

    std::filesystem::path file_;
    CapturePauseHost& host_;
    CapturePauseState state_;
    LifeToken life_;
};

}  // namespace jev
