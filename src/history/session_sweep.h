#pragma once
// The session sweep and live capture: new and changed chat transcripts of the captured tools go from the disk to
// the runtime. A full pass (hourly, when a watched database changed, or chained while older history is read in)
// sends the files changed since the watermark and the next back-fill window; a minute-check pass sends only the
// files the unhooked check found. Pass state lives on the main thread; candidates, presence tests and each file's
// reading, checking and hashing run on the worker pool; requests go through the API client.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/import_candidates.h"
#include "history/unhooked_check.h"
#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

class ApiClient;
class Defaults;

// The watermark: the start of the last full pass without a failed changed file; none before the first.
std::optional<HistoryTime> sweepWatermark(const Defaults& defaults);

// The sweep's trace file: support/logs/sweep.log; one "<ISO 8601 time> <message>" line per event; a file larger than
// 256 KiB is deleted before the next line, so the log starts over. Never fails outward.
inline constexpr std::uintmax_t kSweepLogLimit = 262144;
void sweepTrace(const std::filesystem::path& supportFolder, std::chrono::system_clock::time_point when,
                const std::string& message);

// What the sweep and live capture ask of their surroundings. Main thread, except surfaceConfigPresent.
class SweepHost {
public:
    virtual ~SweepHost() = default;
    // ---- The application core ----
    // The runtime's API: health, whole imports, tails and the extraction questions.
    virtual ApiClient& api() = 0;
    virtual Scheduler& scheduler() = 0;
    // The watermark, the back-fill, the stopped tools and the granted sources.
    virtual Defaults& defaults() = 0;
    virtual bool hasMcpToken() = 0;
    virtual bool onboardingComplete() = 0;
    virtual std::filesystem::path applicationSupportURL() = 0;
    virtual std::filesystem::path operatorHomeURL() = 0;

    // ---- Set-up ----
    // The first dream is running: no sweep until it ends.
    virtual bool firstDreamRunning() = 0;
    // The sources ticked in set-up (they count as granted).
    virtual std::set<std::string> selectedImportIDs() = 0;

    // ---- Capture pauses ----
    virtual bool capturePaused() = 0;
    // Reads the runtime's pauses; the completion hears whether that worked.
    virtual void syncCapturePauses(std::function<void(bool)> completion) = 0;

    // ---- The tools ----
    // The tool is connected to the runtime (its configuration names it). May run a tool's command: worker pool.
    virtual bool surfaceConfigPresent(const std::string& surface) = 0;
    virtual bool isHookCapableSurface(const std::string& surface) = 0;
};

class SessionSweep {
public:
    using FoundList = std::vector<UnhookedCheck::Found>;

    explicit SessionSweep(SweepHost& host);
    ~SessionSweep();
    SessionSweep(const SessionSweep&) = delete;
    SessionSweep& operator=(const SessionSweep&) = delete;

    // The guarded entry: none asks for a full pass, a list for a minute-check pass over those files. Returns at
    // once; the pass goes on through asynchronous steps. Main thread.
    void runSessionSweep(std::optional<FoundList> only = std::nullopt);
    bool sweepRunning() const { return sweepRunning_; }
    // A live-capture tick's question is out (a tick asked meanwhile is dropped).
    bool liveTickRunning() const { return ticking_; }
    const UnhookedCheck::State& unhooked() const { return unhooked_; }

    // (Re)starts the live-capture timer (period from JEV_DOMO_CAPTURE_INTERVAL).
    void startLiveCapture();
    void liveCaptureTick();

    // The history sources captured now: the granted ones and those of connected, not stopped tools. Asks the
    // tools' configurations (which may run a tool's command): call it on the worker pool.
    std::set<std::string> captureSourceIDs(const std::set<std::string>& granted, const std::vector<std::string>& stopped);
    // The tools the minute check scans for these sources.
    std::vector<std::string> unhookedSurfaces(const std::set<std::string>& sources, const std::vector<std::string>& stopped);
    // Records the files as taken and turns them into import candidates (VS Code session logs into their cache
    // transcripts), without stopped tools. Blocking for VS Code (it rebuilds cache transcripts).
    std::vector<ImportCandidate> takeUnhooked(const FoundList& found);

private:
    struct Pass;
    struct Facts;
    Facts facts() const;
    void trace(const std::string& message);
    void hop(std::function<void()> fn);
    // The guard steps after the captured sources are known.
    void guardWithSources(std::optional<FoundList> only, std::set<std::string> sources);
    void afterPauseSync(std::optional<FoundList> only, std::set<std::string> sources, bool synced);
    void sweepImportNewSessions(std::optional<FoundList> only, std::set<std::string> sources);
    void beginPass(std::shared_ptr<Pass> pass);
    // Whether file `index` of the pass goes as a tail when it can (a changed Claude Code transcript).
    static bool isTail(const Pass& pass, std::size_t index);
    void importNext(std::shared_ptr<Pass> pass, std::size_t index);
    void sendWhole(std::shared_ptr<Pass> pass, std::size_t index);
    void wholeAnswered(std::shared_ptr<Pass> pass, std::size_t index, bool ok, bool timedOut);
    void finishFullPass(std::shared_ptr<Pass> pass);
    void endPass(std::shared_ptr<Pass> pass);
    void scheduleFullRequest(double seconds);
    void noteTaken(const FoundList& found);
    void checkUnhookedTools(const std::set<std::string>& sources, const std::vector<std::string>& stopped);

    SweepHost& host_;
    bool sweepRunning_ = false;
    UnhookedCheck::State unhooked_;
    std::map<std::string, HistoryTime> lastCaptureMtime_;
    std::optional<TimerId> liveTimer_;
    bool ticking_ = false;  // a tick's source question is out
    LifeToken life_;
};

}  // namespace jev
