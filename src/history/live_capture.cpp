// Live capture: the tick that watches the tools keeping their chats in databases, and the minute check that sends
// the transcripts of tools whose hooks do not report on their own.
#include <cstdlib>

#include "history/history_position.h"
#include "history/session_sweep.h"
#include "history/source_counts.h"
#include "history/vscode_history.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

// A linear search that matches the whole string, so a surface counts as listed only under its
// exact spelling.
bool listed(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// A second call replaces the running timer instead of adding another, so ticks never double. The
// interval variable is read on each call, and a changed value takes effect only when capture is
// started again.
void SessionSweep::startLiveCapture() {
    if (liveTimer_) host_.scheduler().cancel(*liveTimer_);
    const char* value = std::getenv("JEV_DOMO_CAPTURE_INTERVAL");
    // The null check comes first because a std::string cannot be built from a null pointer; an
    // unset variable is passed on as no value.
    const double period = UnhookedCheck::captureInterval(value ? std::optional<std::string>(value) : std::nullopt);
    liveTimer_ = host_.scheduler().every(period, life_.guard([this] { liveCaptureTick(); }));
}

// A tick that meets one of these conditions is dropped, not queued: the next beat asks again.
void SessionSweep::liveCaptureTick() {
    if (!host_.hasMcpToken() || host_.firstDreamRunning() || sweepRunning_) return;
    // One tick's question at a time: the sources and the watched files' times are read on the worker pool.
    if (ticking_) return;
    // Set on the main thread and cleared in the hop below. Everything the worker needs from the
    // settings is copied before it starts.
    ticking_ = true;
    const auto granted = grantedImportSourceIDs(host_.defaults(), host_.selectedImportIDs());
    const auto stopped = host_.defaults().stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{});
    const fs::path home = host_.operatorHomeURL();
    runInBackground([this, life = life_.weak(), granted, stopped, home] {
        if (!life.alive()) return;
        auto sources = captureSourceIDs(granted, stopped);
        std::vector<std::pair<std::string, std::optional<HistoryTime>>> times;
        for (const auto& [surface, source] : UnhookedCheck::tickedSurfaces()) {
            // Stopping is per surface while granting is per source, so a stopped surface is passed
            // over even when its source is still captured.
            if (!sources.contains(source) || listed(stopped, surface)) continue;
            times.emplace_back(surface, UnhookedCheck::latestCaptureMtime(surface, home));
        }
        // The remembered times are read and written on the main thread only, so the worker hands
        // its readings back instead of comparing them itself.
        hop([this, sources = std::move(sources), times = std::move(times), stopped] {
            ticking_ = false;
            bool changed = false;
            for (const auto& [surface, time] : times) {
                auto seen = lastCaptureMtime_.find(surface);
                // A surface seen for the first time counts as changed, and one without a readable
                // time never does. With 10:00:05 remembered, another reading of 10:00:05 is quiet,
                // while 10:00:07 is stored and asks for a sweep.
                if (time && (seen == lastCaptureMtime_.end() || *time > seen->second)) {
                    lastCaptureMtime_[surface] = *time;
                    changed = true;
                }
            }
            // One full request covers all the surfaces that moved. The check of unhooked tools
            // gets its turn only on a quiet tick.
            if (changed) runSessionSweep(std::nullopt);
            else checkUnhookedTools(sources, stopped);
        });
    });
}

// Looks for changed transcripts of tools without a working hook and asks for a pass over just
// those files. It runs only after the back-fill is done, and one scan at a time.
void SessionSweep::checkUnhookedTools(const std::set<std::string>& sources, const std::vector<std::string>& stopped) {
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(host_.scheduler().now());
    const bool done = host_.defaults().boolValue(HistoryKeys::kBackfillDone).value_or(false);
    if (!host_.onboardingComplete() || host_.capturePaused() || !done || unhooked_.scanning) return;
    if (now - unhooked_.lastCheck < std::chrono::seconds(static_cast<int>(UnhookedCheck::kScanInterval))) return;
    const auto since = sweepWatermark(host_.defaults());
    // Without a watermark there is no moment to compare file times with, so nothing is scanned
    // until a full sweep has stored one.
    if (!since) return;
    const auto surfaces = unhookedSurfaces(sources, stopped);
    if (surfaces.empty()) return;
    // The interval is used up only once there is something to scan; the returns above leave the
    // next tick free to try again.
    unhooked_.lastCheck = now;
    unhooked_.scanning = true;
    const fs::path home = host_.operatorHomeURL();
    std::vector<UnhookedCheck::Place> places;
    bool vscode = false;
    for (const std::string& surface : surfaces) {
        vscode = vscode || surface == "vscode";
        for (auto& place : UnhookedCheck::placesOf(surface, home)) {
            std::error_code ec;
            // The error-code form does not throw, so a folder that cannot be examined is left out
            // like one that is not there.
            if (fs::exists(place.root, ec)) places.push_back(std::move(place));
        }
    }
    // The worker gets its own copy of the taken map, because the main thread may add to the
    // original while the scan runs.
    runInBackground([this, life = life_.weak(), places, vscode, since = *since, taken = unhooked_.taken, now] {
        if (!life.alive()) return;
        std::vector<UnhookedCheck::Found> found;
        for (const auto& place : places) {
            auto files = UnhookedCheck::files(place);
            found.insert(found.end(), files.begin(), files.end());
        }
        if (vscode)
            for (const fs::path& file : vscodeChatSessionFiles())
                if (auto modified = UnhookedCheck::modificationTime(file)) found.push_back({"vscode", file, *modified});
        auto due = UnhookedCheck::due(found, since, taken, now);
        hop([this, due = std::move(due)]() mutable {
            // Cleared even when nothing is due, otherwise no later check could start. An empty
            // list is not passed on, since it would still count as a list and start a pass.
            unhooked_.scanning = false;
            if (!due.empty()) runSessionSweep(std::move(due));
        });
    });
}

// Lists the captured surfaces that neither the tick nor a hook covers.
std::vector<std::string> SessionSweep::unhookedSurfaces(const std::set<std::string>& sources,
                                                        const std::vector<std::string>& stopped) {
    std::set<std::string> ticked;
    for (const auto& pair : UnhookedCheck::tickedSurfaces()) ticked.insert(pair.first);
    const fs::path hooks = host_.applicationSupportURL() / "hooks";
    std::vector<std::string> out;
    for (const auto& [surface, source] : surfaceToHistorySource()) {
        if (ticked.contains(surface) || !sources.contains(source) || listed(stopped, surface)) continue;
        std::error_code ec;
        if (!host_.isHookCapableSurface(surface) || !fs::exists(hooks / (surface + ".env"), ec))
            out.push_back(surface);
    }
    return out;
}

// Keeps the modification time the scan saw, not the present one, so a write made after the scan
// still differs from what is recorded.
void SessionSweep::noteTaken(const FoundList& found) {
    for (const auto& f : found) unhooked_.taken[f.url.string()] = f.modified;
}

std::vector<ImportCandidate> SessionSweep::takeUnhooked(const FoundList& found) {
    noteTaken(found);
    return UnhookedCheck::candidatesOf(
        found, host_.defaults().stringList(HistoryKeys::kCaptureStopped).value_or(std::vector<std::string>{}));
}

}  // namespace jev
