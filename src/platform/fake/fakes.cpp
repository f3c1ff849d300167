/*
 * Stands in for the system services during tests: a call adds a short line to its fake's own call
 * list, changes in-memory state and answers from fields the test has set. Answers due later go
 * through onMain, carrying a result fixed at the time of the call, so changing the setting
 * afterwards does not alter an answer already queued. Clicks and application exits run their
 * handlers inside the call that fires them. The call lists, power state and free space are guarded
 * by mutexes; the other fields are plain, so keep their use on one thread.
 */
#include "platform/fake/fakes.h"

#include <cstdio>
#include <utility>

#include "platform/main_loop.h"

namespace jev {

namespace {

const char* paneName(SettingsPane pane) {
    switch (pane) {
        case SettingsPane::privacy: return "privacy";
        case SettingsPane::appManagement: return "appManagement";
        case SettingsPane::filesAndFolders: return "filesAndFolders";
        case SettingsPane::calendars: return "calendars";
        case SettingsPane::wifi: return "wifi";
        case SettingsPane::storage: return "storage";
        case SettingsPane::loginItems: return "loginItems";
        case SettingsPane::extensions: return "extensions";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "?";
}

const char* choiceName(UpdateChoice choice) {
    switch (choice) {
        case UpdateChoice::install: return "install";
        case UpdateChoice::skip: return "skip";
        case UpdateChoice::dismiss: return "dismiss";
    }
    return "?";
}

}  // namespace

// --- Call list -----------------------------------------------------------------------------------------

void FakeCalls::note(std::string line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
}

std::vector<std::string> FakeCalls::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so a test can walk the result while other threads go on
    // noting.
    return calls_;
}

bool FakeCalls::called(std::string_view fragment) const { return count(fragment) > 0; }

// Matches by substring and counts a line once however often the fragment occurs in it. After one
// registerItem() and one unregisterItem(), count("register") is 2, because "unregister" contains
// it too. An empty fragment matches every line.
std::size_t FakeCalls::count(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_)
        if (c.find(fragment) != std::string::npos) ++n;
    return n;
}

void FakeCalls::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// --- Notifier ------------------------------------------------------------------------------------------

void FakeNotifier::requestAuthorization(std::function<void(bool)> completion) {
    note("requestAuthorization");
    // Both noServer and refused answer false.
    const bool granted = mode_ == Mode::normal;
    onMain([granted, completion = std::move(completion)] {
        if (completion) completion(granted);
    });
}

void FakeNotifier::post(const NotificationRequest& request) {
    // Stays empty for an immediate post, so the line carries a delay only when there is one: id
    // "a", 2.5 seconds and no sound gives "post a +2.5s silent".
    char delay[32] = "";
    if (request.delaySeconds > 0) std::snprintf(delay, sizeof delay, " +%gs", request.delaySeconds);
    note("post " + request.id + delay + (request.sound ? "" : " silent"));
    posts_.push_back(request);
    // An immediate post replaces a delayed one of the same id. Posting "a" with a delay of 5 and
    // then with 0 leaves pending() empty, while posts() holds both. No timer runs here: a delayed
    // entry stays until it is withdrawn or posted again.
    if (request.delaySeconds > 0)
        pending_[request.id] = request;
    else
        pending_.erase(request.id);
}

void FakeNotifier::withdrawPending(const std::string& id) {
    // Noted and listed even when no delayed post has this id.
    note("withdraw " + id);
    withdrawn_.push_back(id);
    pending_.erase(id);
}

// The order is that of the ids as text, not of posting: "a10" comes before "a2".
std::vector<NotificationRequest> FakeNotifier::pending() const {
    std::vector<NotificationRequest> out;
    for (const auto& [id, request] : pending_) out.push_back(request);
    return out;
}

// The id is passed on unchecked, so a test can click a notification that was never posted.
void FakeNotifier::click(const std::string& id) {
    note("click " + id);
    if (click_) click_(id);
}

// --- Login item ----------------------------------------------------------------------------------------

std::optional<std::string> FakeLoginItem::registerItem() {
    note("register");
    // The exchange hands out the error and clears it in one step, so a set error fails one call
    // and the next succeeds. Returning here leaves state_ as it was.
    if (registerError_) return std::exchange(registerError_, std::nullopt);
    state_ = afterRegister_;
    return std::nullopt;
}

std::optional<std::string> FakeLoginItem::unregisterItem() {
    note("unregister");
    if (unregisterError_) return std::exchange(unregisterError_, std::nullopt);
    state_ = LoginItemState{LoginItemStatus::notRegistered, 0};
    return std::nullopt;
}

// --- Idle inhibitor and power --------------------------------------------------------------------------

InhibitHandle FakeIdleInhibitor::hold(const std::string& reason) {
    note("hold " + reason);
    // Handles count up from 1 and are not reused after a release. As the map is sorted by handle,
    // held() lists the oldest first, and two holds with the same reason remain separate entries.
    const InhibitHandle handle = next_++;
    held_[handle] = reason;
    return handle;
}

void FakeIdleInhibitor::release(InhibitHandle handle) {
    auto it = held_.find(handle);
    // An unknown or already released handle is ignored and leaves no line in the call list.
    if (it == held_.end()) return;
    // Must come before the erase, which destroys the reason being read.
    note("release " + it->second);
    held_.erase(it);
}

std::vector<std::string> FakeIdleInhibitor::held() const {
    std::vector<std::string> out;
    for (const auto& [handle, reason] : held_) out.push_back(reason);
    return out;
}

PowerState FakePowerSource::read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void FakePowerSource::set(PowerState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

// --- Workspace -----------------------------------------------------------------------------------------

bool FakeWorkspace::openURL(const std::string& uri) {
    note("openURL " + uri);
    // Kept even when openResult makes the call answer false.
    openedURLs_.push_back(uri);
    return openResult;
}

bool FakeWorkspace::openFile(const std::filesystem::path& file) {
    note("openFile " + file.string());
    return openResult;
}

bool FakeWorkspace::openFolder(const std::filesystem::path& folder) {
    note("openFolder " + folder.string());
    return openResult;
}

bool FakeWorkspace::reveal(const std::filesystem::path& path) {
    note("reveal " + path.string());
    return openResult;
}

bool FakeWorkspace::openSettingsPane(SettingsPane pane) {
    note(std::string("openSettingsPane ") + paneName(pane));
    // Ignores openResult; with panesAvailable empty, as it starts, every pane answers false.
    return panesAvailable.count(pane) > 0;
}

std::optional<std::string> FakeWorkspace::trash(const std::filesystem::path& path) {
    note("trash " + path.string());
    // No file is touched. The error stays set for later calls too, unlike those of the login item.
    return trashError;
}

bool FakeWorkspace::openTerminal(const std::optional<std::filesystem::path>& script) {
    note("openTerminal " + (script ? script->string() : std::string("(none)")));
    return openResult;
}

void FakeWorkspace::startDockerDesktop(std::function<void(bool)> done) {
    note("startDockerDesktop");
    onMain([done = std::move(done), started = dockerDesktopUnit] {
        if (done) done(started);
    });
}

bool FakeWorkspace::openApp(const std::string& appKey) {
    note("openApp " + appKey);
    // Needs both the general answer and an installed entry. It does not add to running; the test
    // fills that itself.
    return openResult && installed.count(appKey) > 0;
}

std::vector<RunningApp> FakeWorkspace::runningApps(const std::string& appKey) const {
    auto it = running.find(appKey);
    return it == running.end() ? std::vector<RunningApp>{} : it->second;
}

void FakeWorkspace::onAppTerminated(const std::string& appKey, std::function<void()> handler) {
    note("watch " + appKey);
    terminationWatchers_.emplace(appKey, std::move(handler));
}

// The instances go first, so a handler that asks runningApps() already gets an empty list. The
// handlers are moved out and their entries erased before any of them runs: one may then call
// onAppTerminated() for the same application without disturbing this loop, and its new handler
// waits for the next exit.
void FakeWorkspace::terminateApp(const std::string& appKey) {
    running.erase(appKey);
    auto range = terminationWatchers_.equal_range(appKey);
    std::vector<std::function<void()>> handlers;
    for (auto it = range.first; it != range.second; ++it) handlers.push_back(std::move(it->second));
    terminationWatchers_.erase(range.first, range.second);
    for (auto& h : handlers)
        if (h) h();
}

// --- Disk space, selection actions, calendar -----------------------------------------------------------

std::optional<std::uint64_t> FakeDiskSpace::freeBytes(const std::filesystem::path&) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

void FakeDiskSpace::set(std::optional<std::uint64_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ = bytes;
}

void FakeSelectionActions::setShown(bool shown) {
    note(shown ? "setShown true" : "setShown false");
    shown_ = shown;
}

void FakeCalendarStore::requestAccess(std::function<void(bool)> completion) {
    note("requestAccess");
    const bool granted = grantOnRequest;
    // Changes at once, so accessState() gives the new answer before the completion has run.
    access = granted ? CalendarAccess::granted : CalendarAccess::denied;
    onMain([granted, completion = std::move(completion)] {
        if (completion) completion(granted);
    });
}

std::vector<CalendarEvent> FakeCalendarStore::events(std::chrono::system_clock::time_point start,
                                                     std::chrono::system_clock::time_point end,
                                                     const std::vector<std::string>& calendarUids) const {
    std::vector<CalendarEvent> out;
    for (const auto& e : eventList) {
        // Keeps events that overlap the range, with touching ends left out. For a range of 10:00
        // to 11:00, an event from 9:00 to 10:00 is dropped and one from 9:30 to 10:30 is kept.
        if (!(e.start < end && start < e.end)) continue;
        // An empty list of calendars means no filtering, not no events.
        if (!calendarUids.empty()) {
            bool wanted = false;
            for (const auto& uid : calendarUids) wanted = wanted || uid == e.calendarUid;
            if (!wanted) continue;
        }
        out.push_back(e);
    }
    return out;
}

// --- Updater -------------------------------------------------------------------------------------------

void FakeUpdater::showStandardUpdateFound(const AppcastItem& item, bool userInitiated, Reply reply) {
    note("standardPrompt " + item.displayVersion);
    const UpdateChoice choice = standardChoice;
    onMain([choice, reply = std::move(reply)] {
        if (reply) reply(choice);
    });
}

void FakeUpdater::setHttpHeaders(const std::map<std::string, std::string>& headers) {
    // Header values may be tokens: names only.
    std::string names;
    for (const auto& [name, value] : headers) names += (names.empty() ? "" : ",") + name;
    note("setHttpHeaders " + names);
    headers_ = headers;
}

void FakeUpdater::setAutomaticallyDownloadsUpdates(bool on) {
    note(on ? "setAutomaticallyDownloadsUpdates true" : "setAutomaticallyDownloadsUpdates false");
    autoDownload_ = on;
}

std::optional<std::string> FakeUpdater::startUpdater() {
    note("startUpdater");
    return startError;
}

// Only recorded: no update is offered until the test calls offer().
void FakeUpdater::checkForUpdates() { note("checkForUpdates"); }

void FakeUpdater::checkForUpdatesInBackground() { note("checkForUpdatesInBackground"); }

void FakeUpdater::offer(const AppcastItem& item, bool userInitiated) {
    note("offer " + item.displayVersion);
    // The handler may keep the reply and run it after this fake is destroyed, so the reply checks
    // this token before it touches any member.
    const LifeToken::Weak life = life_.weak();
    Reply reply = [this, life](UpdateChoice choice) {
        if (!life.alive()) return;
        note(std::string("reply ") + choiceName(choice));
        lastChoice_ = choice;
    };
    // Without a handler the standard prompt answers through the main loop, so lastChoice() keeps
    // its old value until that loop runs. For version 2.0 with the default choice the lines are
    // "offer 2.0", "standardPrompt 2.0" and "reply dismiss".
    if (updateFound_)
        updateFound_(item, userInitiated, std::move(reply));
    else
        showStandardUpdateFound(item, userInitiated, std::move(reply));
}

bool FakeSound::playFile(const std::filesystem::path& file, double volume) {
    char v[32];
    std::snprintf(v, sizeof v, "%g", volume);
    // Uses the file name without its folder, so the line is the same wherever the sounds lie:
    // "file ding.wav 0.5".
    note("file " + file.filename().string() + " " + v);
    return canPlayFiles;
}

// --- The fake services ---------------------------------------------------------------------------------

PlatformServices makeFakeServices() {
    PlatformServices s;
    s.notifier = std::make_unique<FakeNotifier>();
    s.loginItem = std::make_unique<FakeLoginItem>();
    s.idleInhibitor = std::make_unique<FakeIdleInhibitor>();
    s.powerSource = std::make_unique<FakePowerSource>();
    s.sessionEvents = std::make_unique<FakeSessionEvents>();
    s.workspace = std::make_unique<FakeWorkspace>();
    s.network = std::make_unique<FakeNetworkMonitor>();
    s.diskSpace = std::make_unique<FakeDiskSpace>();
    s.selectionActions = std::make_unique<FakeSelectionActions>();
    s.calendar = std::make_unique<FakeCalendarStore>();
    s.finderLink = std::make_unique<FakeFinderLink>();
    s.updater = std::make_unique<FakeUpdater>();
    s.sound = std::make_unique<FakeSound>();
    return s;
}

}  // namespace jev
