// The runtime's face: it builds its parts in order (the watch first, as the install run and the stop use its
// records and probes) and hands each RuntimeApi call to the part that owns it.
#include "runtime/runtime.h"

#include <nlohmann/json.hpp>

namespace jev {

// The initialisers read core_, not the parameter core, which is null once moved from. Members
// initialise in the order the header declares them, so core_ must stay declared above scripts_ and
// health_, which dereference it here.
Runtime::Runtime(std::unique_ptr<RuntimeCore> core, std::unique_ptr<RuntimeHosts> hosts, Scheduler& scheduler)
    : core_(std::move(core)),
      hosts_(std::move(hosts)),
      scheduler_(scheduler),
      scripts_(std::make_unique<ScriptRunner>(*core_)),
      health_(std::make_unique<HealthWait>(*core_, scheduler_)) {
    // The parts receive *this while watch_, install_ and stop_ are still null, so a part's
    // constructor must not call back into the RuntimeApi methods that forward to them.
    const RuntimeContext context{*core_, scheduler_, *this, *scripts_, *health_, hosts_->updateHandOver()};
    watch_ = std::make_unique<RuntimeWatch>(context, hosts_->watchHost());
    // Both later parts are handed something that belongs to watch_. Destruction follows the
    // header's declaration order, not these assignments, so watch_ must stay declared before
    // install_ and stop_ to outlive them.
    install_ = std::make_unique<InstallRun>(context, hosts_->installHost(), *watch_);
    stop_ = std::make_unique<RuntimeStop>(context, hosts_->stopHost(), watch_->probes());
}

// The members go in reverse order: the parts before the services they were handed.
Runtime::~Runtime() = default;

// ---- The install run ---------------------------------------------------------------------------------------

void Runtime::waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                            std::function<void(bool)> completion) {
    // maxAttempts counts checks, not seconds: revival's 90 checks take about three minutes, so
    // roughly two seconds each. Revival passes a null onAttempt when it has no use for the single
    // attempts.
    health_->wait(maxAttempts, std::move(onAttempt), std::move(completion));
}
void Runtime::clearOperatorStopMarker() { install_->clearOperatorStopMarker(); }
bool Runtime::firstSetupIsBlocked() { return install_->firstSetupIsBlocked(); }
void Runtime::loadStagingTrouble(const std::optional<std::string>& error) { install_->loadStagingTrouble(error); }
void Runtime::stageAndRunInstall(const std::filesystem::path& deployFolder, bool updateAttempt) {
    install_->stageAndRunInstall(deployFolder, updateAttempt);
}
void Runtime::continueAfterHealthCheck() { install_->continueAfterHealthCheck(); }
// Only raises a flag on the install run; nothing starts here, and asking twice is the same as
// asking once.
void Runtime::requestForceRebuild() { install_->pendingForceRebuild = true; }
void Runtime::completeNativeSetup(const std::string& installerOutput) { install_->completeNativeSetup(installerOutput); }
void Runtime::saveMcpToken(const std::string& token) { install_->saveMcpToken(token); }
void Runtime::finishNativeSetupFailure(const std::string& headline, const std::string& error,
                                       const std::string& output) {
    install_->finishNativeSetupFailure(headline, error, output);
}

// ---- The watch -------------------------------------------------------------------------------------------------

void Runtime::startEnginePoll() { watch_->startEnginePoll(); }
void Runtime::pollJevStateTick() { watch_->pollJevStateTick(); }
void Runtime::notifyJevDown() { watch_->notifyJevDown(); }
void Runtime::notifyLoginItemNeedsApproval() { watch_->notifyLoginItemNeedsApproval(); }
void Runtime::openLoginItemSettings() { watch_->openLoginItemSettings(); }
// The braces fill the result by position, so index, detail and note must keep the order of the
// fields in InstallProgressFacts.
RuntimeApi::InstallProgressFacts Runtime::installProgressFacts() {
    const InstallProgress& progress = install_->installProgress();
    return {progress.installProgressIndex(), progress.installProgressDetail(), progress.installProgressNote()};
}
// A blocked update goes into the same records as a failed one, told apart only by the fixed kind
// "update_blocked".
void Runtime::recordUpdateBlocked(const std::string& detail) {
    watch_->records().recordUpdateFailure("update_blocked", detail, std::nullopt);
}
void Runtime::recordUpdateFailure(const std::string& kind, const std::string& detail) {
    watch_->records().recordUpdateFailure(kind, detail, std::nullopt);
}
void Runtime::memoryWorkActive(std::function<void(bool)> completion) {
    watch_->probes().memoryWorkActive(std::move(completion));
}
std::string Runtime::lastScriptLogTail(int lines) { return scripts_->lastScriptLogTail(lines); }
void Runtime::retryFirstSetupSteps(const std::optional<std::string>& installedVersion) {
    install_->retryFirstSetupSteps(installedVersion);
}
// Reading the flag also clears it, so one landed update is reported once: the first call returns
// true, the next false until the flag is set again.
bool Runtime::takeUpdateJustLanded() {
    const bool landed = install_->updateJustLanded;
    install_->updateJustLanded = false;
    return landed;
}
// Pass true only when the busy state is already set: revival then skips setting it, but clears it
// at the end in either case.
void Runtime::reviveStack(bool alreadyBusy) { watch_->reviveStack(alreadyBusy); }
// Expects the busy state to be set already. With Docker up, revival takes that state over;
// otherwise it is cleared here and start-up ends as a Docker failure.
void Runtime::continueAfterDockerWait(bool dockerUp) { watch_->continueAfterDockerWait(dockerUp); }
// Reports false without a probe when there is no token or no installed version. Otherwise one
// check decides whether a start is needed; overlapping calls share a single start through
// setupResumeStarting, yet each waits for its own answer, up to 120 checks. Once the runtime is
// healthy the report is true, even if refreshing the resident session fails.
void Runtime::ensureRuntimeForSetup(std::function<void(bool)> completion) {
    watch_->ensureRuntimeForSetup(std::move(completion));
}
void Runtime::advanceStartup(StartupStep step) { watch_->advanceStartup(step); }
// The outcome is in healthy, not in whether a failure text is present: revival hands over its "did
// not answer" text even when the last wait succeeded.
void Runtime::endStartup(bool healthy, const std::optional<std::string>& failure, bool onDocker) {
    watch_->endStartup(healthy, failure, onDocker);
}
void Runtime::pushStartupState() { watch_->pushStartupState(); }
std::string Runtime::startupStateJSON() { return watch_->startupStateJSON(); }
void Runtime::showStartupProgress() { watch_->showStartupProgress(); }
void Runtime::showStartupPage() { watch_->showStartupPage(); }
void Runtime::dockerDaemonReachable(std::function<void(bool)> completion) {
    watch_->dockerDaemonReachable(std::move(completion));
}
void Runtime::waitForDockerDaemon(int maxAttempts, std::function<void(bool)> completion) {
    watch_->waitForDockerDaemon(maxAttempts, std::move(completion));
}
void Runtime::openDockerDesktopInBackground() { watch_->openDockerDesktopInBackground(); }
void Runtime::openDocker() { watch_->openDocker(); }
void Runtime::openRuntimeFolder() { watch_->openRuntimeFolder(); }
void Runtime::stackVersion(std::function<void(std::optional<std::string>)> completion) {
    watch_->probes().stackVersion(std::move(completion));
}
void Runtime::checkStackSkew(std::function<void(std::optional<std::string>)> completion) {
    watch_->probes().checkStackSkew(std::move(completion));
}

// ---- The stop --------------------------------------------------------------------------------------------------

void Runtime::quit() { stop_->quit(); }
// The quit path belongs to the main thread and no hop is added here, so the caller must already be
// on it.
TerminateReply Runtime::applicationShouldTerminate(QuitReason reason) {
    return stop_->applicationShouldTerminate(reason);
}
void Runtime::stopServicesForTerms() { stop_->stopServicesForTerms(); }
void Runtime::carryOnAfterTerms() { stop_->carryOnAfterTerms(); }
void Runtime::stopJev() { stop_->stopJev(); }
void Runtime::confirmReset() { stop_->confirmReset(); }
void Runtime::resetJev() { stop_->resetJev(); }
void Runtime::confirmUninstall() { stop_->confirmUninstall(); }
void Runtime::uninstallJev() { stop_->uninstallJev(); }
void Runtime::startFreshFromLeftover() { stop_->startFreshFromLeftover(); }
void Runtime::loadMigrationOfferPage() { stop_->loadMigrationOfferPage(); }

// Both pointers must be non-null, as the constructor dereferences them. The scheduler is kept by
// reference and must outlive the returned runtime.
std::unique_ptr<Runtime> makeRuntime(std::unique_ptr<RuntimeCore> core, std::unique_ptr<RuntimeHosts> hosts,
                                     Scheduler& scheduler) {
    return std::make_unique<Runtime>(std::move(core), std::move(hosts), scheduler);
}

std::string Runtime::mcpURL() { return install_->mcpURL(); }
// Returns a copy, so later changes to the watch's record don't reach the caller. The explicit
// optional gives both branches of the conditional one type.
std::optional<nlohmann::json> Runtime::dreamHealthRecord() const {
    return watch_->dreamHealth ? std::optional<nlohmann::json>(*watch_->dreamHealth) : std::nullopt;
}
std::optional<nlohmann::json> Runtime::deadProducersRecord() const {
    return watch_->deadProducers ? std::optional<nlohmann::json>(*watch_->deadProducers) : std::nullopt;
}

}  // namespace jev
