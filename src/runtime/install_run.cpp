// Install and update as one operation: make sure the deploy folder holds this build's payload, run install.sh
// (which installs and starts the runtime and may run any number of times), then wait for the local API's health
// check. Without an MCP token the first set-up follows; with one, the update is landed. Also the pre-flight of a
// first install and the set-up pages' check-again action.
#include "runtime/install_run.h"

#include <cctype>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "app/assistant_name.h"
#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "platform/scheduler.h"
#include "runtime/runtime_core.h"
#include "updates/update_hand_over.h"
#include "runtime/runtime_watch.h"
#include "runtime/script_runner.h"

namespace fs = std::filesystem;

namespace jev {

namespace STW = SetupTroubleWords;

namespace {

// Counted at the two seconds a check that installAttemptText reports, this gives a first set-up
// about 300 seconds before the trouble page.
constexpr int kFirstSetupHealthChecks = 150;


}  // namespace

// ---- Texts -------------------------------------------------------------------------------------------------

std::optional<std::string> installAttemptText(int n, const std::string& jev, bool native) {
    if (n == 1) return std::string("Checking the local Jev API.");
    // Multiples of 15 are multiples of 5 too, so this test has to come first. Check 30 reports 60
    // seconds, check 20 falls through to the text below, and check 7 changes nothing.
    if (n > 0 && n % 15 == 0)
        return "Still waiting for the local API after " + std::to_string(2 * n) + " seconds. " + jev +
               " is checking the service health.";
    if (n > 0 && n % 5 == 0)
        return std::string("The ") + (native ? "local services are" : "containers are") +
               " up; waiting for the API to finish startup.";
    return std::nullopt;
}

std::optional<std::string> checkAgainAttemptText(int n, const std::string& jev, bool native) {
    // Speaks at checks 10, 20, 30 and so on; the checks between leave the page's text as it is.
    if (n <= 0 || n % 10 != 0) return std::nullopt;
    return std::string("Still checking the local Jev API. ") + (native ? "The runtime" : "Docker") +
           " is running; " + jev + " is waiting for HTTP health.";
}

std::string slugifyName(const std::string& name) { return slugify(name); }

bool providerCredentialSatisfied(const std::string& provider, const std::string& key, const std::string& baseUrl) {
    const std::string p = toLowerAscii(trimWhitespaceAndNewlines(provider));
    // These providers are judged by their URL and a missing key does not matter; for the others
    // the key counts and the URL is ignored. Case and outer spaces are removed first, so " Ollama
    // " matches.
    if (p == "ollama" || p == "lmstudio" || p == "custom") return !isBlank(baseUrl);
    return !isBlank(key);
}

std::string providerMissingCredentialMessage(const std::string& provider) {
    // Normalised in the same way as in providerCredentialSatisfied, so that the message asks for
    // the very field that check found blank.
    const std::string p = toLowerAscii(trimWhitespaceAndNewlines(provider));
    if (p == "custom") return "Enter the server URL to finish setup.";
    if (p == "ollama" || p == "lmstudio") return "Enter the local endpoint URL to finish setup.";
    return "Paste an API key to finish setup.";
}

// ---- The object --------------------------------------------------------------------------------------------

InstallRun::InstallRun(const RuntimeContext& context, InstallHost& host, RuntimeWatch& watch)
    : RuntimePart(context, host),
      watch_(watch),
      progress_(std::make_shared<InstallProgress>(static_cast<InstallProgress::Listener&>(*this))),
      installFailure_(context.core, host, *this) {
    // The box is the process's; a runtime service that is built anew (a test builds several) starts it empty.
    setupWait().clear();
}

InstallRun::~InstallRun() = default;

// An empty token counts as none. The answer decides between first set-up and update at several
// points and is asked anew each time, because first set-up saves a token along the way.
bool InstallRun::hasToken() {
    const auto token = core_.mcpToken();
    return token && !token->empty();
}

bool InstallRun::updatingInFlight() { return updates_.updatingInFlight(); }

void InstallRun::progressChanged(const InstallProgress& progress) { host_.installProgressChanged(progress); }

void InstallRun::showPart(const std::string& step, std::int64_t done, std::int64_t total) {
    // A page that shows the part itself ends the matter here; otherwise the wait box takes it.
    if (host_.showInstallPart(step, done, total)) return;
    const bool changed = setupWait().changeHeld([&](SetupWaitHeld& held) {
        auto next = gettingReadyPart(held, step, done, total);
        // A part the box does not show leaves the held value untouched and reports no change, so
        // no redraw follows.
        if (!next) return false;
        held = *next;
        return true;
    });
    if (changed) host_.pushGettingReadyState();
}

void InstallRun::setProgress(int step, std::optional<std::string> detail) {
    progress_->setInstallProgress(step, std::move(detail));
}

void InstallRun::recordUpdateFailure(const std::string& kind, const std::string& detail, const std::string& output) {
    // Empty output is passed on as none, so a record without script output can be told from one
    // that has it.
    watch_.records().recordUpdateFailure(kind, detail,
                                         output.empty() ? std::nullopt : std::optional<std::string>(output));
}

// ---- Pre-flight and staging trouble --------------------------------------------------------------------------

void InstallRun::clearOperatorStopMarker() {
    // The error code form keeps a failed removal from throwing, and a marker that does not exist
    // is no error. The result is ignored on purpose: set-up goes on either way.
    std::error_code ec;
    fs::remove(core_.applicationSupportURL() / ".operator-stopped", ec);
}

std::optional<std::int64_t> InstallRun::freeBytesForSetup() {
    if (!core_.platform().diskSpace) return std::nullopt;
    auto bytes = core_.platform().diskSpace->freeBytes(realUserHome());
    if (!bytes) return std::nullopt;
    // The cap keeps a count above the signed 64-bit maximum from turning negative in the cast,
    // which would read as a full disk.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(*bytes > most ? most : *bytes);
}

// Returns true after it has shown the trouble page itself, so the caller has just to stop. A saved
// token, an installed version or an unpacked database binary each mean that this is no fresh
// install, and the pre-flight is skipped.
bool InstallRun::firstSetupIsBlocked() {
    if (hasToken()) return false;
    if (updates_.installedAppVersion()) return false;
    // Exactly "0" switches the pre-flight off; an unset variable or another value leaves it on.
    if (const char* v = std::getenv("JEV_DOMO_SETUP_PREFLIGHT"); v && std::string(v) == "0") return false;
    std::error_code ec;
    if (fs::exists(core_.applicationSupportURL() / "native" / "pack" / "postgres" / "bin" / "postgres", ec))
        return false;
    auto trouble = STW::preflight(core_.displayName(), freeBytesForSetup(), macIsOnline());
    if (!trouble) return false;
    host_.setStatus("Needs attention");
    loadSetupTrouble(*trouble, "", "jevdomo://start", false);
    return true;
}

void InstallRun::loadStagingTrouble(const std::optional<std::string>& error) {
    host_.setStatus("Needs attention");
    const std::string detail = error ? *error : "the app could not find its installer payload";
    // The detail is used twice: to choose the trouble and as the text shown with it. The retry
    // link asks for staging again instead of a plain start, because without a payload there is no
    // script to run.
    loadSetupTrouble(STW::unpack(detail, core_.displayName()), detail, "jevdomo://trouble-restage", false);
}

// ---- Staging and the install script --------------------------------------------------------------------------

namespace {
std::optional<std::string> payloadVersionOf(const fs::path& deployFolder) {
    // For a deploy folder a/b/c this reads a/VERSION. The path must not end in a slash, because
    // parent_path would then strip just the slash and the lookup would land one level too low.
    auto text = readFile(deployFolder.parent_path().parent_path() / "VERSION");
    if (!text) return std::nullopt;
    std::string v = trimWhitespaceAndNewlines(*text);
    if (v.empty()) return std::nullopt;
    return v;
}
}  // namespace

std::optional<std::string> InstallRun::deployPayloadVersion() {
    const auto deploy = core_.deployDir();
    if (!deploy) return std::nullopt;
    return payloadVersionOf(*deploy);
}

void InstallRun::stageAndRunInstall(const fs::path& deployFolder, bool updateAttempt) {
    fs::path folder = deployFolder;
    auto staged = payloadVersionOf(deployFolder);
    // A payload with no readable version is treated like one of another version: both are staged
    // anew, so the script that runs belongs to this build.
    if (!staged || *staged != core_.bundledAppVersion()) {
        auto prepared = updates_.prepareRuntime();
        if (!prepared) {
            // Recorded for an update attempt alone; a first install that cannot be staged leaves
            // no update failure behind.
            if (updateAttempt)
                recordUpdateFailure("update_blocked", "the app could not stage the new version's runtime",
                                               "");
            installStagingFailed();
            return;
        }
        // Stored in the core as well as used here, so that later readers such as
        // deployPayloadVersion look at the new folder.
        core_.setDeployDir(*prepared);
        folder = *prepared;
    }
    host_.clearSetupSelections();
    auto installed = updates_.installedAppVersion();
    // Equal versions make this a "rerun" in the timing, different or absent ones an "upgrade". The
    // reset has to come before the next line, which reads the kind it sets.
    progress_->resetInstallProgress(installed && *installed == core_.bundledAppVersion());
    updates_.noteUpdateTimingKind(progress_->updateStageTiming().kind);

    if (updatingInFlight()) {
        // The script starts from the callback, after the capture and once the updating page is up.
        // The guard ties the callback to this object's life.
        updates_.captureUpdateSky(life_.guard([this, folder] {
            host_.showUpdatingPage();
            runInstallScript(folder);
        }));
        return;
    }
    host_.setStatus("Installing");
    host_.showInstallingOrChoosing();
    runInstallScript(folder);
}

void InstallRun::installStagingFailed() {
    // Read before the next line clears it; without the copy the failed update below would look
    // like a first install and show no start-up failure.
    const bool wasUpdating = updatingInFlight();
    updates_.setUpdatingInFlight(false);
    host_.setBusy(false);
    if (!wasUpdating) return;
    const std::string failure = core_.displayName() + " could not unpack the update";
    // The failure text goes into the status before the push, which would otherwise send a state
    // without it.
    self_.changeStatus([&failure](RuntimeStatus& s) { s.startupFailure = failure; });
    watch_.pushStartupState();
}

void InstallRun::runInstallScript(const fs::path& deployFolder) {
    // The flag serves one run. It is taken and cleared before the script starts, so a later run
    // does not force a rebuild again unless the flag is set anew.
    const bool force = pendingForceRebuild;
    pendingForceRebuild = false;
    std::map<std::string, std::string> extra{{"JEV_APP_VERSION", core_.bundledAppVersion()}};
    if (force) extra["JEV_DOMO_FORCE_REBUILD"] = "1";
    std::shared_ptr<InstallProgress> progress = progress_;
    const LifeToken::Weak life = life_.weak();
    scripts_.runScript(
        "install.sh", {}, deployFolder, extra,
        [progress](const std::string& chunk) { progress->updateInstallProgressFromOutput(chunk); },
        [this, life](std::int32_t status, const std::string& output) {
            // The result is taken to the main thread first and the life token checked there, just
            // before the object is used.
            onMain([this, life, status, output] {
                if (life.alive()) installFinished(status, output);
            });
        });
}

void InstallRun::installFinished(std::int32_t status, const std::string& output) {
    if (status != 0) {
        // Either sign of an earlier install makes this an update failure worth keeping. On a first
        // install the output goes to the failure page alone.
        if (hasToken() || updates_.installedAppVersion())
            recordUpdateFailure(
                "install_failed", "install.sh exited non-zero during an update to " + core_.bundledAppVersion(),
                output);
        updates_.setUpdatingInFlight(false);
        host_.setBusy(false);
        installFailure_.handleInstallFailure(output);
        return;
    }
    setProgress(3, "Waiting for the local Jev API to answer.");
    // An update, or a runtime that already has a token, waits as long as it takes. A first set-up
    // stops after its limit, so that the operator gets a trouble page and not an endless wait.
    const int limit = (updatingInFlight() || hasToken()) ? RuntimeApi::kNoLimit : kFirstSetupHealthChecks;
    setProgress(3, "Checking the local Jev API.");
    health_.wait(
        limit,
        [this](int n) {
            if (auto text = installAttemptText(n, core_.displayName(), core_.domoRuntimeMode() == "native"))
                setProgress(3, *text);
        },
        [this, output](bool healthy) { installWaitEnded(healthy, output); });
}

void InstallRun::installWaitEnded(bool healthy, const std::string& output) {
    // Healthy without a token means that the runtime has just been installed for the first time.
    // The busy flag stays set, since first set-up goes on from here.
    if (healthy && !hasToken()) {
        host_.setStatus("Healthy");
        completeNativeSetup(output);
        return;
    }
    if (healthy) {
        host_.setStatus("Healthy");
        setProgress(4, std::nullopt);
        const LifeToken::Weak life = life_.weak();
        // Landing waits for the wake to finish and then returns to the main thread, where the
        // token tells whether this object still exists.
        updates_.playUpdateWake([this, life, output] {
            onMain([this, life, output] {
                if (life.alive()) landUpdate(output);
            });
        });
        return;
    }
    // Cleared before installDidNotAnswer, which returns early during an update. From here the
    // token alone decides whether the trouble page appears.
    updates_.setUpdatingInFlight(false);
    host_.setBusy(false);
    host_.setStatus("Still starting");
    setProgress(3, core_.displayName() + " is still checking the local API.");
    installDidNotAnswer(output);
}

void InstallRun::landUpdate(const std::string& output) {
    // Has to come before the in-flight flag is cleared below: closeUpdateTiming closes the last
    // stage only while an update is in flight, and the written timing would lack it.
    updates_.writeUpdateTimingPayload(progress_->closeUpdateTiming());
    updateJustLanded = true;
    self_.api().leavePendingEntry({"update", core_.bundledAppVersion()});
    updates_.setUpdatingInFlight(false);
    host_.setBusy(false);
    const LifeToken::Weak life = life_.weak();
    // A healthy answer does not prove that the new version is the one running, so the stack is
    // asked as well. No value means no mismatch; a value is the version that answered instead.
    watch_.probes().checkStackSkew([this, life, output](std::optional<std::string> other) {
        onMain([this, life, output, other] {
            if (!life.alive()) return;
            if (!other) {
                // An earlier failure record is dropped here and not sooner, as the update counts
                // as applied once the version check has passed.
                core_.defaults().remove("jevLastUpdateFailure");
                host_.repairLauncherForRuntime();
                host_.sendBetaHeartbeat();
                updates_.landAfterUpdate();
                return;
            }
            recordUpdateFailure(
                "stack_stale", "app " + core_.bundledAppVersion() + " but the running stack answers " + *other, output);
            host_.setStatus("Update not applied");
            host_.showWindow();
            updates_.showStackSkewPage(*other);
        });
    });
}

void InstallRun::installDidNotAnswer(const std::string& output) {
    // An existing installation gets no trouble page here; the "Still starting" status set by the
    // caller remains.
    if (hasToken() || updatingInFlight()) return;
    host_.setStatus("Needs attention");
    loadSetupTrouble(STW::noAnswer(core_.displayName()), output, "jevdomo://trouble-retry", false);
}

// ---- Check again ---------------------------------------------------------------------------------------------

void InstallRun::continueAfterHealthCheck() {
    // A second click during a running check or install returns here, so two waits do not run side
    // by side.
    if (host_.busy()) return;
    host_.setBusy(true);
    const std::string jev = core_.displayName();
    host_.setStatus("Checking " + jev);
    // There is no reset here, so a progress that already stands at step 4 ignores this and the
    // texts below.
    setProgress(3, "Checking whether the local Jev API is ready.");
    host_.showInstallingPage();
    // Without a limit the busy flag stays set until the API answers.
    health_.wait(
        RuntimeApi::kNoLimit,
        [this](int n) {
            if (auto text = checkAgainAttemptText(n, core_.displayName(), core_.domoRuntimeMode() == "native"))
                setProgress(3, *text);
        },
        [this](bool healthy) {
            if (!healthy) return;  // a wait without a limit ends only healthy
            host_.setStatus("Healthy");
            if (hasToken()) {
                host_.setBusy(false);
                host_.showReadyPage(false);
                return;
            }
            // No script ran in this check, so first set-up gets empty installer output.
            completeNativeSetup("");
        });
}

// Three answers: no network service and an unknown state both give none, which lets the pre-flight
// tell "offline" from "cannot say".
std::optional<bool> InstallRun::macIsOnline() {
    if (!core_.platform().network) return std::nullopt;
    switch (core_.platform().network->isOnline()) {
        case Connectivity::online: return true;
        case Connectivity::offline: return false;
        case Connectivity::unknown: break;
    }
    return std::nullopt;
}

std::string InstallRun::mcpURL() {
    // An absent or blank setting falls back to port 8211; a setting of 9000 puts 9000 in its
    // place.
    auto port = core_.envValue("JEV_DOMO_MCP_PORT");
    return "http://127.0.0.1:" + ((port && !isBlank(*port)) ? *port : std::string("8211")) + "/mcp";
}

}  // namespace jev
