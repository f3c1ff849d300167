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
    // The notes page may answer after the update was aborted or another one was found: only the newest find's
    // answer counts.
    const std::uint64_t round = ++releaseRound_;
    updateReleasePayload(releaseOf(item), iso8601Now(), fetch, life_.guard([this, round](nlohmann::json payload) {
        if (round != releaseRound_) return;
        const bool restage = stagedBuild_ && *stagedBuild_ == payload.value("target_build", std::string());
        selectedRelease_ = std::move(payload);
        // The install began before the page answered: what was staged then is replaced by the page's notes.
        if (restage)
            stageUpdateReleasePayload(host_->applicationSupportURL(), *selectedRelease_, host_->launchSurfacesSnapshot());
        prefetchUpdateSky();
    }));
}

void Updates::updateWillInstall(const AppcastItem& item) {
    // The payload of the found update when it is this one (its notes page was read then); otherwise built again
    // from what the feed says, without waiting for a page: the install does not wait. A page still on its way
    // for this update restages the payload when it answers.
    const std::string build = trimWhitespaceAndNewlines(item.version);
    std::optional<nlohmann::json> payload;
    if (selectedRelease_ && selectedRelease_->value("target_build", std::string()) == build) payload = selectedRelease_;
    if (!payload)
        updateReleasePayload(releaseOf(item), iso8601Now(), nullptr, [&payload](nlohmann::json p) { payload = std::move(p); });
    selectedRelease_ = payload;
    stagedBuild_ = build;
    stageUpdateReleasePayload(host_->applicationSupportURL(), *payload, host_->launchSurfacesSnapshot());
}

void Updates::updateWillRelaunch() {
    noteRelaunchingForUpdate();
    CleanStop::write(CleanStopHow::update, host_->scheduler().now(), host_->bundledAppVersion(),
                     host_->applicationSupportURL());
}

void Updates::updateAborted() {
    ++releaseRound_;
    stagedBuild_.reset();
    selectedRelease_.reset();
    clearStagedUpdateReleasePayload(host_->applicationSupportURL());
}

}  // namespace jev
