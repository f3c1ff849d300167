/*
 * Stands in for the application around the runtime, so a test can drive the runtime and then read
 * back what it asked for. The overrides either append to a public vector, read or write a public
 * field, run a callback on the spot, or do nothing beyond returning a fixed answer. A test sets
 * the fields first, lets the runtime act, then inspects the vectors. Nothing here resets them, so
 * lines from an earlier step stay in place and count towards later checks.
 */
#pragma once
// A runtime host that is nothing but a record: every call the runtime makes of its surroundings becomes a line
// ("setStatus Healthy", "engine healthy", "page trouble setup-stopped", ...), every question answers the value a
// test set. No other service is behind it, so a test sees exactly what a part asked of its host.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/install_host.h"
#include "runtime/stop_host.h"
#include "runtime/watch_host.h"
#include "updates/update_hand_over.h"

namespace jev::test {

// One object plays all the host roles, and the four accessors below return references to this same
// object. Calls made through different interfaces therefore land in one list in the order they
// happened. Code that keeps such a reference needs this object to outlive it.
class StubRuntimeHost : public InstallHost,
                        public WatchHost,
                        public StopHost,
                        public UpdateHandOver,
                        public RuntimeHosts {
public:
    // Not all overrides write here: hideMainWindow, setBusy and tellStartupPage, for example,
    // leave no line, so a missing line proves nothing about them.
    std::vector<std::string> calls;
    // Full copies of the pages given to showRuntimePage, for checks that need more than the kind
    // kept in the log line. Pages given to showPage go to shownPages instead.
    std::vector<RuntimePage> pages;
    std::vector<Page> shownPages;
    std::vector<Json> startupStates;  // what the start-up page was told
    // Answers both mainWindowExists and mainWindowShown, so a window that exists but is hidden
    // cannot be set up here.
    bool windowShown = false;
    std::function<void()> onHold;
    // Written by setBusy as well as by a test, so it holds the latest value, not how often it
    // changed.
    bool busyValue = false;
    bool updating = false;
    bool chainActive = false;
    std::optional<std::string> installed;
    std::optional<std::filesystem::path> staged;

    InstallHost& installHost() override { return *this; }
    WatchHost& watchHost() override { return *this; }
    StopHost& stopHost() override { return *this; }
    UpdateHandOver& updateHandOver() override { return *this; }

    // The number of calls that begin with `prefix`.
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        // rfind with start position 0 can match only at the very beginning, so a prefix found
        // later in a line does not count. With "setStatus Healthy", "setStatus Waiting" and
        // "engine healthy" logged, "setStatus" gives 2, "setStatus H" gives 1 and "healthy" gives
        // 0. An empty prefix counts all lines.
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    void showPage(const Page& page) override {
        calls.push_back("showPage");
        shownPages.push_back(page);
    }
    void showRuntimePage(const RuntimePage& page) override {
        pages.push_back(page);
        // get_if yields null unless the variant holds that type, so at most one branch matches.
        // Any other page is logged as "page other" and can be told apart only through pages.
        if (const auto* t = std::get_if<SetupTroubleView>(&page)) calls.push_back("page trouble " + t->kind);
        else if (const auto* f = std::get_if<InstallFailureView>(&page)) calls.push_back("page failure " + f->kind);
        else calls.push_back("page other");
    }
    void setStatus(const std::string& text) override { calls.push_back("setStatus " + text); }
    void setBusy(bool busy) override { busyValue = busy; }
    bool busy() override { return busyValue; }
    void showWindow() override {}
    void hideMainWindow() override {}
    void comeForward() override {}
    void routeToWindowOwner() override {}
    void showEngineState(JevState state) override { calls.push_back(std::string("engine ") + jevStateName(state)); }
    void tellStartupPage(const Json& state) override { startupStates.push_back(state); }
    bool mainWindowExists() override { return windowShown; }
    bool mainWindowShown() override { return windowShown; }
    bool hasStatusItem() override { return false; }
    void removeStatusItem() override {}
    // The shell puts the start-up page up through the runtime; a test gives the step that stands for it.
    void holdForStartup() override {
        // Logged before onHold runs, so whatever that step causes appears after this line. The
        // check below matters because calling an empty std::function throws.
        calls.push_back("holdForStartup");
        if (onHold) onHold();
    }

    void showInstallingOrChoosing() override { calls.push_back("installing"); }
    void showInstallingPage() override {}
    void showApiKeyPage(const std::string&, bool) override {}
    void showUpdatingPage() override {}
    void showReadyPage(bool) override {}
    void loadWelcomePage(const std::string&) override {}
    void installFinishedDuringChoice() override {}
    // Logged apart from the trouble page: the same kind may appear as "setupStopped ..." from here
    // and as "page trouble ..." from showRuntimePage.
    void noteSetupStopped(const SetupTroubleWords::Trouble& trouble) override {
        calls.push_back("setupStopped " + trouble.kind);
    }
    void clearSetupSelections() override {}
    bool setupBusy() override { return false; }
    bool firstDreamRunning() override { return false; }
    void installProgressChanged(const InstallProgress&) override {}
    bool showInstallPart(const std::string&, std::int64_t, std::int64_t) override { return false; }
    void pushGettingReadyState() override {}
    std::string typedAdminEmail() override { return ""; }
    ModelChoiceValues modelChoice() override { return {}; }
    // An empty object rather than a null value, so a caller can merge or look through the fields
    // and find none.
    Json setupStateFields() override { return Json::object(); }
    void firstSetupSaved() override {}
    void pushJevKeyState(const std::string&, const std::string&) override {}
    std::optional<std::filesystem::path> pendingRestoreArchive() override { return std::nullopt; }
    void runPendingRestore() override {}

    bool updatingInFlight() override { return updating; }
    // Changes the same field that updatingInFlight reads, so the runtime sees its own change at
    // once, over any value a test set before.
    void setUpdatingInFlight(bool flag) override { updating = flag; }
    bool updateChainActive() override { return chainActive; }
    void setUpdateChainActive(bool flag) override { chainActive = flag; }
    bool sparkleRelaunching() override { return false; }
    std::optional<std::string> installedAppVersion() override { return installed; }
    std::optional<std::filesystem::path> prepareRuntime() override { return staged; }
    int installProgressIndex() override { return 0; }
    // The continuation runs before this call returns, so the caller's next statement comes after
    // it. It must hold a callable, since it is called without a check.
    void captureUpdateSky(std::function<void()> then) override { then(); }
    void playUpdateWake(std::function<void()> then) override { then(); }
    void noteUpdateTimingKind(const std::string&) override {}
    void writeUpdateTimingPayload(const jev::UpdateProgress::StageTiming&) override {}
    void showStackSkewPage(const std::string&) override {}
    void landAfterUpdate() override {}
    void startPendingUpdateWhenIdle(bool, std::optional<int>) override {}
    void keepUpdateSkyOncePerLaunch() override {}
    void runDeferredUpdateCheck() override { calls.push_back("deferredUpdateCheck"); }

    // Finishes at once, and accepts an empty callback, unlike the two update animations above.
    void disconnectForUninstall(const std::vector<std::string>&, std::function<void()> done) override {
        if (done) done();
    }
    std::optional<std::string> recordedServerName(const std::string&) override { return std::nullopt; }
    void sweepOwnedGuidanceFiles(const std::set<std::string>&) override {}
    void verifyRecordedSurfaces() override { calls.push_back("verifySurfaces"); }
    void repairLauncherForRuntime() override {}

    void runtimeAnswered() override { calls.push_back("runtimeAnswered"); }
    void dreamFinished() override {}
    void sendBetaHeartbeat() override {}
    std::optional<std::string> localOnlyConfiguredFlag() override { return std::nullopt; }
    void startStatusPolling() override {}
    void syncTelepathyPreference() override {}
    void noteNightEnded() override {}
};

}  // namespace jev::test
