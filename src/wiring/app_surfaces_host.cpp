/*
 * Gives the surfaces service its view of the application through two adapters. AppSurfacesCore
 * answers from the application core and its support files; AppSurfacesHost calls the neighbouring
 * services for capture, set-up, reports, session and shell. Nearly all methods pass straight
 * through, while the page answer is built once on demand and opening the connected tools chooses
 * between two windows. makeWiredSurfaces creates both adapters over the same application and
 * passes them to the service.
 */
#include "wiring/app_surfaces_host.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/capture_api.h"
#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "surfaces/surfaces.h"

namespace jev {

// ---- The core ----------------------------------------------------------------------------------------------------

std::string AppSurfacesCore::displayName() { return app_.displayName(); }
// The list comes back by value, so the caller can sort or filter it without touching the
// application's own.
std::vector<std::string> AppSurfacesCore::knownSurfaceIDs() { return app_.knownSurfaceIDs(); }
Platform& AppSurfacesCore::platform() { return app_.platform(); }
Defaults& AppSurfacesCore::defaults() { return app_.defaults(); }
Scheduler& AppSurfacesCore::scheduler() { return app_.scheduler(); }
std::filesystem::path AppSurfacesCore::operatorHomeURL() { return app_.supportFiles().operatorHomeURL(); }
std::filesystem::path AppSurfacesCore::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
std::optional<std::string> AppSurfacesCore::envValue(const std::string& key) {
    // An absent key is reported as nullopt by type, so callers supply their own default.
    return app_.supportFiles().envValue(key);
}
std::string AppSurfacesCore::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
std::optional<std::filesystem::path> AppSurfacesCore::deployDir() { return app_.supportFiles().deployDir(); }
bool AppSurfacesCore::onboardingComplete() { return app_.supportFiles().onboardingComplete(); }
ProcessOutcome AppSurfacesCore::runProcessSync(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments, double timeout) {
    // The outcome is the return value, so the caller is held until the process has ended or the
    // call gives up; timeout is passed on unchanged.
    return app_.runProcessSync(executable, arguments, timeout);
}
// Takes the work by value and moves it on, which lets callers pass a temporary lambda without an
// extra copy of its captures.
void AppSurfacesCore::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }

// ---- The services around -----------------------------------------------------------------------------------------

AppSurfacesHost::AppSurfacesHost(JevDomoApp& app) : app_(app) {}
// Defined here, where the page answer's header is included, because destroying the unique_ptr
// member needs the complete PageAnswer type.
AppSurfacesHost::~AppSurfacesHost() = default;

void AppSurfacesHost::requestJSON(const std::string& path, const std::string& method, const Json& payload,
                                  const std::optional<std::string>& bearer, double timeout,
                                  std::function<void(Result<Json>)> completion) {
    // Unlike the shell's version, the caller's bearer is passed on, and nullopt is a valid choice.
    // The flag after the timeout is fixed at false in both.
    app_.api().requestJSON(path, method, payload, bearer, timeout, false, std::move(completion));
}
void AppSurfacesHost::ensureFreshSession(std::function<void(bool)> report) {
    // Same session call as the shell uses, under a shorter name. Steps that need the session must
    // wait for report and check its bool.
    app_.session().ensureFreshResidentSession(std::move(report));
}
bool AppSurfacesHost::resumeSurfaceCapture(const std::string& surface) {
    // The bool is the capture service's own answer and is passed back to the caller, which can
    // then give it to grantHistorySource as resumed.
    return app_.capture().resumeSurfaceCapture(surface);
}
void AppSurfacesHost::grantHistorySource(const std::string& surface, bool resumed) {
    app_.capture().grantHistorySource(surface, resumed);
}
void AppSurfacesHost::reimportIfRemoved(const std::string& surface) { app_.capture().reimportIfRemoved(surface); }
void AppSurfacesHost::stopReadingChats(const std::string& surface) { app_.capture().stopReadingChats(surface); }
void AppSurfacesHost::pushSourceCounts() { app_.capture().pushSourceCounts(); }
// There are three answers: true, false and not chosen. Testing the optional itself asks whether a
// choice exists, so a stored false still tests as true; read the value separately.
std::optional<bool> AppSurfacesHost::personaChoice() { return app_.setup().personaChoice(); }
bool AppSurfacesHost::hasHistorySource(const std::string& surface) {
    // Looks for the surface as a key in set-up's map. Just the presence of the key matters: the
    // mapped source is not read, and an unknown surface gives false.
    return app_.setup().surfaceToHistorySource().count(surface) > 0;
}
void AppSurfacesHost::detectSetupEnvironment(bool includeProtected, bool force) {
    // Returns no result. The surfaces set-up has found are read with the separate detectedSurfaces
    // call.
    app_.setup().detectSetupEnvironment(includeProtected, force);
}
std::vector<SourceOption> AppSurfacesHost::detectedSurfaces() { return app_.setup().detectedSurfaces(); }
void AppSurfacesHost::pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                               const std::string& label) {
    app_.setup().pushSurfaceApplyProgress(surface, status, label);
}
PageAnswer& AppSurfacesHost::toPage() {
    // The shell is looked up at the first call, not in the constructor, so the surfaces service
    // can be built before the shell. Later calls return the same object, which stays bound to the
    // shell found that first time and lives as long as this host.
    if (!toPage_) toPage_ = std::make_unique<ShellPageAnswer>(app_.shell());
    return *toPage_;
}
void AppSurfacesHost::openConnectedTools(const std::string& view) {
    ShellApi& shell = app_.shell();
    // The window owner gets the first chance. If it takes the view, routeToWindowOwner returns
    // true and nothing more opens; if it returns false, the compact window shows that view, with
    // nullopt for the second argument.
    if (!shell.routeToWindowOwner(view)) shell.showCompactWindow(view, std::nullopt);
}
void AppSurfacesHost::refreshStatusIcon() { app_.shell().refreshStatusIcon(); }
void AppSurfacesHost::rebuildMenu() { app_.shell().rebuildMenu(); }
std::optional<FeedbackAttachment> AppSurfacesHost::connectedToolsRecord(
    const Json& manifest, const std::string& appVersion, const std::string& persona,
    const std::vector<std::string>& protectedTools, const std::set<std::string>& asked,
    const std::set<std::string>& tried, std::chrono::system_clock::time_point now) {
    // The caller supplies the time as well as the tool lists, so the record is stamped from the
    // same moment the caller used. An empty optional means there is no attachment to add.
    return app_.reports().connectedToolsRecord(manifest, appVersion, persona, protectedTools, asked, tried, now);
}

std::unique_ptr<SurfacesApi> makeWiredSurfaces(JevDomoApp& app) {
    // Each adapter is passed on as a unique_ptr and refers to app, so app must outlive the
    // returned service.
    return makeSurfaces(std::make_unique<AppSurfacesCore>(app), std::make_unique<AppSurfacesHost>(app));
}

}  // namespace jev
