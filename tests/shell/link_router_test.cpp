// The application's links through the bridge's one route table: which host runs what, who may follow a link,
// links from outside, the connection-details copy, and the runtime-mode switch with its one rewrite of .env.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "support/owned_state_seam.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/link_routes.h"
#include "surfaces/tool_names.h"
#include "setup/runtime_mode_switch.h"
#include "bridge_fixture.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {
namespace {

using Calls = std::vector<std::string>;

// Stands in for the set-up service and writes calls as text, arguments included, into a list owned
// by the fixture, so a test can compare what a link did as one ordered list. Overrides with an
// empty body leave no entry: a link that reached only those would look the same as one that did
// nothing.
class RecordingSetup final : public SetupApi {
public:
    explicit RecordingSetup(Calls& calls) : calls_(calls) {}
    void installNotificationClicks() override {}
    void loadUnfinishedSetupPage() override { note("loadUnfinishedSetupPage"); }
    void loadJevWelcomePage() override { note("loadJevWelcomePage"); }
    void loadCurrentSetupPage() override { note("loadCurrentSetupPage"); }
    void loadWelcomePage(const std::string& m) override { note("loadWelcomePage(" + m + ")"); }
    void loadIntroducePage(const std::string& m) override { note("loadIntroducePage(" + m + ")"); }
    void loadSoulPage(const std::string& m) override { note("loadSoulPage(" + m + ")"); }
    // The arguments are joined with a comma and no space, and an empty message leaves nothing
    // before it. A call with "" and false is therefore noted as loadApiKeyPage(,false), which is
    // the form the rows below expect.
    void loadApiKeyPage(const std::string& m, bool back) override {
        note("loadApiKeyPage(" + m + "," + (back ? "true" : "false") + ")");
    }
    void loadAreasPage() override { note("loadAreasPage"); }
    // Answers that no draft was used and notes nothing, so this call cannot be seen in a test's
    // list.
    bool restoreUseWithDraft(const Json&) override { return false; }
    void detectSetupEnvironment(bool protectedToo, bool force) override {
        note(std::string("detectSetupEnvironment(") + (protectedToo ? "true" : "false") + "," + (force ? "true" : "false") +
             ")");
    }
    void loadSurfacesPage(const std::string& m) override { note("loadSurfacesPage(" + m + ")"); }
    void loadUseWithPage(const std::string& m) override { note("loadUseWithPage(" + m + ")"); }
    void loadTelegramPage(bool fromSettings) override {
        note(std::string("loadTelegramPage(") + (fromSettings ? "true" : "false") + ")");
    }
    // The two sets are divided by a semicolon, so an empty choice still shows which side it is on:
    // two empty sets give (;), while the import codex-history with the tools codex and cursor
    // gives (codex-history;codex,cursor).
    void proceedToTelegramOrApply(const std::set<std::string>& imports, const std::set<std::string>& surfaces) override {
        note("proceedToTelegramOrApply(" + joined(imports) + ";" + joined(surfaces) + ")");
    }
    // The callback is dropped and never run, so work that waits for the runtime during set-up does
    // not go on in these tests.
    void ensureRuntimeForSetup(std::function<void(bool)>) override {}
    void startJev() override { note("startJev"); }
    void acceptTermsAtGate() override { note("acceptTermsAtGate"); }
    void quitAtTermsGate() override { note("quitAtTermsGate"); }
    void renderOnboarding(const Json&) override {}
    void loadReadyPage(bool first) override { note(std::string("loadReadyPage(") + (first ? "true" : "false") + ")"); }
    void loadUpdatingPage() override {}
    void landAfterUpdate() override {}

protected:
    void setupPageChanged(const std::string&, const std::string&) override {}

private:
    void note(const std::string& call) { calls_.push_back(call); }
    // A std::set is walked in sorted order, so the text does not depend on the order in which ids
    // were chosen: cursor and codex always come out as codex,cursor. The comma is put before an id
    // only once something has been written, so an empty set gives an empty text.
    static std::string joined(const std::set<std::string>& ids) {
        std::string out;
        for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
        return out;
    }
    // A reference, not a copy: the test reads the same list the recorder writes to, and the list
    // has to outlive the recorder. RecordedCalls below takes care of that order.
    Calls& calls_;
};

// The commands are noted but have no effect on the runtime's status: stopJev leaves the state as
// it was. A test that needs a certain state sets it with setState. waitForHealth drops both of its
// callbacks, so nothing that waits for a healthy runtime is told of one.
class RecordingRuntime final : public RuntimeApi {
public:
    explicit RecordingRuntime(Calls& calls) : calls_(calls) {}
    void stopServicesForTerms() override {}
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)>) override {}
    void startFreshFromLeftover() override { calls_.push_back("startFreshFromLeftover"); }
    void continueAfterHealthCheck() override { calls_.push_back("continueAfterHealthCheck"); }
    void openDocker() override { calls_.push_back("openDocker"); }
    void openRuntimeFolder() override { calls_.push_back("openRuntimeFolder"); }
    void confirmReset() override { calls_.push_back("confirmReset"); }
    void stopJev() override { calls_.push_back("stopJev"); }
    void confirmUninstall() override { calls_.push_back("confirmUninstall"); }
    void showStartupPage() override { calls_.push_back("showStartupPage"); }
    void requestForceRebuild() override { calls_.push_back("requestForceRebuild"); }
    // Changes the state field alone, through changeStatus, and leaves the rest of the status as it
    // was. The LastViewWiring tests at the end depend on the application noticing the step from
    // one state to the next, so the order of these calls matters there.
    void setState(JevState state) { changeStatus([state](RuntimeStatus& s) { s.jevState = state; }); }

private:
    Calls& calls_;
};

// Only the actions and pages are replaced. The pending archive and the preview's origin still live
// in the state that RestoreApi keeps, so forgetPendingRestore and state() work in the tests as
// they do with another implementation of the interface.
class RecordingRestore final : public RestoreApi {
public:
    explicit RecordingRestore(Calls& calls) : calls_(calls) {}
    void applyHeldRestorePreferences() override {}
    void runPendingRestore() override { calls_.push_back("runPendingRestore"); }
    void loadRestoredPage(const std::vector<std::string>&, bool) override {}
    fs::path backupsDirectory() override { return "/nonexistent"; }
    void beginRestorePreview(const fs::path&, const std::string&) override {}
    void presentRestoreProblem(const std::string& text) override { calls_.push_back("presentRestoreProblem(" + text + ")"); }
    // Only the number of tools is noted, not their names: codex and cursor give
    // applyRestoreSurfaces(2), and so would two other tools.
    void applyRestoreSurfaces(const std::set<std::string>& surfaces) override {
        calls_.push_back("applyRestoreSurfaces(" + std::to_string(surfaces.size()) + ")");
    }
    void loadRestoreChoosePage() override { calls_.push_back("loadRestoreChoosePage"); }
    void applyRestoreIdentity() override { calls_.push_back("applyRestoreIdentity"); }
    void loadRestoreAccountPage(const std::string& m) override { calls_.push_back("loadRestoreAccountPage(" + m + ")"); }

private:
    Calls& calls_;
};

// The folder panel's callback is never run, so a test here gets neither a chosen folder nor a
// cancelled panel.
class RecordingCapture final : public CaptureApi {
public:
    explicit RecordingCapture(Calls& calls) : calls_(calls) {}
    void startLiveCapture() override {}
    void runFolderPanel(std::function<void(const std::optional<fs::path>&)>) override {}
    void loadSelectionPage(const std::string& m) override { calls_.push_back("loadSelectionPage(" + m + ")"); }
    // An origin other than setup is noted as dataSources, so a further value of the enumeration
    // would be recorded under that name until it gets a branch of its own.
    void importWebChatExport(WebChatExportOrigin origin) override {
        calls_.push_back(origin == WebChatExportOrigin::setup ? "importWebChatExport(setup)" : "importWebChatExport(dataSources)");
    }

private:
    Calls& calls_;
};

// The queries answer with nothing: no prepared runtime, no installed version, no deploy folder
// from a repository. Only the hand-over of an update is noted, and starting the update checks
// leaves no trace.
class RecordingUpdates final : public UpdatesApi {
public:
    explicit RecordingUpdates(Calls& calls) : calls_(calls) {}
    std::optional<fs::path> prepareRuntime(bool) override { return std::nullopt; }
    std::optional<std::string> installedAppVersion() override { return std::nullopt; }
    std::optional<fs::path> locateRepoDeployDir() override { return std::nullopt; }
    void startUpdateChecks(bool) override {}
    void handOverPendingUpdate() override { calls_.push_back("handOverPendingUpdate"); }

private:
    Calls& calls_;
};

// Built before the application, whose services record into it.
struct RecordedCalls {
    // C++ builds base classes in the order they are listed and destroys them in reverse.
    // LinkFixture therefore has to name RecordedCalls before BridgeFixture: the list then exists
    // when the recorders take their reference to it, and is still there when they are destroyed.
    Calls calls;
    test::ScopedEnv site{"JEV_DOMO_SITE_HOST", std::string("site.example")};
};

// Follows a link as a click in the page would, and lets what the link queued run.
NavigationDecision follow(HeadlessWebView& view, const std::string& uri, std::optional<bool> mainFrame = true) {
    // The click is marked as the user's own. The frame flag is optional: true and false say what
    // is known of the frame, and an empty value leaves it unknown.
    NavigationAction action;
    action.uri = uri;
    action.isUserGesture = true;
    action.isMainFrame = mainFrame;
    // The decision comes back at once, while a command the link queued runs only when the main
    // loop is pumped. Pumping before the return lets the caller check the recorded calls straight
    // away; without it the list could still be empty.
    const NavigationDecision d = view.navigate(action);
    pumpMainPending();
    return d;
}

// Waits until the address has become the current one, because loading finishes on the main loop.
// The result of the wait is not passed on, so a page that does not load shows up in the caller's
// later expectations, as with a link refused because the old page is still there.
void showPage(HeadlessWebView& view, const std::string& uri) {
    view.loadURL(uri);
    pumpMainUntil([&] { return view.currentURI() == uri; });
}

// The product's shell over the headless platform with recording set-up, runtime and restore services, showing
// one of the application's own pages.
struct LinkFixture : RecordedCalls, test::BridgeFixture {
    // The lambda runs while the BridgeFixture base is being built, before LinkFixture itself is
    // complete. It may use calls because that member belongs to RecordedCalls, which is finished
    // by then; a member added to LinkFixture could not be used here.
    explicit LinkFixture(const std::string& env = "JEV_DOMO_RUNTIME=docker\nJEV_MIGRATE_FROM_DOCKER=0\n")
        : test::BridgeFixture(env, [this](JevDomoApp&, Features& f) {
              // Five services are replaced by recorders. The others, among them the models service
              // and the shell, stay as BridgeFixture set them up, so their state and status text
              // can be checked for real effects.
              f.setup = std::make_unique<RecordingSetup>(calls);
              f.runtime = std::make_unique<RecordingRuntime>(calls);
              f.restore = std::make_unique<RecordingRestore>(calls);
              f.capture = std::make_unique<RecordingCapture>(calls);
              f.updates = std::make_unique<RecordingUpdates>(calls);
          }) {
        // Links are obeyed only from a page that may command the application, so the fixture opens
        // one of the application's own before a test begins.
        showPage("file://" + resourcesDir().string() + "/");
    }
    void showPage(const std::string& uri) {
        // The namespace has to be written out: inside the struct the plain name finds this member,
        // which hides the free function of the same name.
        jev::showPage(view(), uri);
        // Drops what starting up and loading the page recorded, so a test's expected list holds
        // only what came after.
        calls.clear();
    }
    NavigationDecision follow(const std::string& uri, std::optional<bool> mainFrame = true) {
        return jev::follow(view(), uri, mainFrame);
    }
    HeadlessAlerts& alerts() { return headless<HeadlessAlerts>(platform->alerts); }
    // A cast to a reference throws std::bad_cast if the application holds another kind of runtime,
    // so a wrongly wired fixture fails at this point and not through a stray pointer.
    RecordingRuntime& runtime() { return dynamic_cast<RecordingRuntime&>(app->runtime()); }
    // Reads the file afresh on each call, so the text is what is on disk at that moment. A file
    // that cannot be opened gives an empty text.
    std::string env() {
        std::ifstream in(deploy() / ".env");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Each row runs in a fixture of its own, so no page, session or recorded call carries over to the
// next. An empty list in a row is a real expectation: it says that nothing was called or nothing
// was opened.
TEST(LinkRouter, HostsRunTheirCommands) {
    struct Row {
        std::string link;
        Calls calls;
        std::vector<std::string> opened;  // addresses given to the desktop's opener
    } rows[] = {
        {"jevdomo://welcome", {"loadIntroducePage()"}, {}},
        {"jevdomo://intro", {"loadJevWelcomePage"}, {}},
        {"jevdomo://memory", {"loadWelcomePage()"}, {}},  // no account yet
        {"jevdomo://soul", {"loadWelcomePage()"}, {}},
        {"jevdomo://api-key", {"loadApiKeyPage(,false)"}, {}},
        {"jevdomo://areas", {"loadAreasPage"}, {}},
        {"jevdomo://start", {"startJev"}, {}},
        {"jevdomo://install?x=1", {"startJev"}, {}},  // paths and queries are ignored
        {"jevdomo://terms-accept", {"acceptTermsAtGate"}, {}},
        {"jevdomo://terms-quit", {"quitAtTermsGate"}, {}},
        {"jevdomo://ready", {"loadReadyPage(false)"}, {}},
        {"jevdomo://menu", {"loadReadyPage(false)"}, {}},
        {"jevdomo://restore-run", {"runPendingRestore"}, {}},
        {"jevdomo://restore-jev", {"loadRestoreChoosePage"}, {}},
        {"jevdomo://restore-setup", {"presentRestoreProblem(There is no backup waiting to be restored.)"}, {}},
        {"jevdomo://restore-cancel", {"loadJevWelcomePage"}, {}},
        // A fresh scan of this computer, then the page.
        {"jevdomo://detect", {"detectSetupEnvironment(true,false)", "loadSelectionPage()"}, {}},
        {"jevdomo://surfaces", {"detectSetupEnvironment(true,false)", "loadSurfacesPage()"}, {}},
        {"jevdomo://connect", {"detectSetupEnvironment(true,true)", "loadUseWithPage()"}, {}},
        {"jevdomo://sources", {"detectSetupEnvironment(true,true)", "loadUseWithPage()"}, {}},
        {"jevdomo://import-export", {"importWebChatExport(setup)"}, {}},
        {"jevdomo://connect-jev", {"proceedToTelegramOrApply(;)"}, {}},
        {"jevdomo://force-update", {"requestForceRebuild", "startJev"}, {}},
        {"jevdomo://update-now", {"handOverPendingUpdate"}, {}},
        {"jevdomo://start-fresh", {"startFreshFromLeftover"}, {}},
        {"jevdomo://check-health", {"continueAfterHealthCheck"}, {}},
        {"jevdomo://docker", {"openDocker"}, {}},
        {"jevdomo://runtime", {"openRuntimeFolder"}, {}},
        {"jevdomo://reset", {"confirmReset"}, {}},
        {"jevdomo://site", {}, {"https://site.example/"}},
        {"jevdomo://terms#telemetry", {}, {"https://site.example/terms/#telemetry"}},
        {"jevdomo://terms#other", {}, {"https://site.example/terms/"}},
        {"jevdomo://terms", {}, {"https://site.example/terms/"}},
        // The cancelled navigation is the whole effect.
        {"jevdomo://keep-waiting", {}, {}},
        {"jevdomo://birth-skip-one", {}, {}},
        {"jevdomo://restore-unlock", {}, {}},
        // Hosts are compared exactly; a link without a host, an unknown host and an outside-only host do nothing.
        {"jevdomo://Welcome", {}, {}},
        {"jevdomo:welcome", {}, {}},
        {"jevdomo://no-such-host", {}, {}},
        {"jevdomo://compact/chat", {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link);
        LinkFixture f;
        // Several hosts choose their page by whether an archive is waiting, such as soul,
        // connect-jev and restore-setup. The rows here describe the case without one.
        f.app->restore().forgetPendingRestore();
        EXPECT_EQ(f.follow(r.link), NavigationDecision::cancel);
        // The whole list is compared, order included. For connect, the forced scan has to be noted
        // before the page, so a page drawn from the results of an older scan would fail the row.
        EXPECT_EQ(f.calls, r.calls);
        Calls opened;
        for (const auto& call : f.workspace().calls())
            if (call.rfind("openURL ", 0) == 0) opened.push_back(call.substr(8));
        EXPECT_EQ(opened, r.opened);
        EXPECT_EQ(f.view().currentURI(), "file://" + resourcesDir().string() + "/") << "the link never loads";
    }
}

// The two links weigh the same facts differently. memory asks only for a complete account, e-mail
// and password both, and goes on to the soul page even with an archive waiting. soul also needs
// that no restore waits; otherwise it falls back to the welcome page.
TEST(LinkRouter, AccountAndRestoreDecideTheSetUpPages) {
    struct Row {
        std::string link;
        bool archive;
        std::string email, password;
        std::string call;
    } rows[] = {
        {"jevdomo://memory", false, "a@b.c", "pw", "loadSoulPage()"},
        {"jevdomo://memory", true, "a@b.c", "pw", "loadSoulPage()"},
        {"jevdomo://memory", false, "a@b.c", "", "loadWelcomePage()"},  // an e-mail without a password
        {"jevdomo://soul", false, "a@b.c", "pw", "loadSoulPage()"},
        {"jevdomo://soul", true, "a@b.c", "pw", "loadWelcomePage()"},   // a restore waits
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link + (r.archive ? " archive" : "") + " " + r.email + "/" + r.password);
        LinkFixture f;
        // Only the path is set, and the test writes no file there: the row is decided by whether
        // an archive is held, not by what is in it.
        if (r.archive) jev::test::presetRestore(f.app->restore(), [&](jev::RestoreState& s) { s.pendingRestoreArchive = f.root / "backup.zip"; });
        jev::test::presetSession(f.app->setup(), [&](jev::SetupSession& s) { s.adminAccountEmail = r.email; });
        jev::test::presetSession(f.app->setup(), [&](jev::SetupSession& s) { s.adminAccountPassword = r.password; });
        f.follow(r.link);
        EXPECT_EQ(f.calls, Calls{r.call});
    }
    // "welcome" forgets a pending restore before the page loads.
    LinkFixture f;
    // Follows the link with an archive held and no account, then checks both the emptied state and
    // the page, since the recorded call alone would not show that the archive was dropped.
    jev::test::presetRestore(f.app->restore(), [&](jev::RestoreState& s) { s.pendingRestoreArchive = f.root / "backup.zip"; });
    f.follow("jevdomo://welcome");
    EXPECT_FALSE(f.app->restore().state().pendingRestoreArchive.has_value());
    EXPECT_EQ(f.calls, Calls{"loadIntroducePage()"});
}

// These rows depend on what is held when the link is followed. Each brings its own preparation,
// which runs on a finished fixture, so it can use the application's services directly.
TEST(LinkRouter, WhatTheWizardAndTheRestoreHoldDecideTheirRows) {
    struct Row {
        std::string what, link;
        std::function<void(LinkFixture&)> given;
        Calls calls;
    } rows[] = {
        {"the Telegram step during set-up", "jevdomo://telegram",
         [](LinkFixture& f) { f.app->supportFiles().setOnboardingComplete(false); }, {"loadTelegramPage(false)"}},
        {"a set-up link after set-up does nothing", "jevdomo://telegram",
         [](LinkFixture& f) { f.app->supportFiles().setOnboardingComplete(true); }, {}},
        {"the tools' button carries the held choice", "jevdomo://connect-jev",
         [](LinkFixture& f) {
             f.app->setup().selectImports({"codex-history"});
             f.app->setup().selectSurfaces({"codex", "cursor"});
         },
         {"proceedToTelegramOrApply(codex-history;codex,cursor)"}},
        {"while a restore waits it reconnects the restored tools", "jevdomo://connect-jev",
         [](LinkFixture& f) {
             f.app->setup().selectSurfaces({"codex", "cursor"});
             test::presetRestore(f.app->restore(), [&](RestoreState& s) { s.pendingRestoreArchive = f.root / "b.zip"; });
         },
         {"applyRestoreSurfaces(2)"}},
        {"the backup's account page", "jevdomo://restore-setup",
         [](LinkFixture& f) {
             test::presetRestore(f.app->restore(), [&](RestoreState& s) { s.pendingRestoreArchive = f.root / "b.zip"; });
         },
         {"applyRestoreIdentity", "loadRestoreAccountPage()"}},
        {"a preview from the Backups view goes back there", "jevdomo://restore-cancel",
         [](LinkFixture& f) {
             test::presetRestore(f.app->restore(), [&](RestoreState& s) {
                 s.pendingRestoreArchive = f.root / "b.zip";
                 s.restorePreviewOrigin = "settings";
             });
         },
         // The compact window waits for the runtime's start-up first.
         {"showStartupPage"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        LinkFixture f;
        // With the runtime stopped, a link that leads to the compact window cannot open it yet and
        // shows the start-up page instead. That is why the cancelled preview expects
        // showStartupPage.
        f.runtime().setState(JevState::stopped);
        r.given(f);
        // Preparing a row may itself record calls, so the list is emptied once more; what remains
        // comes from the link.
        f.calls.clear();
        f.follow(r.link);
        EXPECT_EQ(f.calls, r.calls);
    }
    // A cancelled restore is forgotten, and the status says the application is ready again.
    LinkFixture f;
    // The same case as the last row, run again outside the loop because the fixtures there are
    // gone by the time their state could be read.
    f.runtime().setState(JevState::stopped);
    test::presetRestore(f.app->restore(), [&](RestoreState& s) {
        s.pendingRestoreArchive = f.root / "b.zip";
        s.restorePreviewOrigin = "settings";
    });
    f.follow("jevdomo://restore-cancel");
    EXPECT_FALSE(f.app->restore().state().pendingRestoreArchive);
    // The origin returns to its starting value along with the archive, so the next preview does
    // not inherit the way back to the Backups view.
    EXPECT_EQ(f.app->restore().state().restorePreviewOrigin, "welcome");
    EXPECT_EQ(f.app->shell().statusText(), "Ready");
    // The view is not lost while the runtime is down: it is kept as the pending one, to be opened
    // after the start-up.
    EXPECT_EQ(f.app->shell().state().startupPendingView, std::optional<std::string>("backups"));
}

// A key typed by the user wins over the kept one. With "" in the field the link puts sk-kept
// there; with sk-typed it leaves the field alone. Recovery mode is switched on in both cases.
TEST(LinkRouter, ChangeModelOpensTheModelPageInRecoveryWithTheKeptKey) {
    for (const std::string typed : {"", "sk-typed"}) {
        SCOPED_TRACE("typed key: " + typed);
        LinkFixture f;
        test::presetChoice(f.app->models(), [&](ModelChoice& c) {
            c.provider = "openai";
            c.providerKey = typed;
            c.keyForModelRecovery = "sk-kept";
        });
        f.follow("jevdomo://change-model");
        EXPECT_TRUE(f.app->models().choice().modelRecoveryMode);
        EXPECT_EQ(f.app->models().choice().providerKey, typed.empty() ? "sk-kept" : typed);
        // No cause of a stopped reading is known: the page advises a faster model.
        EXPECT_EQ(f.calls, Calls{"loadApiKeyPage(Pick a faster model. A smaller local model, or a cloud model like Anthropic "
                                 "or OpenAI, will read your conversations much quicker. Jev keeps what it already has.,false)"});
    }
}

// Checks the text, the secret mark and the status words apart, because a plain copy would pass the
// first check and still lack the mark.
TEST(LinkRouter, CopyPasswordPutsTheAdministratorsPasswordOnTheClipboardAsASecret) {
    {
        LinkFixture f("JEV_ADMIN_PASSWORD=pw-from-env\n");
        f.follow("jevdomo://copy-password");
        auto& clipboard = headless<HeadlessClipboard>(f.platform->clipboard);
        EXPECT_EQ(clipboard.text(), "pw-from-env");
        EXPECT_TRUE(clipboard.secret());
        EXPECT_EQ(f.app->shell().statusText(), "Password copied");
    }
    // The default .env names no administrator's password. The clipboard has to stay empty then,
    // and the status text tells the user why.
    LinkFixture f;
    f.follow("jevdomo://copy-password");
    EXPECT_EQ(headless<HeadlessClipboard>(f.platform->clipboard).text(), "");
    EXPECT_EQ(f.app->shell().statusText(), "No password yet");
}

TEST(LinkRouter, LinksRunOnlyFromTheMainFrameOfATrustedPage) {
    {
        LinkFixture f;
        LogCapture log;
        // The page itself is the application's own here, so the frame alone is the reason for the
        // refusal.
        f.follow("jevdomo://reset", false);  // a frame known not to be the main one
        EXPECT_EQ(f.calls, Calls{});
        EXPECT_TRUE(log.contains("[bridge] refused a link from an untrusted frame (mainFrame=false"));
    }
    {
        LinkFixture f;
        // The reverse case: the frame is the main one, and the page's origin is the reason. The
        // log line names both facts, so the two refusals can be told apart.
        f.showPage("about:blank");  // loads, but is not a page that may command the application
        LogCapture log;
        f.follow("jevdomo://reset");
        EXPECT_EQ(f.calls, Calls{});
        EXPECT_TRUE(log.contains("[bridge] refused a link from an untrusted frame (mainFrame=true origin=about://"));
    }
    {
        // The runtime's UI on its port may follow links; on another port nothing loads to follow them from.
        LinkFixture f("JEV_DOMO_API_PORT=8111\n");
        // The port in the address has to match the one in .env, 8111 in this case, for the page to
        // count as the runtime's.
        f.showPage("http://127.0.0.1:8111/ui/");
        f.follow("jevdomo://reset");
        EXPECT_EQ(f.calls, Calls{"confirmReset"});
    }
    {
        // A page message cannot run a link's row, and a link cannot run a message's row.
        LinkFixture f;
        // The text of a link is sent as the name of a message's action. The loop is pumped
        // afterwards so that a command queued by mistake would show in the list before it is
        // checked.
        f.post(Json{{"action", "jevdomo://reset"}});
        pumpMainPending();
        EXPECT_EQ(f.calls, Calls{});
    }
}

// A link handed over by the desktop has fewer rights than one clicked in a page. Four are sent in
// one batch, so the test also shows that an ignored link does not stop those after it: compact
// comes third and still opens.
TEST(LinkRouter, LinksFromOutsideReachTheirOwnRowsOnly) {
    LinkFixture f;
    f.runtime().setState(JevState::stopped);
    LogCapture log;
    // The path /ch/at asks for the view chat: the slashes are left out and the rest is joined, as
    // the pending view below confirms.
    headless<HeadlessAppHost>(f.platform->host)
        .fireOpenURLs({"jevdomo://reset", "https://example.com/", "jevdomo://compact/ch/at",
                       "jevdomo://ask?act=keep&token=s3cret"});
    pumpMainPending();
    // "reset" is a page's link: from outside it does nothing. "compact" opens the compact window on its view,
    // held here for the stopped runtime.
    EXPECT_EQ(f.calls, Calls{"showStartupPage"});
    // The runtime is stopped, so the view can be read from the pending state without a page having
    // to load.
    EXPECT_EQ(f.app->shell().state().startupPendingView, std::optional<std::string>("chat"));
    EXPECT_TRUE(log.contains("[open-jev] opened jevdomo://compact"));
    EXPECT_FALSE(log.contains("[open-jev] opened jevdomo://reset")) << "ignored links are not logged";
    EXPECT_FALSE(log.contains("[open-jev] opened jevdomo://ask"));
    // (The headless backend's own record of what the desktop handed over is not the router's line.)
    for (const auto& line : log.lines()) {
        if (line.rfind("[headless]", 0) == 0) continue;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << "a link's query is never logged: " << line;
        EXPECT_EQ(line.find("example.com"), std::string::npos) << line;
    }

    // Without a path the remembered view opens, or "memories" for a dialog view.
    for (const auto& [remembered, expected] :
         std::vector<std::pair<std::string, std::string>>{{"timeline", "timeline"}, {"settings", "memories"}}) {
        // The pending view is chat when the loop begins and is overwritten on each turn, so
        // timeline and then memories can only come from the link just sent. settings is a dialog
        // view and is replaced by memories.
        f.defaults->setString("jevLanternLastView", remembered);
        headless<HeadlessAppHost>(f.platform->host).fireOpenURLs({"jevdomo://compact"});
        pumpMainPending();
        EXPECT_EQ(f.app->shell().state().startupPendingView, std::optional<std::string>(expected));
    }
}

TEST(LinkRouter, CopyMcpPutsTheDetailsOnTheClipboardAndTellsThePage) {
    // The product's own services: the runtime's MCP address comes from its .env.
    test::BridgeFixture f("JEV_DOMO_MCP_PORT=8299\n");
    // This fixture is a plain BridgeFixture without the helpers of LinkFixture, so the free
    // functions are used, and the page has to be opened by hand before a link is obeyed.
    showPage(f.view(), "file://" + resourcesDir().string() + "/");
    auto& clipboard = headless<HeadlessClipboard>(f.platform->clipboard);
    // Before the token exists: the page is told to wait, the clipboard keeps what it had.
    follow(f.view(), "jevdomo://copy-mcp");
    EXPECT_EQ(clipboard.text(), "");
    // The note goes to the page as a script with false as its first argument, so the page does not
    // claim that something was copied.
    EXPECT_EQ(f.lastScript(), copyNoteScript(false, "The connection details will be ready in a moment."));

    f.app->supportFiles().setMcpToken("tok-123");
    for (int i = 0; i < 2; ++i) {  // twice in a row: the same text and note each time
        EXPECT_EQ(follow(f.view(), "jevdomo://copy-mcp"), NavigationDecision::cancel);
        // Parsing the clipboard before comparing keeps the check independent of spacing and the
        // order of keys. The port 8299 comes from the .env given above, and the token from the
        // support files.
        const Json details = Json::parse(clipboard.text());
        EXPECT_EQ(details, (Json{{"mcpServers",
                                  {{"jev",
                                    {{"type", "http"},
                                     {"url", "http://127.0.0.1:8299/mcp"},
                                     {"headers", {{"Authorization", "Bearer tok-123"}}}}}}}}));
        EXPECT_TRUE(clipboard.secret());
        // The text carries a backslash before the apostrophe. The script puts the words between
        // single quotes, and a bare apostrophe would end the JavaScript string in the middle of
        // tool's.
        EXPECT_EQ(f.lastScript(), copyNoteScript(true, "Paste them into your tool\\'s MCP settings."));
    }
    pumpMainPending();
    EXPECT_EQ(f.app->shell().statusText(), "Connection details copied");
}

// The rows show the rule for names: letters become small, a run of other characters becomes one
// hyphen, and none stays at the ends, so "  My  Jev!" gives my-jev. A name that leaves nothing,
// such as "" or "--", becomes jev.
TEST(LinkRouter, ServerSlugsAndTheCopyNoteScript) {
    for (const auto& [name, slug] : std::vector<std::pair<std::string, std::string>>{
             {"Jev", "jev"}, {"  My  Jev!", "my-jev"}, {"", "jev"}, {"--", "jev"}, {"R2 D2", "r2-d2"}}) {
        EXPECT_EQ(jev::slugify(name), slug) << name;
    }
    // The script is compared letter by letter. It first offers the result to the page's own
    // function and stops if that answers true; otherwise it writes into the first of two note
    // elements it finds, and does nothing on a page with neither.
    EXPECT_EQ(copyNoteScript(true, "x"),
              "(function(ok,said){if(window.jevUseWithCopied&&window.jevUseWithCopied(ok,said))return;var "
              "n=document.getElementById('mcpCopyNote')||document.getElementById('useWithCopyNote');if(n)n."
              "textContent=(ok?'Copied. ':'')+said;})(true,'x');");
}

// ---- The runtime-mode switch ----------------------------------------------------------------------------

TEST(RuntimeModeSwitch, BothKeysInOneWriteThenTheRuntimeStarts) {
    // The flag goes with the direction: moving to native writes 1, going back to Docker writes 0.
    // The two keys have to change together, since a new mode beside the old flag would be a mixed
    // setting.
    struct Row {
        std::string link, runtime, flag, status;
    } rows[] = {
        {"jevdomo://migrate-native", "native", "1", "Moving off Docker"},
        {"jevdomo://back-to-docker", "docker", "0", "Returning to Docker"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link);
        // Both keys start with values that neither link writes, other and x, so a key left
        // untouched cannot pass by chance.
        LinkFixture f("JEV_DOMO_API_PORT=8111\nJEV_DOMO_RUNTIME=other\nJEV_MIGRATE_FROM_DOCKER=x\n");
        f.follow(r.link);
        pumpMainPending();
        // The whole file is compared: the port's line stays, the order of the lines is kept, and a
        // key is replaced in place, not added a second time at the end.
        EXPECT_EQ(f.env(), "JEV_DOMO_API_PORT=8111\nJEV_DOMO_RUNTIME=" + r.runtime + "\nJEV_MIGRATE_FROM_DOCKER=" +
                               r.flag + "\n");
        EXPECT_EQ(f.calls, Calls{"startJev"});
        EXPECT_EQ(f.app->shell().statusText(), r.status);
        EXPECT_TRUE(f.alerts().shown().empty());
    }
}

// The switch depends on the write: if it fails, the user gets one alert and the runtime keeps its
// mode. The two directions word the alert differently, as the move off Docker also says that
// Docker keeps running Jev.
TEST(RuntimeModeSwitch, AnEnvThatCannotBeWrittenChangesNothingAndStartsNothing) {
    struct Row {
        std::string link, title, sentence;
    } rows[] = {
        {"jevdomo://back-to-docker", "Could not switch back",
         "Jev could not update its configuration file, so nothing was changed. "},
        {"jevdomo://migrate-native", "Move failed before it began",
         "Jev could not update its configuration file, so nothing was changed and Docker keeps running it. "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link);
        LinkFixture f;
        // A folder where .env should be: neither read nor replaced (root is not stopped by file modes).
        fs::remove(f.deploy() / ".env");
        // The inner folder keeps .env from being empty, so a plain remove of it would fail as
        // well. Finding it again at the end shows that nothing took its place.
        fs::create_directories(f.deploy() / ".env" / "inside");
        f.follow(r.link);
        pumpMainPending();
        // Has to be an ASSERT: front() on an empty list is undefined, so the turn must not go on
        // without an alert.
        ASSERT_EQ(f.alerts().shown().size(), 1u);
        const AlertSpec& alert = f.alerts().shown().front();
        EXPECT_EQ(alert.title, r.title);
        // rfind from position 0 finds the sentence only at the very start, so this checks a
        // prefix. The words after it come from the system's error and may differ, which is why
        // only their presence is checked next.
        ASSERT_EQ(alert.text.rfind(r.sentence, 0), 0u) << alert.text;
        EXPECT_GT(alert.text.size(), r.sentence.size()) << "the error's description follows";
        EXPECT_EQ(f.calls, Calls{}) << "the runtime is not started";
        // The status still has its starting text, so words such as "Returning to Docker" are not
        // shown for a switch that did not happen.
        EXPECT_EQ(f.app->shell().statusText(), "Idle");
        EXPECT_TRUE(fs::is_directory(f.deploy() / ".env" / "inside"));
    }
    // No deploy folder: nothing at all.
    LinkFixture f;
    // Without a deploy folder there is no file to write, and the link ends silently: neither the
    // alert of a failed write nor a start of the runtime.
    f.app->supportFiles().setDeployDir(std::nullopt);
    f.follow("jevdomo://back-to-docker");
    pumpMainPending();
    EXPECT_TRUE(f.alerts().shown().empty());
    EXPECT_EQ(f.calls, Calls{});
}

}  // namespace
}  // namespace jev

namespace jev {
namespace {

// The mark needs two things at once: the state goes from dreaming to healthy, and the window is
// not being watched. The test changes one of them at a time, first the window and then the state
// before healthy.
TEST(LastViewWiring, ADreamThatEndsWhileTheOperatorIsAwayLeavesItsMark) {
    LinkFixture f;
    f.runtime().setState(JevState::dreaming);
    f.runtime().setState(JevState::healthy);  // watched: the window is up and the application active
    EXPECT_FALSE(f.defaults->contains("jevNightEndedAt"));
    // Hiding the window is the only difference from the steps above, so the mark that follows is
    // due to the operator being away.
    f.shell->hideMainWindow();
    f.runtime().setState(JevState::dreaming);
    f.runtime().setState(JevState::healthy);
    EXPECT_TRUE(f.defaults->contains("jevNightEndedAt"));
    // Another change that is not the end of a dream leaves nothing new.
    f.defaults->remove("jevNightEndedAt");
    // The window is still hidden here, and the old mark was removed first, so a new one could only
    // come from this change. Reaching healthy from importing must not set it.
    f.runtime().setState(JevState::importing);
    f.runtime().setState(JevState::healthy);
    EXPECT_FALSE(f.defaults->contains("jevNightEndedAt"));
}

// Values from the page are cleaned before they are stored, and not all in the same way. A message
// that cannot be used leaves the last good value in place, so the order counts: Timeline comes
// first and has to survive the two after it.
TEST(LastViewWiring, PageMessagesRememberTheViewSectionAndSubViews) {
    LinkFixture f;
    f.post(Json{{"action", "lanternView"}, {"view", "Timeline"}});
    f.post(Json{{"action", "lanternView"}, {"view", "settings"}});  // a dialog view: the last real one stays
    f.post(Json{{"action", "lanternView"}, {"view", 7}});           // not text: nothing
    f.post(Json{{"action", "lanternSection"}, {"section", "Recent"}});
    f.post(Json{{"action", "lanternLastViews"}, {"views", "Memories:Chat"}});
    EXPECT_EQ(f.defaults->string("jevLanternLastView"), std::optional<std::string>("timeline"));
    // The section is filtered, not made small: the capital R is dropped, so Recent is kept as
    // ecent. The view and the list of sub-views have their capitals turned into small letters
    // instead.
    EXPECT_EQ(f.defaults->string("jevLanternLastSection"), std::optional<std::string>("ecent"));
    EXPECT_EQ(f.defaults->string("jevLanternLastViews"), std::optional<std::string>("memories:chat"));
    // Every landing reopens the remembered view through the one reading.
    EXPECT_EQ(f.app->shell().lastViewToRestore(*f.defaults), "timeline");
    // Writes the stored value directly, past the message handler, to show that reading checks it
    // too: a value that cannot be reopened gives memories.
    f.defaults->setString("jevLanternLastView", "Where-Jev-Lives");
    EXPECT_EQ(f.app->shell().lastViewToRestore(*f.defaults), "memories");
}

}  // namespace
}  // namespace jev
