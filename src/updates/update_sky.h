#pragma once
// The update sky: a compact copy of the runtime's memory galaxy kept in <support>/update-sky/snapshot-compact.json,
// so that the updating page has the operator's memories to draw while the runtime cannot answer. Fetched when an
// application update is found, once per launch two minutes after the runtime is healthy, and just before a
// runtime update (bounded: the update never waits more than 11 s for it). Also keeps the runtime's recent-use
// order of the tools.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/result.h"

namespace jev {

class Scheduler;

namespace UpdateSky {

inline constexpr std::size_t kNodeCap = 8000;
inline constexpr std::size_t kEdgeCap = 3000;
inline constexpr std::size_t kTitleCharacters = 90;
inline constexpr const char* kGalaxyPath = "/memories/galaxy?include_knn=0&render_limit=2500&stale_ok=1";
inline constexpr const char* kChatSurfacesPath = "/knowledge/chat-surfaces";

// A JSON number, or a string reading as a decimal floating-point number, to two decimals (half away from zero);
// none for anything else or a value that is not finite. A null pointer is a missing value.
std::optional<double> compactNumber(const nlohmann::json* value);
// The node's title, at most 90 characters, for the categories whose titles may show ("decisions", "patterns",
// "ux", "research", "feedback") and never for a node tagged with anything holding "domo" in any case.
std::string surfaceTitle(const nlohmann::json& node);
// The indexes (into the non-core nodes) kept when `room` of `others` fit: all, the first, an even spread from
// the first to the last, or none.
std::vector<std::size_t> spreadSelection(std::size_t others, std::size_t room);
// The snapshot of a galaxy reply: the core nodes and a spread of the rest up to 8000, at most 3000 edges between
// written nodes, the memory count, the given launch tools, the capture time and the release when there is one.
// A node or edge whose members do not fit drops only itself (and a dropped node its edges).
nlohmann::json compactUpdateSkyPayload(const nlohmann::json& reply, const nlohmann::json& surfaces,
                                       const std::optional<nlohmann::json>& release, const std::string& capturedAt);
// The tools of a chat-surfaces reply in the runtime's order: each "surface" (trimmed, not empty) of an entry
// whose "last_used_at" is a string.
std::vector<std::string> recentLaunchSurfaceOrder(const nlohmann::json& reply);

}  // namespace UpdateSky

// What keeping the sky asks of its surroundings (the update service answers it).
class UpdateSkyHost {
public:
    virtual ~UpdateSkyHost() = default;
    virtual std::filesystem::path applicationSupportURL() = 0;
    // A GET through the local API client; the completion may run on any thread.
    virtual void requestJSON(const std::string& path, double timeout, std::function<void(Result<nlohmann::json>)> done) = 0;
    virtual Scheduler& scheduler() = 0;
    virtual bool onboardingComplete() = 0;
    virtual bool updatingInFlight() = 0;
    // [{"slug", "label", "mark"}] of the launchable tools in launch order.
    virtual nlohmann::json launchSurfacesSnapshot() = 0;
    // The release to carry in a new snapshot (the pending one, else the one staged for this build), if any.
    virtual std::optional<nlohmann::json> releaseForSnapshot() = 0;
    virtual void setRecentLaunchSurfaceOrder(std::vector<std::string> order) = 0;
};

class UpdateSkyKeeper {
public:
    explicit UpdateSkyKeeper(UpdateSkyHost& host);
    ~UpdateSkyKeeper();
    UpdateSkyKeeper(const UpdateSkyKeeper&) = delete;
    UpdateSkyKeeper& operator=(const UpdateSkyKeeper&) = delete;

    // All on the main thread.
    // Fetches the galaxy (60 s) and writes the snapshot, once set-up is complete and no update runs.
    void prefetchUpdateSky();
    // The first call of a launch schedules one prefetch 120 s later; later calls do nothing.
    void keepUpdateSkyOncePerLaunch();
    // Refreshes the tools' order, then fetches the galaxy (8 s) and writes it; `then` runs exactly once, after the
    // write or at the 11 s deadline (a reply after it is dropped unwritten).
    void captureUpdateSky(std::function<void()> then);
    // Asks the runtime for the tools' recent-use order (0.8 s); a failure empties it; then runs `then`.
    void refreshRecentLaunchSurfaceOrder(std::function<void()> then);
    // Writes the compacted reply through the update-sky guarded write, or logs why not.
    void writeUpdateSkySnapshot(const std::optional<Result<nlohmann::json>>& outcome);

private:
    UpdateSkyHost& host_;
    bool keptThisLaunch_ = false;
    std::shared_ptr<bool> alive_;
};

}  // namespace jev
