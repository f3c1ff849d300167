/*
 * Answers the health reporter's questions by asking the part of the application that owns each
 * value at the moment of the call. It holds nothing but a reference to the application, so two
 * calls can give different answers if the state changed between them. Most answers are passed on
 * as they come, while the names, the set-up facts and the list of secrets are put together here
 * from one or more owners.
 */
#include "wiring/app_health_report_host.h"

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace jev {

std::filesystem::path AppHealthReportHost::applicationSupportURL() { return app_.supportFiles().applicationSupportURL(); }
std::optional<std::string> AppHealthReportHost::envValue(const std::string& key) { return app_.supportFiles().envValue(key); }
std::string AppHealthReportHost::bundledAppVersion() { return app_.supportFiles().bundledAppVersion(); }
bool AppHealthReportHost::termsCurrentAccepted() { return app_.terms().termsCurrentAccepted(); }
Scheduler& AppHealthReportHost::scheduler() { return app_.scheduler(); }
Defaults& AppHealthReportHost::defaults() { return app_.defaults(); }

// The braces fill ReportNames by position, so the order here must follow the order of that
// struct's members.
ReportNames AppHealthReportHost::names() {
    const SetupSession& s = app_.setup().session();
    return {s.adminAccountEmail, s.operatorName, s.jevName};
}

std::vector<std::string> AppHealthReportHost::recordedSurfaces() { return app_.surfaces().recordedSurfaces(); }
std::optional<std::string> AppHealthReportHost::installedAppVersion() { return app_.updates().installedAppVersion(); }

std::optional<std::uint64_t> AppHealthReportHost::freeDiskBytes(const std::filesystem::path& path) {
    // No value means the platform has no disk-space service, which is a different answer from a
    // disk with 0 bytes free.
    if (!app_.platform().diskSpace) return std::nullopt;
    return app_.platform().diskSpace->freeBytes(path);
}

std::optional<nlohmann::json> AppHealthReportHost::dreamHealth() { return app_.runtime().dreamHealthRecord(); }
std::optional<nlohmann::json> AppHealthReportHost::deadProducers() { return app_.runtime().deadProducersRecord(); }

SetupAppFacts AppHealthReportHost::setupAppFacts() {
    SetupAppFacts facts;
    facts.onboardingComplete = app_.supportFiles().onboardingComplete();
    facts.toolTalkRemembered = app_.reports().toolTalkRemembered();
    facts.modelChoice = app_.models().modelChoiceOnPage();
    facts.provider = app_.models().choice().provider;
    // Only whether a nonce is held goes into the facts, not the nonce itself.
    facts.linkWaiting = app_.models().jevKeyWait().nonce.has_value();
    facts.modelState = app_.models().choice().modelState;
    return facts;
}

// The two optional values are added only when present, while the other three go in whatever they
// hold. With neither optional present the list still has three entries, and some of them may be
// empty strings or repeat one another.
std::vector<std::string> AppHealthReportHost::secrets() {
    std::vector<std::string> out;
    if (const auto& token = app_.supportFiles().mcpToken()) out.push_back(*token);
    out.push_back(app_.setup().session().adminAccountPassword);
    if (auto password = app_.session().adminPassword()) out.push_back(*password);
    out.push_back(app_.models().choice().providerKey);
    out.push_back(app_.models().choice().keyForModelRecovery);
    return out;
}

void AppHealthReportHost::onMainWhileAlive(std::function<void()> fn) { app_.onMainWhileAlive(std::move(fn)); }

}  // namespace jev
