// Stop, reset, uninstall and start fresh through stand-in "uninstall.sh" scripts that note their arguments and
// answer a chosen status; uninstall in a temporary account home, deleting only what is ours; the choice of the
// bundle; the removal after exit with real processes; the key revocations reaching the real runtime server.
#include "wiring/app_runtime_host.h"
#include "fake_runtime_host.h"
#include "runtime/stop_reset_uninstall.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/process_sync.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "runtime/quit_path.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/quiet_setup.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;
using jev::test::TempDir;
using namespace std::chrono_literals;

namespace {

// "uninstall.sh" that notes its arguments in `note`, prints `output` and ends with `status`.
std::string script(const fs::path& note, int status, const std::string& output = "") {
    // The note is written before the exit, so a script that fails still leaves its arguments
    // behind. "$*" joins them with spaces: --purge --yes gives "args:--purge --yes". Path and
    // output stand in single quotes in the shell text, so neither may hold a single quote itself.
    return "#!/bin/bash\necho \"args:$*\" > '" + note.string() + "'\nprintf '%s\\n' '" + output + "'\nexit " +
           std::to_string(status) + "\n";
}

// The wizard's side as these operations use it: which welcome page was asked for, with what notice.
class WelcomeRecorder final : public jev::test::QuietSetup {
public:
    std::vector<std::string> welcomes;
    // The marker text keeps this page apart from loadWelcomePage, so a test that expects a notice
    // fails if the plain first page was opened instead.
    void loadJevWelcomePage() override { welcomes.push_back("<first>"); }
    void loadWelcomePage(const std::string& message) override { welcomes.push_back(message); }
};

// The connections' side as uninstall uses it.
class SurfacesRecorder final : public jev::SurfacesApi {
public:
    // recorded, configPresent, serverNames and removalErrors are set by a test to decide the
    // answers; removed, revoked and sweeps note what uninstall asked for, in the order it asked.
    std::vector<std::string> recorded;
    std::set<std::string> configPresent;
    std::map<std::string, std::string> serverNames;
    std::map<std::string, std::string> removalErrors;
    std::vector<std::string> removed;
    std::vector<std::string> revoked;
    std::vector<std::set<std::string>> sweeps;

    // These four only satisfy the interface. They note nothing, so a test cannot tell whether they
    // were called.
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override {}
    void rewriteStaleHookEntries() override {}
    void repairLauncherForRuntime() override {}
    std::vector<std::string> recordedSurfaces() override { return recorded; }
    std::optional<std::string> recordedServerName(const std::string& s) override {
        auto it = serverNames.find(s);
        return it == serverNames.end() ? std::nullopt : std::optional(it->second);
    }
    // A question that passes a server name is answered with no. A tool listed in configPresent is
    // therefore found only when the caller asks without a name.
    bool surfaceConfigPresent(const std::string& s, const std::optional<std::string>& name) override {
        return !name && configPresent.count(s) > 0;
    }
    // The attempt is noted before the error is looked up, so a tool whose removal fails still
    // appears in removed.
    std::optional<std::string> removeSurfaceConfig(const std::string& s) override {
        removed.push_back(s);
        auto it = removalErrors.find(s);
        return it == removalErrors.end() ? std::nullopt : std::optional(it->second);
    }
    void sweepOwnedGuidanceFiles(const std::set<std::string>& names) override { sweeps.push_back(names); }
    void revokeSurfaceKeyBestEffort(const std::string& s) override { revoked.push_back(s); }
};

// The stop part of the product's runtime.
jev::RuntimeStop& stopOf(jev::JevDomoApp& app) { return dynamic_cast<jev::Runtime&>(app.runtime()).stop(); }

// The application with the real shell and runtime services over the headless platform, a recorded wizard and
// connections, and a staged deploy folder holding the stand-in script. Terminate requests go to the quit path.
struct Rig {
    // The order matters. The features are replaced while the application is made, then the quit
    // path is connected, then the folders are staged; the script goes into the staged deploy
    // folder, and only after that is the application told where the folder is.
    explicit Rig(int status = 0, const std::string& output = "") {
        app = &f.make([this](jev::JevDomoApp& a, jev::Features& x) {
            x.runtime = jev::makeWiredRuntime(a);
            auto s = std::make_unique<WelcomeRecorder>();
            // The raw pointer is taken before ownership moves to the features. It stays good only
            // as long as the application that owns them.
            setup = s.get();
            x.setup = std::move(s);
            auto c = std::make_unique<SurfacesRecorder>();
            surfaces = c.get();
            x.surfaces = std::move(c);
        });
        // A request to quit is answered by the runtime as in the product. The uninstall tests rely
        // on this when they wait for hasQuit.
        f.platform->host->onShouldTerminate(
            [this](jev::QuitReason r) { return app->runtime().applicationShouldTerminate(r); });
        jev::ensureSupportFolder();
        f.stageDeploy("JEV_DOMO_API_PORT=9\n");
        // The stream is a temporary, so it is closed at the end of this statement and the script
        // is complete on disk before any operation can run it.
        std::ofstream(f.deploy() / "uninstall.sh") << script(note(), status, output);
        app->supportFiles().setDeployDir(f.deploy());
    }
    // Outside the support folder, which uninstall deletes.
    fs::path note() const { return f.root / "uninstall-ran"; }
    // Empty until the script has run. Tests use that to show that a refused operation never got as
    // far as the script.
    std::optional<std::string> ranWith() { return jev::readFile(note()); }
    jev::FakeWorkspace& workspace() { return jev::fake<jev::FakeWorkspace>(f.platform->workspace); }
    // Runs the main loop until the condition holds and answers false when the limit passes first.
    // With a condition that is never true it simply runs the loop for that long, which is how
    // tests give an unwanted action time to show itself.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        return jev::pumpMainUntil(condition, limit);
    }
    // The second pass gives work queued by the first its turn before the test looks.
    void settle() {
        jev::pumpMainPending();
        jev::pumpMainPending();
    }

    // Members are built in this order, so the resources folder is set in the environment before
    // the fixture exists and stays set until after the fixture is gone.
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    AppFixture f;
    // The three pointers own nothing. They start null and are filled in by the constructor, whose
    // body runs after these initialisers.
    jev::JevDomoApp* app = nullptr;
    WelcomeRecorder* setup = nullptr;
    SurfacesRecorder* surfaces = nullptr;
};

// Gives each key that a wipe must remove a value, so one that is passed over gets noticed. The two
// keys after the loop are the counterpart: a wipe has to leave them with the values set here.
void fillDefaults(jev::Defaults& d) {
    for (const auto& key : jev::kWipedDefaultsKeys) d.setString(key, "x");
    d.setString("jevToolHistoryOwed", "kept");
    d.setBool("jevOpenAtLogin", false);
}

}  // namespace

// ---- Stop --------------------------------------------------------------------------------------------------

TEST(StopJev, StopsKeepingDataWritesTheMarkerAndReportsTheScriptsAnswer) {
    // Both answers of the script go through the same steps and give the same title; only the last
    // status and the page body differ.
    struct Case {
        int status;
        const char* finalStatus;
        const char* body;
    } cases[] = {
        {0, "Stopped", "&lt;Ann &amp; Co&gt; has been stopped. Its local data was kept."},
        {1, "Needs attention", "&lt;Ann &amp; Co&gt; could not stop cleanly."},
    };
    for (const auto& c : cases) {
        Rig r(c.status, "stopping... JEV_ADMIN_PASSWORD=hunter2-secret");
        // The outer spaces and the HTML characters are there on purpose: the page has to show the
        // name trimmed and escaped, as "&lt;Ann &amp; Co&gt;".
        r.app->setup().setIdentity({.jevName = " <Ann & Co> "});
        r.app->shell().setBusy(true);  // a stop does not look at busy
        r.settle();
        jev::LogCapture log;
        r.app->runtime().stopJev();
        // The loop has not run since stopJev was called. The flag, the marker and the stop record
        // must therefore be in place when the call returns, not only once the script has answered.
        EXPECT_TRUE(r.app->runtime().status().userInitiatedStop);
        EXPECT_EQ(jev::readFile(r.f.support() / ".operator-stopped"), "stopped by operator\n");
        EXPECT_TRUE(r.app->launch().operatorStopMarkerPresent());
        // The record is read back through the product's own parser, so the test checks what a
        // later launch would understand and not the exact text of the file.
        auto stop = jev::CleanStop::from(Json::parse(*jev::readFile(r.f.support() / "last-stop.json")));
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->how, jev::CleanStopHow::quit);

        ASSERT_TRUE(r.waitFor([&] { return r.app->shell().statusText() == c.finalStatus; })) << c.status;
        EXPECT_TRUE(log.contains("[status] Stopping"));
        EXPECT_EQ(r.ranWith(), "args:\n");  // no purge: the data stays
        // The page is waited for on its own because it may arrive after the status text.
        ASSERT_TRUE(r.waitFor([&] { return r.app->shell().lastPage().has_value(); }));
        // std::get throws if the last page is of another kind, so this line also checks that a
        // message page was shown.
        const auto& page = std::get<jev::MessagePage>(*r.app->shell().lastPage());
        EXPECT_EQ(page.title, "&lt;Ann &amp; Co&gt; Stopped");
        EXPECT_EQ(page.body, c.body);
        EXPECT_TRUE(page.actions.empty());
        EXPECT_NE(page.detail.find("stopping..."), std::string::npos);
        EXPECT_EQ(page.detail.find("hunter2-secret"), std::string::npos);  // captured output never shows a secret
        // The busy state was set by the test and not by the stop, so the stop must not clear it
        // when it ends.
        EXPECT_TRUE(r.app->shell().busy());
    }
}

TEST(StopJev, WithoutADeployFolderNothingHappens) {
    // With a deploy folder the flag and both files are written before stopJev returns. Their
    // absence here shows that the check for the folder comes first.
    Rig r;
    r.app->supportFiles().setDeployDir(std::nullopt);
    r.app->runtime().stopJev();
    r.settle();
    EXPECT_FALSE(r.app->runtime().status().userInitiatedStop);
    EXPECT_FALSE(fs::exists(r.f.support() / ".operator-stopped"));
    EXPECT_FALSE(fs::exists(r.f.support() / "last-stop.json"));
    EXPECT_EQ(r.app->shell().statusText(), "Idle");
}

// ---- Reset -------------------------------------------------------------------------------------------------

TEST(ResetJev, WipesAndForgetsTheInstallAndSaysWhenTheWipeFailed) {
    // The clean-up is the same whether or not the wipe worked: state file, .env, token, name and
    // defaults go in both rounds. Only the notice and the log line differ.
    for (int status : {0, 1}) {
        Rig r(status);
        // The token exists twice, in the state file and in memory through setMcpToken below. Both
        // copies have to go, or the install would still look finished.
        r.f.writeState(R"({"mcp_token":"tok","jev_name":"Nova"})");
        fillDefaults(*r.f.defaults);
        r.app->supportFiles().setMcpToken("tok");
        r.app->setup().setIdentity({.jevName = "Nova"});
        jev::LogCapture log;
        r.app->runtime().resetJev();
        // The welcome page is the sign that the reset has come to its end. The settle after it
        // lets changes of status and busy that are still queued arrive before they are checked.
        ASSERT_TRUE(r.waitFor([&] { return !r.setup->welcomes.empty(); })) << status;
        r.settle();
        // --purge is what sets a reset apart from a stop, which runs the same script without
        // arguments and so keeps the data.
        EXPECT_EQ(r.ranWith(), "args:--purge --yes\n");
        EXPECT_TRUE(log.contains("[status] Resetting"));
        EXPECT_FALSE(fs::exists(r.f.deploy() / ".jev-domo-state.json"));
        EXPECT_FALSE(fs::exists(r.f.deploy() / ".env"));
        EXPECT_FALSE(r.app->supportFiles().mcpToken().has_value());
        // The identity is forgotten before the welcome page is worded, which is why the failure
        // notice below names "Jev" and not "Nova".
        EXPECT_EQ(r.app->setup().session().jevName, "");
        for (const auto& key : jev::kWipedDefaultsKeys) EXPECT_FALSE(r.f.defaults->contains(key)) << key;
        EXPECT_EQ(r.f.defaults->string("jevToolHistoryOwed"), "kept");
        EXPECT_EQ(r.f.defaults->boolValue("jevOpenAtLogin"), false);
        EXPECT_FALSE(r.app->shell().busy());
        EXPECT_EQ(r.app->shell().statusText(), "Not installed");
        if (status == 0) {
            EXPECT_EQ(r.setup->welcomes, std::vector<std::string>{""});
        } else {
            // A failed wipe is not passed over: the log and the welcome page say so.
            EXPECT_EQ(r.setup->welcomes, std::vector<std::string>{jev::StopTexts::purgeFailedNotice("Jev")});
            EXPECT_TRUE(log.contains("[uninstall] reset: the wipe of the runtime's data ended with status 1"));
        }
    }
}

TEST(ResetJev, BusyOrNoDeployFolderDoesNothingAndOnlyTheFirstButtonResets) {
    {
        Rig r;
        // Busy blocks a reset, unlike a stop. Nothing may have started: the status is still the
        // first one and .env is still there.
        r.app->shell().setBusy(true);
        r.settle();
        r.app->runtime().resetJev();
        r.settle();
        EXPECT_EQ(r.app->shell().statusText(), "Idle");
        EXPECT_TRUE(fs::exists(r.f.deploy() / ".env"));
    }
    for (const char* button : {"Cancel", "Uninstall"}) {
        Rig r;
        r.app->setup().setIdentity({.jevName = "<Nova>"});
        // The answer has to be set before confirmReset puts the question. The alert's title
        // carries the name as typed, with its angle brackets, because it is plain text; the stop
        // page escapes them.
        r.f.script.answerAlert(button, {}, "Uninstall <Nova>?");
        r.app->runtime().confirmReset();
        const bool resets = std::string(button) == "Uninstall";
        if (resets) {
            ASSERT_TRUE(r.waitFor([&] { return !r.setup->welcomes.empty(); }));
        } else {
            // Cancelling leaves no event to wait for, so the loop runs for 300 ms to give a reset
            // that should not happen the time to run the script.
            r.waitFor([] { return false; }, 300ms);
        }
        EXPECT_TRUE(r.f.script.recorder.contains(std::string("alert Uninstall <Nova>? -> ") + button));
        EXPECT_EQ(r.ranWith().has_value(), resets) << button;
    }
}

// ---- Start fresh -------------------------------------------------------------------------------------------

TEST(StartFresh, WipesOnlyAnUnfinishedSetUp) {
    for (int status : {0, 1}) {
        Rig r(status);
        // This state names a stage of the set-up but holds no token and no completion mark, which
        // makes it a leftover that may be wiped.
        r.f.writeState(R"({"onboarding_stage":"identity"})");
        fillDefaults(*r.f.defaults);
        // The marker is written beforehand so that the check further down shows start fresh
        // keeping it. Reset is tested for what it forgets, start fresh just as much for what it
        // leaves.
        stopOf(*r.app).writeOperatorStopMarker();
        r.app->runtime().startFreshFromLeftover();
        ASSERT_TRUE(r.waitFor([&] { return !r.setup->welcomes.empty(); }));
        r.settle();
        EXPECT_EQ(r.ranWith(), "args:--purge --yes\n");
        EXPECT_EQ(r.app->shell().statusText(), "Ready to set up");
        EXPECT_FALSE(r.app->shell().busy());
        // Unlike reset, it leaves the state file, .env, the defaults and the stop marker alone.
        EXPECT_TRUE(fs::exists(r.f.deploy() / ".jev-domo-state.json"));
        EXPECT_TRUE(fs::exists(r.f.deploy() / ".env"));
        for (const auto& key : jev::kWipedDefaultsKeys) EXPECT_TRUE(r.f.defaults->contains(key)) << key;
        EXPECT_TRUE(r.app->launch().operatorStopMarkerPresent());
        EXPECT_EQ(r.setup->welcomes.back(), status == 0 ? "" : jev::StopTexts::purgeFailedNotice("Jev"));
    }
}

TEST(StartFresh, NeverWipesAFinishedSetUp) {
    // Each case has one sign of a finished set-up: a token in memory beside an empty state, or a
    // token and the completion flag in the file alone. Either one must be enough to refuse, since
    // the wipe could not be undone.
    struct Case {
        const char* name;
        bool tokenInMemory;
        const char* state;
    } cases[] = {
        {"token held", true, "{}"},
        {"token saved", false, R"({"mcp_token":"tok","onboarding_complete":true})"},
    };
    for (const auto& c : cases) {
        Rig r;
        r.f.writeState(c.state);
        if (c.tokenInMemory) r.app->supportFiles().setMcpToken("tok");
        jev::LogCapture log;
        r.app->runtime().startFreshFromLeftover();
        r.waitFor([] { return false; }, 300ms);
        EXPECT_FALSE(r.ranWith().has_value()) << c.name;
        EXPECT_EQ(r.app->shell().statusText(), "Idle") << c.name;
        EXPECT_TRUE(r.setup->welcomes.empty()) << c.name;
        // The refusal has to be logged. Without this check the test would also pass if the call
        // had done nothing for some other reason.
        EXPECT_TRUE(log.contains("[uninstall] start fresh refused")) << c.name;
    }
}

// ---- Uninstall ---------------------------------------------------------------------------------------------

namespace {

// A temporary account home with our support folder full, things of others around it, and the AppImage this
// program "runs from".
struct UninstallWorld {
    // The member initialisers further down run before this body, so HOME and the XDG folders
    // already point into the temporary account when the folders are made here.
    explicit UninstallWorld(Rig& r) : rig(r) {
        const fs::path s = r.f.support();
        fs::create_directories(s / "store.noindex");
        // The runtime moves to store.noindex/runtime and a link takes its old place, so the deploy
        // path still works but now passes through a link. The link's target is relative and is
        // read from the support folder.
        fs::rename(s / "runtime", s / "store.noindex" / "runtime");
        fs::create_directory_symlink("store.noindex/runtime", s / "runtime");
        // Files are filled with "ours" or "theirs" so that later checks can compare the content: a
        // file of others that was replaced fails as well as one that was deleted.
        for (const char* file : {"native/data/jev.sqlite", "native/run/jev-runtime.pid", "logs/uninstall.log",
                                 "backups/settings.noindex/1/manifest.json", "last-stop.json", "app-preferences.json"}) {
            fs::create_directories((s / file).parent_path());
            std::ofstream(s / file) << "ours";
        }
        // These lie close to what uninstall deletes, in the same .config, .local/share and
        // Applications folders, so a removal that reaches one level too high is noticed.
        for (const char* file : {"Documents/notes.txt", ".local/share/Other App/data.db", ".config/Code/User/mcp.json",
                                 "Applications/Other.AppImage"}) {
            fs::create_directories((account / file).parent_path());
            std::ofstream(account / file) << "theirs";
        }
        std::ofstream(r.f.root / "beside-support.txt") << "theirs";
        // Our folders beside the support folder, made as the windowed program makes them at launch, and filled.
        jev::ensureFoldersBesideSupport(true);
        // Filled only after the call above has made the folders, since that is what puts the
        // ownership marker in them. Uninstall leaves a folder without the marker alone.
        for (const char* file : {".config/Jev Domo/defaults.json", ".config/Jev Domo/window-frames.json",
                                 ".cache/jevdomo/tray/jev-menu.svg", ".cache/jevdomo/WebKitCache/Version 16/salt",
                                 ".local/share/jevdomo/localstorage/http_127.0.0.1_8111.localstorage"}) {
            fs::create_directories((account / file).parent_path());
            std::ofstream(account / file) << "ours";
        }
        fs::create_directories(image.parent_path());
        std::ofstream(image) << "ELF";
        // Defaults, token and status item are what uninstall has to undo outside the files, so
        // each is given something to lose.
        fillDefaults(*r.f.defaults);
        r.app->supportFiles().setMcpToken("tok");
        r.app->shell().ensureStatusItem();
    }
    // The ASSERT leaves only this function when it fails and the test that called it goes on. That
    // is why some tests check hasQuit again themselves.
    void run() {
        rig.app->runtime().uninstallJev();
        ASSERT_TRUE(rig.waitFor([&] { return rig.f.platform->host->hasQuit(); }));
    }
    void expectOthersUntouched() {
        for (const char* file : {"Documents/notes.txt", ".local/share/Other App/data.db",
                                 ".config/Code/User/mcp.json", "Applications/Other.AppImage"})
            EXPECT_EQ(jev::readFile(account / file), "theirs") << file;
        EXPECT_EQ(jev::readFile(rig.f.root / "beside-support.txt"), "theirs");
        EXPECT_EQ(jev::readFile(image), "ELF");  // the fake trash moves nothing
    }
    // Everything in the account home whose name is ours (the image aside, which the fake trash leaves).
    std::vector<std::string> oursLeft() {
        // Names are compared in lower case, so "Jev Domo" and "jevdomo" both count. Folders are
        // listed as well as files: a .cache/jevdomo that was emptied but not removed is still
        // reported.
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(account)) {
            std::string name = entry.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (entry.path() != image && name.find("jev") != std::string::npos)
                left.push_back(entry.path().lexically_relative(account).string());
        }
        return left;
    }

    // The order of these members matters: account is made from rig, and image and the environment
    // values from account.
    Rig& rig;
    fs::path account = rig.f.root / "account";
    fs::path image = account / "Applications" / "Jev.AppImage";
    // These four make the lookups of the account's folders end in the temporary home, so that the
    // deletions under test happen there and not in the account running the tests.
    ScopedEnv home{"HOME", account.string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (account / ".config").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (account / ".cache").string()};
    ScopedEnv data{"XDG_DATA_HOME", (account / ".local" / "share").string()};
    // APPIMAGE alone is not enough to have the image removed. The running program must also lie
    // under APPDIR, which is why that is set to the folder of the test program below.
    ScopedEnv appImage{"APPIMAGE", image.string()};
    // The image's mount point holds this program.
    ScopedEnv appDir{"APPDIR", jev::executablePath().parent_path().string()};
};

}  // namespace

TEST(UninstallJev, DeletesOurSupportFolderTrashesTheImageAndQuits) {
    Rig r;
    UninstallWorld w(r);
    jev::LogCapture log;
    w.run();
    EXPECT_EQ(r.ranWith(), "args:--purge --yes\n");
    EXPECT_TRUE(log.contains("[status] Uninstalling"));
    // symlink_status does not follow a link, so even a dangling link left in the folder's place
    // would fail here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.f.support())));
    w.expectOthersUntouched();
    EXPECT_EQ(w.oursLeft(), std::vector<std::string>{});
    // The whole list is compared: one move to the Trash, of the image, and nothing else handed to
    // the desktop.
    EXPECT_EQ(r.workspace().calls(), std::vector<std::string>{"trash " + w.image.string()});
    EXPECT_TRUE(log.contains("[uninstall] moved " + w.image.string() + " to the Trash"));
    for (const auto& key : jev::kWipedDefaultsKeys) EXPECT_FALSE(r.f.defaults->contains(key)) << key;
    EXPECT_EQ(r.f.defaults->string("jevToolHistoryOwed"), "kept");
    EXPECT_FALSE(r.app->supportFiles().mcpToken().has_value());
    EXPECT_FALSE(r.app->shell().hasStatusItem());
    // Alerts are for an uninstall that left something behind. One that went through quits without
    // asking or telling anything.
    EXPECT_EQ(r.f.script.recorder.count("alert "), 0u);
    EXPECT_TRUE(r.f.script.recorder.contains("app.requestQuit programmatic"));
}

TEST(UninstallJev, AFailedWipeKeepsWhatTheScriptsNeedAndSaysSo) {
    // Status 1 makes the script report a failed wipe. Uninstall still has to carry on to the Trash
    // and the quit, but must leave enough on disk for the script to be run again.
    Rig r(1);
    UninstallWorld w(r);
    jev::LogCapture log;
    w.run();
    const fs::path s = r.f.support();
    // The runtime's scripts (through the link), its pidfiles and data, and our marker stay; the rest of ours goes.
    EXPECT_EQ(r.ranWith(), "args:--purge --yes\n");
    // The path goes through the runtime link, so this holds only if both the link and the folder
    // it points to were kept.
    EXPECT_TRUE(fs::exists(s / "runtime" / "deploy" / "domo" / "uninstall.sh"));
    EXPECT_TRUE(fs::exists(s / "native" / "run" / "jev-runtime.pid"));
    EXPECT_TRUE(fs::exists(s / jev::kSupportOwnershipMarker));
    for (const char* gone : {"logs", "backups", "last-stop.json", "app-preferences.json"})
        EXPECT_FALSE(fs::exists(s / gone)) << gone;
    w.expectOthersUntouched();
    EXPECT_TRUE(log.contains("[uninstall] uninstall: the wipe of the runtime's data ended with status 1"));
    EXPECT_TRUE(r.f.script.recorder.contains("alert Jev could not remove all of its data"));
    EXPECT_EQ(r.workspace().calls(), std::vector<std::string>{"trash " + w.image.string()});
    EXPECT_TRUE(r.f.platform->host->hasQuit());
}

TEST(UninstallJev, ASupportFolderWithoutOurMarkerIsLeftWhole) {
    Rig r;
    UninstallWorld w(r);
    // Taken away after the world was filled, so the folder looks like ours in all but the marker.
    // Names and contents must not be enough to have it deleted.
    fs::remove(r.f.support() / jev::kSupportOwnershipMarker);
    // A settings folder of that name that we did not make stays too; the marked ones go.
    fs::remove(w.account / ".config" / "Jev Domo" / jev::kSupportOwnershipMarker);
    w.run();
    EXPECT_EQ(jev::readFile(w.account / ".config" / "Jev Domo" / "defaults.json"), "ours");
    // Each folder is judged by its own marker: the cache folder still has one and goes, although
    // the settings folder and the support folder stay.
    EXPECT_FALSE(fs::exists(w.account / ".cache" / "jevdomo"));
    EXPECT_TRUE(fs::exists(r.f.support() / "logs" / "uninstall.log"));
    EXPECT_TRUE(fs::exists(r.f.support() / "native" / "data" / "jev.sqlite"));
    EXPECT_TRUE(r.f.script.recorder.contains("alert Jev left its data folder in place"));
    w.expectOthersUntouched();
    EXPECT_TRUE(r.f.platform->host->hasQuit());
}

TEST(UninstallJev, BusyOrNoDeployFolderDoesNothing) {
    Rig r;
    r.app->shell().setBusy(true);
    r.settle();
    r.app->runtime().uninstallJev();
    r.waitFor([] { return false; }, 300ms);
    EXPECT_FALSE(r.ranWith().has_value());
    EXPECT_TRUE(fs::exists(r.f.support()));
    EXPECT_FALSE(r.f.platform->host->hasQuit());
    // Busy is lifted before the deploy folder is taken away, so the second half tests that
    // condition by itself and not the first one again.
    r.app->shell().setBusy(false);
    r.app->supportFiles().setDeployDir(std::nullopt);
    r.settle();
    r.app->runtime().uninstallJev();
    r.waitFor([] { return false; }, 300ms);
    EXPECT_FALSE(r.f.platform->host->hasQuit());
}

TEST(UninstallJev, DisconnectsRecordedAndFoundToolsAndRevokesTheirKeysOnTheRuntime) {
    jev::test::RuntimeServer server;
    Rig r;
    // The deploy folder changes to the server's, so the script is written there too. It still
    // notes its arguments in the rig's file.
    std::ofstream(server.deployDir() / "uninstall.sh") << script(r.note(), 0);
    r.app->supportFiles().setDeployDir(server.deployDir());
    r.app->setup().setIdentity({.jevName = "Nova Star"});
    r.surfaces->recorded = {"claude-code", "codex"};
    // cursor was never recorded and is found only through its configuration. The unknown name also
    // reports one but must not be touched, because only tools the program knows are looked for.
    r.surfaces->configPresent = {"cursor", "not-a-known-tool"};
    r.surfaces->serverNames = {{"cursor", "jev-cursor"}};
    // The removal of codex is made to fail. The failure is to be logged and must not keep the
    // other tools from being disconnected.
    r.surfaces->removalErrors = {{"codex", "Jev left the file unchanged."}};
    jev::LogCapture log;
    // Without APPIMAGE the program's own folder is judged instead. That is a build tree here, so
    // nothing may go to the Trash.
    ScopedEnv noImage{"APPIMAGE", std::nullopt};
    r.app->runtime().uninstallJev();
    ASSERT_TRUE(r.waitFor([&] { return r.f.platform->host->hasQuit(); }));

    // The set leaves the order open, and the count after it rules out a tool removed twice: two
    // recorded and one found make three.
    EXPECT_EQ(std::set<std::string>(r.surfaces->removed.begin(), r.surfaces->removed.end()),
              (std::set<std::string>{"claude-code", "codex", "cursor"}));
    EXPECT_EQ(r.surfaces->removed.size(), 3u);
    EXPECT_TRUE(log.contains("uninstall: removeSurfaceConfig(codex) failed: Jev left the file unchanged."));
    ASSERT_EQ(r.surfaces->sweeps.size(), 1u);
    // The names to sweep come from two places: the server name recorded for cursor, and the name
    // "Nova Star" in lower case with a hyphen for the space.
    EXPECT_EQ(r.surfaces->sweeps[0], (std::set<std::string>{"jev-cursor", "nova-star"}));
    // Running from the build tree: the bundle stays where it is.
    EXPECT_TRUE(r.workspace().calls().empty());
    EXPECT_TRUE(log.contains("leaving"));

    // One revocation per tool, asked before its removal (the surfaces service sends them to the runtime; its own
    // tests follow them there).
    EXPECT_EQ(r.surfaces->revoked, r.surfaces->removed);
}

// ---- The bundle --------------------------------------------------------------------------------------------

TEST(Bundle, OnlyThisProgramsImageOrAMarkedInstallFolderIsOurs) {
    TempDir t;
    const fs::path home = t / "home";
    const fs::path image = t.write("home/Applications/Jev.AppImage", "ELF");
    const fs::path mount = t / "mount";
    const fs::path installed = t / "opt-jev";
    t.write("opt-jev/bin/jevdomo", "");
    // A marker holds a title line and then one path per line, relative to its folder. The program
    // is listed here and nothing else lies in the folder, so the folder may go whole.
    t.write("opt-jev/.jev-domo-bundle", "Jev Domo 0.1.0\nbin/jevdomo\n");
    // Installed beside other programs: only the listed files are ours.
    const fs::path tools = t / "tools";
    // bin/other is not on the marker's list, which makes the folder shared. The expected choice
    // then names bin/jevdomo in onlyFiles.
    t.write("tools/bin/jevdomo", "");
    t.write("tools/bin/other", "");
    t.write("tools/.jev-domo-bundle", "Jev Domo 0.1.0\nbin/jevdomo\n");
    // Written before installs listed their files.
    t.write("old/bin/jevdomo", "");
    t.write("old/.jev-domo-bundle", "Jev Domo 0.1.0\n");
    t.write("unmarked/bin/jevdomo", "");
    // The folder has a marker and a CMakeCache.txt. The cache file must win, or an uninstall run
    // by a developer would take the build folder.
    t.write("build/CMakeCache.txt", "");
    t.write("build/.jev-domo-bundle", "");
    // A marker does not make ~/.local ours. The folder is refused as shared whatever lies in it.
    t.write("home/.local/.jev-domo-bundle", "");
    t.write("x/deploy/domo/dist/app/.jev-domo-bundle", "");
    fs::create_directories(t / "home" / "Applications" / "folder.AppImage");
    // The link leads to the real image and is still refused, so the choice looks at the path
    // itself and not at what it points to.
    fs::create_symlink(image, t / "home" / "link.AppImage");
    // appImage and appDir stand for the two environment variables and exe for the running program.
    // An APPIMAGE that is set but does not fit ends the search: the second case has a marked
    // install folder around exe and still expects nothing. logged is a part of the reason to look
    // for.
    struct Case {
        const char* name;
        std::optional<std::string> appImage, appDir;
        fs::path exe;
        std::optional<fs::path> expected;
        const char* logged;
        std::vector<fs::path> onlyFiles = {};
    } cases[] = {
        {"this image", image.string(), mount.string(), mount / "usr/bin/jevdomo", image, ""},
        {"another image's variable", image.string(), (t / "other").string(), installed / "bin/jevdomo", std::nullopt,
         "is not the image this program runs from"},
        {"image without a mount", image.string(), std::nullopt, mount / "usr/bin/jevdomo", std::nullopt, "not the image"},
        {"image that is a folder", (t / "home/Applications/folder.AppImage").string(), mount.string(),
         mount / "usr/bin/jevdomo", std::nullopt, "is not a file"},
        {"image that is a link", (t / "home/link.AppImage").string(), mount.string(), mount / "usr/bin/jevdomo",
         std::nullopt, "is not a file"},
        {"marked install folder", std::nullopt, std::nullopt, installed / "bin/jevdomo", installed, ""},
        {"install folder shared with another program", std::nullopt, std::nullopt, tools / "bin/jevdomo", tools, "",
         {"bin/jevdomo"}},
        {"marker without a file list", std::nullopt, std::nullopt, t / "old/bin/jevdomo", std::nullopt,
         "lists none of its files"},
        {"unmarked folder", std::nullopt, std::nullopt, t / "unmarked/bin/jevdomo", std::nullopt,
         "does not carry the bundle marker"},
        {"build folder", std::nullopt, std::nullopt, t / "build/bin/jevdomo", std::nullopt, "running from a build tree"},
        {"development payload", std::nullopt, std::nullopt, t / "x/deploy/domo/dist/app/bin/jevdomo", std::nullopt,
         "running from a build tree"},
        {"~/.local", std::nullopt, std::nullopt, home / ".local/bin/jevdomo", std::nullopt, "shared folder"},
        {"/usr", std::nullopt, std::nullopt, "/usr/bin/jevdomo", std::nullopt, "shared folder"},
        {"the home folder", std::nullopt, std::nullopt, home / "bin/jevdomo", std::nullopt, "shared folder"},
    };
    for (const auto& c : cases) {
        // The home folder is passed in, so the cases for ~/.local and for home itself are judged
        // against the temporary one.
        auto choice = jev::removableBundle(jev::BundleFacts{c.appImage, c.appDir, c.exe}, home);
        EXPECT_EQ(choice.bundle, c.expected) << c.name;
        EXPECT_NE(choice.why.find(c.logged), std::string::npos) << c.name << ": " << choice.why;
        EXPECT_EQ(choice.onlyFiles, c.onlyFiles) << c.name;
    }
}

TEST(Bundle, TheMarkersListKeepsOnlyPathsInsideTheFolder) {
    // The title line is skipped. /etc/passwd is absolute, ../other/file and share/../../up climb
    // out, and the blank line, the marker itself and "." name no file to remove, so all of these
    // are dropped. The "./" in share/jevdomo/./a b.html is folded away, and the last path counts
    // without a line end.
    const std::string marker = "Jev Domo 0.1.0\nbin/jevdomo\n/etc/passwd\n../other/file\nshare/../../up\n\n"
                               "share/jevdomo/./a b.html\n.jev-domo-bundle\n.\nshare/icons/x.png";
    EXPECT_EQ(jev::bundleMarkerFiles(marker),
              (std::vector<fs::path>{"bin/jevdomo", "share/jevdomo/a b.html", "share/icons/x.png"}));
    // A title without a list gives nothing to remove, which is why the folder "old" in the test
    // above is refused.
    EXPECT_TRUE(jev::bundleMarkerFiles("Jev Domo 0.1.0").empty());
    EXPECT_TRUE(jev::bundleMarkerFiles("").empty());
}

// `cmake --install --prefix /opt/tools` beside another program: uninstall takes back exactly what the install
// put there and leaves the other program, its folders and its files where they were.
TEST(Bundle, UninstallFromASharedInstallFolderRemovesOnlyWhatTheInstallPutThere) {
    const char* build = std::getenv("JEV_TEST_BUILD_DIR");
    if (!build) GTEST_SKIP() << "the build folder is not known";
    TempDir t;
    const fs::path prefix = t / "tools";
    // The other program shares bin, share/applications and the icon tree with ours, so removal
    // meets folders that hold files of both.
    t.write("tools/bin/other", "#!/bin/sh\n");
    t.write("tools/share/applications/other.desktop", "[Desktop Entry]\n");
    t.write("tools/share/icons/hicolor/48x48/apps/other.png", "PNG");
    // A link in place of one of our folders: removal must not follow it out of the prefix.
    t.write("elsewhere/keep.txt", "kept");
    // A real install from the build folder, so the marker read below is the one the install writes
    // and not one made up for the test.
    const auto installed = jev::runProcessSync("/usr/bin/cmake", {"--install", build, "--prefix", prefix.string()}, 120);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    const std::string marker = jev::test::readText(prefix / ".jev-domo-bundle");
    EXPECT_EQ(marker.rfind("Jev Domo ", 0), 0u) << marker;
    // The line ends on both sides make this match a whole line of the list and not the tail of a
    // longer path.
    EXPECT_NE(marker.find("\nbin/jevdomo\n"), std::string::npos) << marker;
    EXPECT_EQ(marker.find(prefix.string()), std::string::npos) << "paths are relative to the folder";

    const auto choice =
        jev::removableBundle(jev::BundleFacts{std::nullopt, std::nullopt, prefix / "bin/jevdomo"}, t / "home");
    // ASSERT and not EXPECT: the removal below must not run on a folder or a list other than the
    // one meant.
    ASSERT_EQ(choice.bundle, std::optional<fs::path>(prefix)) << choice.why;
    ASSERT_FALSE(choice.onlyFiles.empty());
    // The swap comes after the list was read, so whatever it names below jev-template now leads
    // through the link and out of the prefix.
    fs::remove_all(prefix / "share/jevdomo/jev-template");
    fs::create_directory_symlink(t / "elsewhere", prefix / "share/jevdomo/jev-template");
    jev::removeListedFiles(prefix, choice.onlyFiles);

    // Gone has to mean that not even a link is left, so the entry itself is looked at. The marker
    // belongs to the install and goes with it.
    for (const char* gone : {"bin/jevdomo", "share/applications/com.jev.domo.desktop", ".jev-domo-bundle",
                             "share/icons/hicolor/scalable/apps/com.jev.domo.svg"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / gone))) << gone;
    for (const char* kept : {"bin/other", "share/applications/other.desktop", "share/icons/hicolor/48x48/apps/other.png"})
        EXPECT_TRUE(fs::exists(prefix / kept)) << kept;
    EXPECT_EQ(jev::test::readText(t / "elsewhere/keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(prefix / "share/icons/hicolor/scalable")) << "a folder left empty goes";

    // A folder that holds nothing but this install goes whole, as one move to the Trash.
    const fs::path own = t / "jev-only";
    // The same install into an empty folder. Every file there is on the list, so the choice is the
    // folder itself with onlyFiles empty, where the shared prefix above got a list.
    ASSERT_EQ(jev::runProcessSync("/usr/bin/cmake", {"--install", build, "--prefix", own.string()}, 120).exitCode, 0);
    const auto whole = jev::removableBundle(jev::BundleFacts{std::nullopt, std::nullopt, own / "bin/jevdomo"}, t / "home");
    EXPECT_EQ(whole.bundle, std::optional<fs::path>(own)) << whole.why;
    EXPECT_TRUE(whole.onlyFiles.empty());
}

TEST(Bundle, TrashFailureLeavesARemovalThatWaitsForTheProcessToEnd) {
    TempDir t;
    // A name the shell would act on if it were ever read as code.
    const fs::path bundle = t / "Jev $(touch pwned); `touch pwned2`.AppImage";
    t.write(bundle.filename(), "ELF");
    // The child is a real process that stands for the program still running. If exec fails it
    // leaves through _exit, which keeps the copy of the test program from running on or flushing
    // the parent's output a second time.
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(jev::scheduleBundleRemovalDetached(bundle, child));
    // 900 ms covers two of the shell's looks at 0.4 s each, so a removal that did not wait for the
    // process would have happened by now.
    jev::pumpMainUntil([] { return false; }, 900ms);
    EXPECT_TRUE(fs::exists(bundle));  // the process still runs

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Taken only after waitpid. A killed child keeps its process id until it is collected and
    // could still count as running, which would hold the removal back.
    const auto gone = std::chrono::steady_clock::now();
    // The shell looks every 0.4 s; the margin is for a loaded machine.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return !fs::exists(bundle); }, 10s));
    // The wait above allows 10 s so that a slow removal is reported as slow and not as one that
    // never came; 4 s is the actual bound.
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 4s);
    EXPECT_FALSE(fs::exists(t / "pwned"));
    EXPECT_FALSE(fs::exists(t / "pwned2"));
    // Only the bundle goes; the folder it lay in stays.
    EXPECT_TRUE(fs::exists(t.path()));
}

TEST(Bundle, MoveToTrashFallsBackToTheRemovalAfterExit) {
    Rig r;
    TempDir t;
    const fs::path mount = t / "mount";
    const fs::path image = t.write("Jev.AppImage", "ELF");
    // Makes the fake Trash refuse, which is the one condition that leads to the removal after
    // exit.
    r.workspace().trashError = "Unable to find or create trash directory";
    jev::LogCapture log;
    // The facts are passed in and not read from the environment. The program's path lies under the
    // mount, so the image is accepted as ours and the attempt gets as far as the Trash.
    stopOf(*r.app).moveBundleToTrash(jev::BundleFacts{image.string(), mount.string(), mount / "usr/bin/jevdomo"});
    EXPECT_EQ(r.workspace().calls(), std::vector<std::string>{"trash " + image.string()});
    EXPECT_TRUE(log.contains("could not move " + image.string() + " to the Trash"));
    EXPECT_TRUE(fs::exists(image));  // removed only once this process has gone
}
