// Install and update as one operation: make sure the deploy folder holds this build's payload, run install.sh
// (which installs and starts the runtime and may run any number of times), then wait for the local API's health
// check. Without an MCP token the first set-up follows; with one, the update is landed. Also the health-wait
// primitive, the pre-flight of a first install and the set-up pages' check-again action.
#include "runtime/runtime.h"

#include <cctype>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/features/updates_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "runtime/failure_services.h"
#include "runtime/install_failure.h"
#include "runtime/script_runner.h"
#include "runtime/terms_hold.h"
#include "runtime/install_progress.h"

namespace fs = std::filesystem;

namespace jev {

namespace STW = SetupTroubleWords;

namespace {

constexpr int kFirstSetupHealthChecks = 150;
constexpr double kHealthPause = 2.0;

bool hasToken(const JevDomoApp& app) { return app.supportFiles().mcpToken() && !app.supportFiles().mcpToken()->empty(); }

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------------------

std::optional<std::string> installAttemptText(int n, const std::string& jev, bool native) {
    if (n == 1) return std::string("Checking the local Jev API.");
    if (n > 0 && n % 15 == 0)
        return "Still waiting for the local API after " + std::to_string(2 * n) + " seconds. " + jev +
               " is checking the service health.";
    if (n > 0 && n % 5 == 0)
        return std::string("The ") + (native ? "local services are" : "containers are") +
               " up; waiting for the API to finish startup.";
    return std::nullopt;
}

std::optional<std::string> checkAgainAttemptText(int n, const std::string& jev, bool native) {
    if (n <= 0 || n % 10 != 0) return std::nullopt;
    return std::string("Still checking the local Jev API. ") + (native ? "The runtime" : "Docker") +
           " is running; " + jev + " is waiting for HTTP health.";
}

std::string slugifyName(const std::string& name) {
    std::string out;
    bool pendingDash = false;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            if (pendingDash && !out.empty()) out += '-';
            pendingDash = false;
            out += static_cast<char>(std::tolower(c));
        } else {
            pendingDash = true;
        }
    }
    return out.empty() ? "jev" : out;
}

bool providerCredentialSatisfied(const std::string& provider, const std::string& key, const std::string& baseUrl) {
    const std::string p = toLowerAscii(trimWhitespaceAndNewlines(provider));
    if (p == "ollama" || p == "lmstudio" || p == "custom") return !isBlank(baseUrl);
    return !isBlank(key);
}

std::string providerMissingCredentialMessage(const std::string& provider) {
    const std::string p = toLowerAscii(trimWhitespaceAndNewlines(provider));
    if (p == "custom") return "Enter the server URL to finish setup.";
    if (p == "ollama" || p == "lmstudio") return "Enter the local endpoint URL to finish setup.";
    return "Paste an API key to finish setup.";
}

// ---- The object --------------------------------------------------------------------------------------------

Runtime::Runtime(JevDomoApp& app, std::unique_ptr<RuntimeHost> host)
    : app_(app),
      host_(std::move(host)),
      scripts_(std::make_unique<ScriptRunner>(app)),
      progress_(std::make_shared<InstallProgress>()) {
    // The progress publishes its changes; the host decides which page draws them. A part no page shows goes to the
    // getting-ready page's wait box. Both run on the main thread, from the progress, which this object owns.
    RuntimeHost* h = host_.get();
    InstallProgress* p = progress_.get();
    progress_->updatingInFlight = [h] { return h->updatingInFlight(); };
    progress_->refreshPage = [h, p] { h->installProgressChanged(*p); };
    progress_->showPart = [this, h](const std::string& step, std::int64_t done, std::int64_t total) {
        if (h->showInstallPart(step, done, total)) return;
        {
            std::lock_guard<std::mutex> g(setupWaitLock_);
            auto next = gettingReadyPart(setupWaitHeld_, step, done, total);
            if (!next) return;
            setupWaitHeld_ = *next;
        }
        h->pushGettingReadyState();
    };

    installFailure_ = std::make_unique<InstallFailure>(app);
    installFailure_->neighbours.loadSetupTrouble = [this](const STW::Trouble& trouble, const std::string& detail,
                                                          const std::string& retryURL, bool dockerRollback) {
        loadSetupTrouble(trouble, detail, retryURL, dockerRollback);
    };
    installFailure_->neighbours.installTroubleBackURL = [this] { return installTroubleBackURL(); };
    installFailure_->neighbours.showPage = [h](const SetupShellPage& page) { h->showSetupPage(page); };
    links.handleInstallFailure = [this](const std::string& output) { installFailure_->handleInstallFailure(output); };
    links.recordUpdateFailure = [](const std::string& kind, const std::string& detail, const std::string&) {
        logLine("[update] " + kind + ": " + detail);
    };
    // The running stack's version: the stack probes' check (set with the failure services below).
    wireFailureServices(app, *this);
}

Runtime::~Runtime() = default;

ScriptRunner& Runtime::scripts() { return *scripts_; }
InstallProgress& Runtime::installProgress() { return *progress_; }

bool Runtime::updatingInFlight() { return host_->updatingInFlight(); }
void Runtime::setUpdatingInFlight(bool flag) { host_->setUpdatingInFlight(flag); }
void Runtime::setProgress(int step, std::optional<std::string> detail) {
    progress_->setInstallProgress(step, std::move(detail));
}

void Runtime::stopServicesForTerms() { jev::stopServicesForTerms(app_); }

void Runtime::carryOnAfterTerms() { jev::carryOnAfterTerms(app_); }

// ---- Health wait -------------------------------------------------------------------------------------------

void Runtime::waitForHealth(int maxAttempts, std::function<void(int)> onAttempt,
                            std::function<void(bool)> completion) {
    struct Wait {
        int limit;
        int counter = 1;
        std::function<void(int)> onAttempt;
        std::function<void(bool)> completion;
        std::function<void()> check;
    };
    auto wait = std::make_shared<Wait>(Wait{maxAttempts, 1, std::move(onAttempt), std::move(completion), {}});
    const LifeToken::Weak life = life_.weak();
    JevDomoApp* a = &app_;
    std::weak_ptr<Wait> weakWait = wait;
    wait->check = [a, life, weakWait] {
        auto w = weakWait.lock();
        if (!w) return;
        a->checkHealth([a, life, w](bool healthy) {
            onMain([a, life, w, healthy] {
                if (!life.alive()) return;
                if (healthy) {
                    auto done = std::move(w->completion);
                    w->check = nullptr;
                    if (done) done(true);
                    return;
                }
                if (w->limit <= RuntimeApi::kNoLimit || w->counter < w->limit) {
                    a->scheduler().after(kHealthPause, [life, w] {
                        if (!life.alive()) return;
                        ++w->counter;
                        if (w->onAttempt) w->onAttempt(w->counter);
                        if (w->check) w->check();
                    });
                    return;
                }
                auto done = std::move(w->completion);
                w->check = nullptr;
                if (done) done(false);
            });
        });
    };
    // The pending check or pause holds the wait; it goes when the wait ends.
    wait->check();
}

// ---- Pre-flight and staging trouble --------------------------------------------------------------------------

void Runtime::clearOperatorStopMarker() {
    std::error_code ec;
    fs::remove(app_.applicationSupportURL() / ".operator-stopped", ec);
}

std::optional<std::int64_t> Runtime::freeBytesForSetup() {
    if (!app_.platform().diskSpace) return std::nullopt;
    auto bytes = app_.platform().diskSpace->freeBytes(realUserHome());
    if (!bytes) return std::nullopt;
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(*bytes > most ? most : *bytes);
}

bool Runtime::firstSetupIsBlocked() {
    if (hasToken(app_)) return false;
    if (app_.updates().installedAppVersion()) return false;
    if (const char* v = std::getenv("JEV_DOMO_SETUP_PREFLIGHT"); v && std::string(v) == "0") return false;
    std::error_code ec;
    if (fs::exists(app_.applicationSupportURL() / "native" / "pack" / "postgres" / "bin" / "postgres", ec))
        return false;
    auto trouble = STW::preflight(app_.displayName(), freeBytesForSetup(), macIsOnline());
    if (!trouble) return false;
    host_->setStatus("Needs attention");
    loadSetupTrouble(*trouble, "", "jevdomo://start", false);
    return true;
}

void Runtime::loadStagingTrouble(const std::optional<std::string>& error) {
    host_->setStatus("Needs attention");
    const std::string detail = error ? *error : "the app could not find its installer payload";
    loadSetupTrouble(STW::unpack(detail, app_.displayName()), detail, "jevdomo://trouble-restage", false);
}

// ---- Staging and the install script --------------------------------------------------------------------------

namespace {
std::optional<std::string> payloadVersionOf(const fs::path& deployFolder) {
    auto text = readFile(deployFolder.parent_path().parent_path() / "VERSION");
    if (!text) return std::nullopt;
    std::string v = trimWhitespaceAndNewlines(*text);
    if (v.empty()) return std::nullopt;
    return v;
}
}  // namespace

std::optional<std::string> Runtime::deployPayloadVersion() {
    if (!app_.supportFiles().deployDir()) return std::nullopt;
    return payloadVersionOf(*app_.supportFiles().deployDir());
}

void Runtime::stageAndRunInstall(const fs::path& deployFolder, bool updateAttempt) {
    fs::path folder = deployFolder;
    auto staged = payloadVersionOf(deployFolder);
    if (!staged || *staged != app_.bundledAppVersion()) {
        auto prepared = app_.updates().prepareRuntime(false);
        if (!prepared) {
            if (updateAttempt)
                links.recordUpdateFailure("update_blocked", "the app could not stage the new version's runtime",
                                               "");
            installStagingFailed();
            return;
        }
        app_.supportFiles().setDeployDir(*prepared);
        folder = *prepared;
    }
    host_->clearSetupSelections();
    auto installed = app_.updates().installedAppVersion();
    progress_->resetInstallProgress(installed && *installed == app_.bundledAppVersion());

    if (updatingInFlight()) {
        host_->captureUpdateSky(life_.guard([this, folder] {
            host_->showUpdatingPage();
            runInstallScript(folder);
        }));
        return;
    }
    host_->setStatus("Installing");
    host_->showInstallingOrChoosing();
    runInstallScript(folder);
}

void Runtime::installStagingFailed() {
    const bool wasUpdating = updatingInFlight();
    setUpdatingInFlight(false);
    host_->setBusy(false);
    if (!wasUpdating) return;
    const std::string failure = app_.displayName() + " could not unpack the update";
    changeStatus([&failure](RuntimeStatus& s) { s.startupFailure = failure; });
    pushStartupState();
}

void Runtime::runInstallScript(const fs::path& deployFolder) {
    const bool force = pendingForceRebuild;
    pendingForceRebuild = false;
    std::map<std::string, std::string> extra{{"JEV_APP_VERSION", app_.bundledAppVersion()}};
    if (force) extra["JEV_DOMO_FORCE_REBUILD"] = "1";
    std::shared_ptr<InstallProgress> progress = progress_;
    const LifeToken::Weak life = life_.weak();
    scripts_->runScript(
        "install.sh", {}, deployFolder, extra,
        [progress](const std::string& chunk) { progress->updateInstallProgressFromOutput(chunk); },
        [this, life](std::int32_t status, const std::string& output) {
            onMain([this, life, status, output] {
                if (life.alive()) installFinished(status, output);
            });
        });
}

void Runtime::installFinished(std::int32_t status, const std::string& output) {
    if (status != 0) {
        if (hasToken(app_) || app_.updates().installedAppVersion())
            links.recordUpdateFailure(
                "install_failed", "install.sh exited non-zero during an update to " + app_.bundledAppVersion(),
                output);
        setUpdatingInFlight(false);
        host_->setBusy(false);
        links.handleInstallFailure(output);
        return;
    }
    setProgress(3, "Waiting for the local Jev API to answer.");
    const int limit = (updatingInFlight() || hasToken(app_)) ? kNoLimit : kFirstSetupHealthChecks;
    setProgress(3, "Checking the local Jev API.");
    waitForHealth(
        limit,
        [this](int n) {
            if (auto text = installAttemptText(n, app_.displayName(), app_.domoRuntimeMode() == "native"))
                setProgress(3, *text);
        },
        [this, output](bool healthy) { installWaitEnded(healthy, output); });
}

void Runtime::installWaitEnded(bool healthy, const std::string& output) {
    if (healthy && !hasToken(app_)) {
        host_->setStatus("Healthy");
        completeNativeSetup(output);
        return;
    }
    if (healthy) {
        host_->setStatus("Healthy");
        setProgress(4, std::nullopt);
        const LifeToken::Weak life = life_.weak();
        host_->playUpdateWake([this, life, output] {
            onMain([this, life, output] {
                if (life.alive()) landUpdate(output);
            });
        });
        return;
    }
    setUpdatingInFlight(false);
    host_->setBusy(false);
    host_->setStatus("Still starting");
    setProgress(3, app_.displayName() + " is still checking the local API.");
    installDidNotAnswer(output);
}

void Runtime::landUpdate(const std::string& output) {
    host_->writeUpdateTimingPayload();
    updateJustLanded = true;
    pendingEntry = std::make_pair(std::string("update"), app_.bundledAppVersion());
    setUpdatingInFlight(false);
    host_->setBusy(false);
    const LifeToken::Weak life = life_.weak();
    links.checkStackSkew([this, life, output](std::optional<std::string> other) {
        onMain([this, life, output, other] {
            if (!life.alive()) return;
            if (!other) {
                app_.defaults().remove("jevLastUpdateFailure");
                app_.surfaces().repairLauncherForRuntime();
                app_.reports().sendBetaHeartbeat();
                host_->landAfterUpdate();
                return;
            }
            links.recordUpdateFailure(
                "stack_stale", "app " + app_.bundledAppVersion() + " but the running stack answers " + *other, output);
            host_->setStatus("Update not applied");
            host_->showWindow();
            host_->showStackSkewPage(*other);
        });
    });
}

void Runtime::installDidNotAnswer(const std::string& output) {
    if (hasToken(app_) || updatingInFlight()) return;
    host_->setStatus("Needs attention");
    loadSetupTrouble(STW::noAnswer(app_.displayName()), output, "jevdomo://trouble-retry", false);
}

// ---- Check again ---------------------------------------------------------------------------------------------

void Runtime::continueAfterHealthCheck() {
    if (host_->busy()) return;
    host_->setBusy(true);
    const std::string jev = app_.displayName();
    host_->setStatus("Checking " + jev);
    setProgress(3, "Checking whether the local Jev API is ready.");
    host_->showInstallingPage();
    waitForHealth(
        kNoLimit,
        [this](int n) {
            if (auto text = checkAgainAttemptText(n, app_.displayName(), app_.domoRuntimeMode() == "native"))
                setProgress(3, *text);
        },
        [this](bool healthy) {
            if (!healthy) return;  // a wait without a limit ends only healthy
            host_->setStatus("Healthy");
            if (hasToken(app_)) {
                host_->setBusy(false);
                host_->showReadyPage(false);
                return;
            }
            completeNativeSetup("");
        });
}

std::optional<bool> Runtime::macIsOnline() {
    if (!app_.platform().network) return std::nullopt;
    switch (app_.platform().network->isOnline()) {
        case Connectivity::online: return true;
        case Connectivity::offline: return false;
        case Connectivity::unknown: break;
    }
    return std::nullopt;
}

std::string Runtime::mcpURL() {
    auto port = app_.envValue("JEV_DOMO_MCP_PORT");
    return "http://127.0.0.1:" + ((port && !isBlank(*port)) ? *port : std::string("8211")) + "/mcp";
}

std::unique_ptr<RuntimeApi> makeRuntime(JevDomoApp& app, std::unique_ptr<RuntimeHost> host) {
    return std::make_unique<Runtime>(app, std::move(host));
}

}  // namespace jev
