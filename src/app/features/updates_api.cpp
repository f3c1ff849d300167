// Where updates stand: the one place it changes and tells its observers.
#include "app/features/updates_api.h"

#include <nlohmann/json.hpp>

namespace jev {

// Pairs with noteUpdateFinished, which has to follow on failure as well, or the status goes on
// saying that an update runs.
void UpdatesApi::noteUpdateStarted() {
    status_.change([](UpdateStatus& s) { s.updatingInFlight = true; });
}

void UpdatesApi::noteUpdateFinished() {
    status_.change([](UpdateStatus& s) { s.updatingInFlight = false; });
}

// Kept apart from updatingInFlight, since a chain begins when the update is asked for, before any
// install.
void UpdatesApi::noteUpdateChainStarted() {
    status_.change([](UpdateStatus& s) { s.updateChainActive = true; });
}

void UpdatesApi::noteUpdateChainEnded() {
    status_.change([](UpdateStatus& s) { s.updateChainActive = false; });
}

void UpdatesApi::noteRelaunchingForUpdate() {
    status_.change([](UpdateStatus& s) { s.sparkleRelaunching = true; });
}

void UpdatesApi::noteInstallProgress(int index) {
    status_.change([index](UpdateStatus& s) { s.installProgressIndex = index; });
}

// This default and the two below run the continuation before returning, so the caller's flow goes
// on without a sky, an order or a wake.
void UpdatesApi::captureUpdateSky(std::function<void()> then) {
    if (then) then();
}

void UpdatesApi::playUpdateWake(std::function<void()> then) {
    if (then) then();
}

void UpdatesApi::refreshRecentLaunchSurfaceOrder(std::function<void()> then) {
    if (then) then();
}

// Before any run is noted this gives {"measured": {}, "kind": "upgrade", "runs": 0}.
nlohmann::json UpdatesApi::updateTimingPayloadForPage() {
    return nlohmann::json{{"measured", nlohmann::json::object()}, {"kind", status().updateTimingKind}, {"runs", 0}};
}

void UpdatesApi::noteRecentLaunchSurfaceOrder(std::vector<std::string> order) {
    // The list is captured by reference and moved from, which relies on change running the
    // function before it returns.
    status_.change([&order](UpdateStatus& s) { s.recentLaunchSurfaceOrder = std::move(order); });
}

void UpdatesApi::noteUpdateTimingKind(const std::string& kind) {
    status_.change([&kind](UpdateStatus& s) { s.updateTimingKind = kind; });
}

void UpdatesApi::noteUpdateCheckDeferred(bool deferred) {
    status_.change([deferred](UpdateStatus& s) { s.updateCheckDeferred = deferred; });
}

void UpdatesApi::noteUpdateWaitStart(std::optional<std::chrono::system_clock::time_point> start) {
    // Passing no value clears the start, which means that no update waits.
    status_.change([start](UpdateStatus& s) { s.updateWaitStart = start; });
}

}  // namespace jev
