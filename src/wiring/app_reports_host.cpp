/*
 * Answers the reports service's requests by passing them to the application's support files, API
 * client, shell, set-up, models and surfaces services. The host keeps no state of its own beyond
 * the reference to the application, so an answer reflects what those services hold at the moment
 * of the call. What has to last, the mark that the welcome email went out, lives in the
 * application's defaults. WiredReports ties the hosts and the service into one object, which the
 * factory hands out as a ReportsApi.
 */
#include "wiring/app_reports_host.h"

#include "wiring/app_health_report_host.h"

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/platform.h"

namespace jev {

namespace {
// Read and written through this one constant, so the two sides cannot drift apart.
constexpr const char* kWelcomeEmailSentKey = "welcomeEmailSent";

// The hosts sit in a base class because bases are built in the order they are listed, ahead of any
// member. As plain members of WiredReports they would not exist yet when the Reports constructor
// is given them.
struct ReportsHostHolder {
    explicit ReportsHostHolder(JevDomoApp& app) : host(app), healthReportHost(app) {}
    AppReportsHost host;
    AppHealthReportHost healthReportHost;
};
// The service together with its host, made first and gone last.
class WiredReports final : private ReportsHostHolder, public Reports {
public:
    explicit WiredReports(JevDomoApp& app) : ReportsHostHolder(app), Reports(host, healthReportHost) {}
};
}  // namespace

std::unique_ptr<ReportsApi> makeWiredReports(JevDomoApp& app) { return std::make_unique<WiredReports>(app); }

std::filesystem::path AppReportsHost::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
std::optional<std::string> AppReportsHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::string AppReportsHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
bool AppReportsHost::termsCurrentAccepted() { return app_.terms().termsCurrentAccepted(); }
void AppReportsHost::requestJSON(const std::string& path, double timeout,
                                 std::function<void(Result<nlohmann::json>)> completion) {
    // A GET with an empty object as payload, no bearer and the retried flag off. The completion is
    // handed on as it is, with no hop to the main thread added here.
    app_.api().requestJSON(path, "GET", nlohmann::json::object(), std::nullopt, timeout, false, std::move(completion));
}
void AppReportsHost::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }
void AppReportsHost::refreshActivityUnread() { app_.shell().refreshActivityUnread(); }
void AppReportsHost::syncCapturePauses() { app_.capture().refreshCapturePauses(); }
std::optional<FeedbackAttachment> AppReportsHost::connectedToolsRecordForFeedback() {
    return app_.surfaces().connectedToolsRecordForFeedback();
}
std::string AppReportsHost::modelProvider() { return app_.models().choice().provider; }
std::set<std::string> AppReportsHost::welcomeSurfaces() {
    // Starts from a copy, so the session's own selection is not changed by the inserts below.
    // Selected {a, b} with recorded {b, c} gives {a, b, c}: the set drops the repeat.
    std::set<std::string> surfaces = app_.setup().session().selectedSurfaceIDs;
    for (const auto& id : app_.surfaces().recordedSurfaces()) surfaces.insert(id);
    return surfaces;
}
// A key that was never written reads as false, so a fresh installation counts as not yet sent.
bool AppReportsHost::welcomeEmailSent() { return app_.defaults().boolValue(kWelcomeEmailSentKey).value_or(false); }
void AppReportsHost::setWelcomeEmailSent() { app_.defaults().setBool(kWelcomeEmailSentKey, true); }
void AppReportsHost::markLetterSent(std::int64_t memoryID) {
    // The postbox learns the draft's new state from its own refresh: the answer is not used.
    app_.api().requestJSON("/postbox/mark-sent", "POST", nlohmann::json{{"memory_id", memoryID}}, std::nullopt, 20, false,
                           [](Result<nlohmann::json>) {});
}
void AppReportsHost::postboxFailureAlert(const std::string& sentence) {
    AlertSpec spec;
    spec.title = "Postbox";
    spec.text = sentence;
    // The alert only informs, so its answer is dropped.
    app_.platform().alerts->show(spec, [](const AlertAnswer&) {});
}

}  // namespace jev
