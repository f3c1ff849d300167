/*
 * Forwards the runtime's questions and notices about an update to the update service, and two page
 * changes to the host. It keeps no state: each call asks the host for the service again, which
 * lets this object exist before the service does, as long as no call that needs the service comes
 * earlier.
 */
#include "updates/update_hand_over.h"

#include "app/features/updates_api.h"
#include "platform/main_loop.h"

namespace jev {

bool UpdatesHandOver::updatingInFlight() { return host_.updates().status().updatingInFlight; }
// The service takes separate start and finish notices instead of a flag, so true and false map to
// different calls.
void UpdatesHandOver::setUpdatingInFlight(bool flag) {
    flag ? host_.updates().noteUpdateStarted() : host_.updates().noteUpdateFinished();
}
bool UpdatesHandOver::updateChainActive() { return host_.updates().status().updateChainActive; }
void UpdatesHandOver::setUpdateChainActive(bool flag) {
    flag ? host_.updates().noteUpdateChainStarted() : host_.updates().noteUpdateChainEnded();
}
bool UpdatesHandOver::sparkleRelaunching() { return host_.updates().status().sparkleRelaunching; }
std::optional<std::string> UpdatesHandOver::installedAppVersion() { return host_.updates().installedAppVersion(); }
int UpdatesHandOver::installProgressIndex() { return host_.updates().status().installProgressIndex; }
// Passing false means an installed runtime cannot hold staging back at its older version, which an
// install of the new payload needs.
std::optional<std::filesystem::path> UpdatesHandOver::prepareRuntime() { return host_.updates().prepareRuntime(false); }
void UpdatesHandOver::captureUpdateSky(std::function<void()> then) { host_.updates().captureUpdateSky(std::move(then)); }
void UpdatesHandOver::keepUpdateSkyOncePerLaunch() { host_.updates().keepUpdateSkyOncePerLaunch(); }
void UpdatesHandOver::playUpdateWake(std::function<void()> then) { host_.updates().playUpdateWake(std::move(then)); }
void UpdatesHandOver::noteUpdateTimingKind(const std::string& kind) { host_.updates().noteUpdateTimingKind(kind); }
void UpdatesHandOver::writeUpdateTimingPayload(const UpdateProgress::StageTiming& timing) {
    host_.updates().writeUpdateTimingPayload(timing.kind, timing.durations);
}
// Goes to the host, not to the service's own loadStackSkewPage.
void UpdatesHandOver::showStackSkewPage(const std::string& stack) { host_.showStackSkewPage(stack); }
void UpdatesHandOver::landAfterUpdate() { host_.landAfterUpdate(); }
void UpdatesHandOver::startPendingUpdateWhenIdle(bool force, std::optional<int> episode) {
    host_.updates().startPendingUpdateWhenIdle(force, episode);
}

void UpdatesHandOver::runDeferredUpdateCheck() { host_.updates().runDeferredUpdateCheck(); }

}  // namespace jev
