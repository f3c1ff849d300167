// The update service's face for the application's own updates and for the runtime's update after one: the
// driver and the wait do the work; the service keeps the release payload and the clean stop around an update.
#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/http_engine.h"
#include "app/iso_time.h"
#include "app/local_only.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/scheduler.h"
#include "updates/release_notes.h"
#include "updates/release_payload.h"
#include "updates/runtime_staging.h"
#include "updates/update_settings.h"

namespace jev {

namespace {

AppcastRelease releaseOf(const AppcastItem& item) {
    return {item.displayVersion, item.version, item.itemDescription.value_or(""), item.releaseNotesURL};
}

}  // namespace

Updates::~Updates() = default;

void Updates::attachUpdateFlow(std::unique_ptr<UpdateDriverHost> driverHost,
                               std::unique_ptr<PendingUpdateHost> waitHost) {
    driverHost_ = std::move(driverHost);
    waitHost_ = std::move(waitHost);
    UpdateLifeKeeper& keeper = *this;
    if (driverHost_) driver_ = std::make_unique<UpdateDriver>(*driverHost_, keeper);
    if (waitHost_) pending_ = std::make_unique<PendingUpdate>(*waitHost_, *this);
}

void Updates::startUpdateChecks(bool force) {
    if (driver_) driver_->startUpdateChecks(force);
}

void Updates::checkForUpdatesManual() {
    if (driver_) driver_->checkForUpdatesManual();
}

void Updates::runDeferredUpdateCheck() {
    if (driver_) driver_->runDeferredUpdateCheck();
}

void Updates::startPendingUpdateWhenIdle(bool force, std::optional<int> episode) {
    if (!pending_) return UpdatesApi::startPendingUpdateWhenIdle(force, episode);
    pending_->startPendingUpdateWhenIdle(force, episode);
}

void Updates::handOverPendingUpdate() {
    if (pending_) pending_->updateNow();
}

void Updates::loadStackSkewPage(const std::string& stack) {
    if (!pending_) return UpdatesApi::loadStackSkewPage(stack);
    pending_->loadStackSkewPage(stack);
}

// ---- Around an application update ----------------------------------------------------------------------------

void Updates::updateFound(const AppcastItem& item) {
    ReleaseNotesFetcher fetch;
    if (driverHost_) {
        fetch = [this](const std::string& url, std::function<void(std::vector<std::string>)> done) {
            if (!http_) http_ = std::make_shared<HttpEngine>(2);
            ReleaseNotesRequest request;
            request.url = url;
            request.localOnly = driverHost_->localOnlyIsOn();
            request.isLocalHost = [](const std::string& host) { return JevLocalOnly::isLocal(host); };
            request.tokenHosts = {driverHost_->productSiteHost(), releasePageHost(UpdateSettings::feedURL())};
            request.appToken = driverHost_->appToken();
            releaseNotesFromReleaseNotesURL(*http_, host_->scheduler(), request, std::move(done));
        };
    }
    updateReleasePayload(releaseOf(item), iso8601Now(), fetch, life_.guard([this](nlohmann::json payload) {
        selectedRelease_ = std::move(payload);
        prefetchUpdateSky();
    }));
}

void Updates::updateWillInstall(const AppcastItem& item) {
    // The payload of the found update when it is this one (its notes page was read then); otherwise built again
    // from what the feed says, without waiting for a page.
    std::optional<nlohmann::json> payload;
    if (selectedRelease_ && selectedRelease_->value("target_build", std::string()) == trimWhitespaceAndNewlines(item.version))
        payload = selectedRelease_;
    if (!payload)
        updateReleasePayload(releaseOf(item), iso8601Now(), nullptr, [&payload](nlohmann::json p) { payload = std::move(p); });
    selectedRelease_ = payload;
    stageUpdateReleasePayload(host_->applicationSupportURL(), *payload, host_->launchSurfacesSnapshot());
}

void Updates::updateWillRelaunch() {
    noteRelaunchingForUpdate();
    CleanStop::write(CleanStopHow::update, host_->scheduler().now(), host_->bundledAppVersion(),
                     host_->applicationSupportURL());
}

void Updates::updateAborted() {
    selectedRelease_.reset();
    clearStagedUpdateReleasePayload(host_->applicationSupportURL());
}

}  // namespace jev
