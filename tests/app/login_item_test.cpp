// The login-item policy: its decisions against the real autostart entry in a temporary config folder (and the
// approval states, which only the fake can produce), and launch-at-login.log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/files.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"

namespace fs = std::filesystem;
using jev::LoginItemState;
using jev::LoginItemStatus;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

// The trailing space belongs to the prefix, so what loginLines() cuts off leaves the bare message.
constexpr const char* kPrefix = "[launch-at-login] ";

// The messages of the "[launch-at-login]" lines logged while fn runs.
std::vector<std::string> loginLines(const std::function<void()>& fn) {
    // The capture has to exist before fn runs, since the lines are read back from it afterwards.
    jev::LogCapture log;
    fn();
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, so it acts as a starts-with
    // test. Lines from other parts of the app are dropped, which lets the tests compare the whole
    // list exactly and in order.
    for (const auto& line : log.lines())
        if (line.rfind(kPrefix, 0) == 0) out.push_back(line.substr(std::string(kPrefix).size()));
    return out;
}

// Records whether the approval notice was asked for.
class NoticeRuntime final : public jev::RuntimeApi {
public:
    void stopServicesForTerms() override {}
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> completion) override {
        // Answers at once and on the caller's stack with false, so no test waits for a health
        // poll; the progress callback is never called.
        completion(false);
    }
    void notifyLoginItemNeedsApproval() override { ++notices; }
    int notices = 0;
};

// Member order matters: config must be constructed before xdg, whose initializer takes its path.
// With XDG_CONFIG_HOME pointing into that folder, the real autostart code works on a temporary
// entry and not on the one of the user running the tests.
struct LoginFixture : AppFixture {
    jev::test::TempDir config{"jevconfig"};
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    // nullopt stands for no value, so a rig setting inherited from the shell cannot turn the
    // ordinary cases into rig runs.
    ScopedEnv rig{"JEV_DOMO_BIRTH_RIG", std::nullopt};
    // Not owned: the object moves into the app's features in build(), and this pointer is null
    // until then.
    NoticeRuntime* runtime = nullptr;

    fs::path entry() const { return config / "autostart" / "com.jev.domo.desktop"; }
    fs::path versionFile() const { return support() / ".login-item-registered-version"; }
    // Replaces the fake behind platform->loginItem, so fakeItem() must not be used in a test that
    // called this. The id given here has to match the file name in entry().
    void useRealAutostart() { platform->loginItem = jev::makeAutostartLoginItem("com.jev.domo", "/usr/bin/jevdomo"); }
    jev::FakeLoginItem& fakeItem() { return jev::fake<jev::FakeLoginItem>(platform->loginItem); }
    // An application that runs from an install folder of its own (the only kind that starts at login).
    jev::JevDomoApp& build() {
        // The tests place the version file here before the policy runs. The one test that needs
        // the folder to be missing uses AppFixture and make() directly.
        fs::create_directories(support());
        jev::Features features;
        auto r = std::make_unique<NoticeRuntime>();
        // Take the raw pointer before the move; afterwards r is empty.
        runtime = r.get();
        features.runtime = std::move(r);
        auto& app = make(std::move(features));
        // The marker goes into "installed" and the executable path is "installed/bin/jevdomo", so
        // the marker lies one folder above bin. The executable itself is never created; only its
        // path is handed over.
        root.write(fs::path("installed") / jev::kBundleMarker, "");
        const fs::path exe = root / "installed" / "bin" / "jevdomo";
        // Captures exe by value because the app keeps the callback after build() has returned.
        app.desktop().setBundleFactsForTesting([exe] { return jev::BundleFacts{std::nullopt, std::nullopt, exe}; });
        return app;
    }
    // Empty when there is no version file, which the tests read as "no registration was recorded".
    std::optional<std::string> versionWritten() const { return jev::readFile(versionFile()); }
};

// The three states an entry file can be in: absent, present, or present with Hidden=true.
enum class Entry { none, enabled, hidden };

// Plants an entry as another installation would have left it: its Exec path differs from the one
// useRealAutostart() registers. The path written must stay the same as LoginFixture::entry().
void writeEntry(LoginFixture& f, Entry entry) {
    if (entry == Entry::none) return;
    f.config.write("autostart/com.jev.domo.desktop",
                   std::string("[Desktop Entry]\nType=Application\nName=Jev Domo\nExec=/opt/old/jevdomo\n") +
                       (entry == Entry::hidden ? "Hidden=true\n" : ""));
}

// Status alone cannot tell a deleted entry from a hidden one, since both are reported as
// notRegistered; the file check separates them. A separate login item reads the state, and its
// "/x" path does not matter for that. It finds the folder through XDG_CONFIG_HOME, so the fixture
// must still be alive.
Entry entryNow(const LoginFixture& f) {
    if (!fs::exists(f.entry())) return Entry::none;
    return jev::makeAutostartLoginItem("com.jev.domo", "/x")->status().status == LoginItemStatus::enabled
               ? Entry::enabled
               : Entry::hidden;
}

}  // namespace

// These names end up in the "status=" part of the launch line that the tests below compare. The
// number shows only for an unknown status: {unknown, 7} gives "unknown(7)".
TEST(LoginItemPolicy, StatusNames) {
    EXPECT_EQ(jev::DesktopPresence::statusName({LoginItemStatus::enabled, 0}), "enabled");
    EXPECT_EQ(jev::DesktopPresence::statusName({LoginItemStatus::notRegistered, 0}), "notRegistered");
    EXPECT_EQ(jev::DesktopPresence::statusName({LoginItemStatus::requiresApproval, 0}), "requiresApproval");
    EXPECT_EQ(jev::DesktopPresence::statusName({LoginItemStatus::notFound, 0}), "notFound");
    EXPECT_EQ(jev::DesktopPresence::statusName({LoginItemStatus::unknown, 7}), "unknown(7)");
}

TEST(LoginItemPolicy, DecisionsOnTheAutostartEntry) {
    // "V" stands for this build's version in the texts below.
    struct Case {
        const char* what;
        Entry entry;
        std::optional<std::string> versionFile;  // contents of .login-item-registered-version
        // JSON rather than bool, so that a row can store a value that is no Boolean, such as "no".
        std::optional<nlohmann::json> openAtLogin;
        std::vector<std::string> lines;
        Entry entryAfter;
        // When false, the contents go unchecked, except that a row which began without a version
        // file must also end without one. The "trimmed" row needs this: its file "  V \n\n" counts
        // as the same build and is not expected to be rewritten as "V\n".
        bool versionAfter;  // the version file holds "V\n" afterwards
        // nullopt means no Boolean is stored afterwards: either the setting was never written or,
        // in the last row, it still is not a Boolean.
        std::optional<bool> openAfter;
    } cases[] = {
        {"first launch", Entry::none, std::nullopt, std::nullopt,
         {"launch vV: status=notRegistered lastRegistered=never", "registered: status now enabled"}, Entry::enabled,
         true, std::nullopt},
        {"a new build finds the older build's entry", Entry::enabled, std::string("0.0.1\n"), std::nullopt,
         {"launch vV: status=enabled lastRegistered=0.0.1",
          "unregistered stale item before re-register (bundle changed)", "registered: status now enabled"},
         Entry::enabled, true, std::nullopt},
        {"same build, still enabled", Entry::enabled, std::string("V\n"), true,
         {"launch vV: status=enabled lastRegistered=V"}, Entry::enabled, true, true},
        {"the version file is read trimmed", Entry::enabled, std::string("  V \n\n"), std::nullopt,
         {"launch vV: status=enabled lastRegistered=V"}, Entry::enabled, false, std::nullopt},
        {"same build, the operator deleted the entry", Entry::none, std::string("V\n"), std::nullopt,
         {"launch vV: status=notRegistered lastRegistered=V",
          "operator removed or disabled the login item's autostart entry: respecting it"},
         Entry::none, true, false},
        {"same build, the operator switched the entry off", Entry::hidden, std::string("V\n"), true,
         {"launch vV: status=notRegistered lastRegistered=V",
          "operator removed or disabled the login item's autostart entry: respecting it"},
         Entry::hidden, true, false},
        {"a switched-off entry of another build is registered again", Entry::hidden, std::string("0.0.1"),
         std::nullopt, {"launch vV: status=notRegistered lastRegistered=0.0.1", "registered: status now enabled"},
         Entry::enabled, true, std::nullopt},
        {"setting off, entry present", Entry::enabled, std::string("V\n"), false,
         {"launch vV: status=enabled lastRegistered=V", "operator turned open-at-login off: left unregistered"},
         Entry::none, true, false},
        {"setting off, no entry", Entry::none, std::nullopt, false,
         {"launch vV: status=notRegistered lastRegistered=never",
          "operator turned open-at-login off: left unregistered"},
         Entry::none, false, false},
        {"a setting that is no Boolean counts as on", Entry::none, std::nullopt, "no",
         {"launch vV: status=notRegistered lastRegistered=never", "registered: status now enabled"}, Entry::enabled,
         true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each row keeps entries, settings and version files from leaking into
        // the next one.
        LoginFixture f;
        f.useRealAutostart();
        jev::JevDomoApp& app = f.build();
        const std::string v = app.supportFiles().bundledAppVersion();
        auto withV = [&](std::string text) {
            // Replaces a V only at the end of the text or before a space, newline or colon, so
            // other words are left alone. In "launch vV: status=..." the lower-case v stays and
            // the V before the colon becomes the version. The search goes on behind the inserted
            // text, so a V within the version would not be expanded again.
            for (auto at = text.find('V'); at != std::string::npos; at = text.find('V', at + v.size()))
                if (at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\n' || text[at + 1] == ':')
                    text.replace(at, 1, v);
            return text;
        };
        // The starting state is laid down after build() but before the policy call, which is the
        // step that reads it.
        writeEntry(f, c.entry);
        if (c.versionFile) jev::writeFileAtomic(f.versionFile(), withV(*c.versionFile), 0644);
        if (c.openAtLogin) f.defaults->set("jevOpenAtLogin", *c.openAtLogin);
        // Starts as true so that the check at the end of the loop proves the run cleared it;
        // starting from false it would prove nothing.
        app.desktop().setLoginItemNeedsApprovalForTesting(true);

        std::vector<std::string> expected;
        for (const auto& line : c.lines) expected.push_back(withV(line));
        // Compares the complete list, so a surplus, missing or reordered line fails the row.
        EXPECT_EQ(loginLines([&] { app.desktop().registerForLaunchAtLoginIfPossible(); }), expected);
        EXPECT_EQ(entryNow(f), c.entryAfter);
        if (c.versionAfter) {
            EXPECT_EQ(f.versionWritten(), v + "\n");
        }
        if (!c.versionFile && !c.versionAfter) {
            EXPECT_FALSE(fs::exists(f.versionFile()));
        }
        EXPECT_EQ(f.defaults->boolValue("jevOpenAtLogin"), c.openAfter);
        EXPECT_FALSE(app.desktop().loginItemNeedsApproval());
    }
}

// Three launches of one build. The first registers and records the version. The second finds that
// version but no entry, concludes that the operator removed it and stores jevOpenAtLogin as false.
// The third is then decided by the setting, which is why its message differs from the one for a
// removed entry.
TEST(LoginItemPolicy, AfterTheOperatorRemovedItTheNextLaunchLeavesItOff) {
    LoginFixture f;
    f.useRealAutostart();
    jev::JevDomoApp& app = f.build();
    const std::string v = app.supportFiles().bundledAppVersion();
    app.desktop().registerForLaunchAtLoginIfPossible();
    // Without an entry here the removal below would do nothing and the rest of the test would show
    // nothing.
    ASSERT_TRUE(fs::exists(f.entry()));
    fs::remove(f.entry());  // the operator removes it in the desktop's start-up settings
    app.desktop().registerForLaunchAtLoginIfPossible();
    EXPECT_EQ(f.defaults->boolValue("jevOpenAtLogin"), false);
    EXPECT_EQ(loginLines([&] { app.desktop().registerForLaunchAtLoginIfPossible(); }),
              (std::vector<std::string>{"launch v" + v + ": status=notRegistered lastRegistered=" + v,
                                        "operator turned open-at-login off: left unregistered"}));
    EXPECT_FALSE(fs::exists(f.entry()));
}

TEST(LoginItemPolicy, StatesOnlyTheFakeCanHave) {
    struct Case {
        const char* what;
        LoginItemState status;
        // When true, the version file holds this build's version before the run, so the policy
        // sees an item it registered itself.
        bool sameVersion;
        // The status the fake reports once register was called; when empty, the rows expect it to
        // be enabled.
        std::optional<LoginItemState> afterRegister;
        std::optional<std::string> registerError, unregisterError;
        std::vector<std::string> lines;  // after the first ("launch v...") line
        std::vector<std::string> calls;  // of the fake
        bool versionAfter;
        bool approvalAfter;  // loginItemNeedsApproval (true before the run) and the notice
        std::optional<bool> openAfter;
    } cases[] = {
        {"waiting for approval, never registered", {LoginItemStatus::requiresApproval, 0}, false, {}, {}, {}, {}, {},
         false, true, std::nullopt},
        {"waiting for approval after this build registered", {LoginItemStatus::requiresApproval, 0}, true, {}, {},
         {}, {"operator removed or disabled the login item's autostart entry: respecting it"}, {}, true, false,
         false},
        {"not found", {LoginItemStatus::notFound, 0}, false, {}, {}, {}, {"registered: status now enabled"},
         {"register"}, true, false, std::nullopt},
        {"not found although this build registered", {LoginItemStatus::notFound, 0}, true, {}, {}, {},
         {"registered: status now enabled"}, {"register"}, true, false, std::nullopt},
        {"an unknown status", {LoginItemStatus::unknown, 7}, false, {}, {}, {}, {"registered: status now enabled"},
         {"register"}, true, false, std::nullopt},
        {"registered, but the system wants approval", {LoginItemStatus::notRegistered, 0}, false,
         LoginItemState{LoginItemStatus::requiresApproval, 0}, {}, {}, {"registered: status now requiresApproval"},
         {"register"}, false, true, std::nullopt},
        {"registering fails", {LoginItemStatus::notRegistered, 0}, false, {}, std::string("no permission"), {},
         {"register failed: no permission"}, {"register"}, false, true, std::nullopt},
        {"the stale item cannot be unregistered", {LoginItemStatus::enabled, 0}, false, {}, {}, std::string("busy"),
         {"unregister failed (continuing): busy", "registered: status now enabled"}, {"unregister", "register"}, true,
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginFixture f;
        jev::JevDomoApp& app = f.build();
        auto& item = f.fakeItem();
        item.setStatus(c.status);
        if (c.afterRegister) item.setStatusAfterRegister(*c.afterRegister);
        item.failRegister(c.registerError);
        item.failUnregister(c.unregisterError);
        const std::string v = app.supportFiles().bundledAppVersion();
        if (c.sameVersion) jev::writeFileAtomic(f.versionFile(), v + "\n", 0644);
        app.desktop().setLoginItemNeedsApprovalForTesting(true);
        auto& notifier = jev::fake<jev::FakeNotifier>(f.platform->notifier);

        auto lines = loginLines([&] { app.desktop().registerForLaunchAtLoginIfPossible(); });
        // Stops before front() and begin() + 1, both of which are undefined on an empty vector.
        ASSERT_FALSE(lines.empty());
        // The first line is worked out from the row's status and sameVersion, so the table lists
        // only what follows it.
        EXPECT_EQ(lines.front(), "launch v" + v + ": status=" + jev::DesktopPresence::statusName(c.status) +
                                     " lastRegistered=" + (c.sameVersion ? v : "never"));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.lines);
        // The order counts too: a stale item is unregistered before it is registered again, and
        // register still follows when unregistering failed.
        EXPECT_EQ(item.calls(), c.calls);
        // Checks only that the file exists. In the sameVersion rows it was there before the run,
        // so there it shows that the file was not deleted.
        EXPECT_EQ(f.versionWritten().has_value(), c.versionAfter);
        EXPECT_EQ(app.desktop().loginItemNeedsApproval(), c.approvalAfter);
        EXPECT_EQ(f.defaults->boolValue("jevOpenAtLogin"), c.openAfter);
        // The approval path asks to show notices and then posts the approval notice.
        const bool approvalPath = c.status.status == LoginItemStatus::requiresApproval ? !c.sameVersion
                                                                                        : c.afterRegister.has_value();
        // Work queued for the main loop has to run before the notifier and the notice counter are
        // read.
        jev::pumpMainPending();
        // Derived separately from approvalAfter because the two differ when registering fails: the
        // flag reads true there, yet no notice is expected. A status of requiresApproval takes
        // this path only if this build had not registered; otherwise it counts as the operator's
        // choice. In the other rows afterRegister is set only where registering ends in
        // requiresApproval.
        EXPECT_EQ(notifier.called("requestAuthorization"), approvalPath);
        EXPECT_EQ(f.runtime->notices, approvalPath ? 1 : 0);
    }
}

// An enabled item with no version file would otherwise be unregistered and registered again, as
// the stale-item row above shows. The empty call list therefore proves that the rig setting stops
// the policy before it touches the item.
TEST(LoginItemPolicy, TheRigLeavesTheRealRegistrationAlone) {
    LoginFixture f;
    // Overrides the fixture's empty value and must be set before the policy runs. Declared after
    // f, it is destroyed first, so the two settings of the same variable unwind in reverse order.
    ScopedEnv rig("JEV_DOMO_BIRTH_RIG", std::string("1"));
    jev::JevDomoApp& app = f.build();
    f.fakeItem().setStatus(LoginItemStatus::enabled);
    app.desktop().setLoginItemNeedsApprovalForTesting(true);
    EXPECT_EQ(loginLines([&] { app.desktop().registerForLaunchAtLoginIfPossible(); }),
              (std::vector<std::string>{"birth rig: left the real launch-at-login registration untouched"}));
    EXPECT_TRUE(f.fakeItem().calls().empty());
    EXPECT_FALSE(app.desktop().loginItemNeedsApproval());
    // The file line carries a time stamp in place of the "[launch-at-login]" prefix, which appears
    // only in the app log.
    EXPECT_EQ(jev::readFile(f.support() / "launch-at-login.log"),
              jev::iso8601(f.scheduler.now()) + " birth rig: left the real launch-at-login registration untouched\n");
}

TEST(LoginItemLog, AppendsTimedLinesAndMakesAnOwnedSupportFolder) {
    AppFixture f;  // no support folder yet
    jev::JevDomoApp& app = f.make();
    const std::string first = jev::iso8601(f.scheduler.now());
    app.desktop().loginItemLog("first");
    EXPECT_TRUE(fs::exists(f.support() / ".jev-domo-owned"));  // the folder it made is claimed as ours
    // Moves the fake clock far enough for the stamps to differ; the ASSERT_NE below guards this,
    // since equal stamps could not show that each line gets its own time.
    f.scheduler.advance(61);
    const std::string second = jev::iso8601(f.scheduler.now());
    ASSERT_NE(first, second);
    jev::LogCapture log;
    app.desktop().loginItemLog("second: ünïcode");
    EXPECT_TRUE(log.contains("[launch-at-login] second: ünïcode"));
    // The whole file is compared, which proves that the second call appended and that the
    // non-ASCII text was written unchanged.
    EXPECT_EQ(jev::readFile(f.support() / "launch-at-login.log"),
              first + " first\n" + second + " second: ünïcode\n");
    // Stamps are UTC to the second with a Z.
    EXPECT_EQ(first.size(), std::string("2026-12-16T03:02:39Z").size());
    EXPECT_EQ(first.back(), 'Z');

    // A log that cannot be written (a folder in its place) costs the caller nothing but the file line.
    fs::remove(f.support() / "launch-at-login.log");
    // A directory under the log's name cannot be opened for writing as a file, which forces the
    // failure whatever rights the test runs with.
    fs::create_directories(f.support() / "launch-at-login.log");
    jev::LogCapture again;
    app.desktop().loginItemLog("still logged");
    EXPECT_TRUE(again.contains("[launch-at-login] still logged"));
}

// Only an installed program registers itself: run from a build tree (./run) or from a copied binary, the launch
// leaves the login item as it is, registered or not, and says why.
TEST(LoginItemPolicy, OnlyAnInstalledProgramTouchesTheLoginItem) {
    struct Case {
        const char* name;
        bool appImage;
        const char* folder;  // below the test folder; "" for the AppImage
        bool marked, buildTree;
        const char* logged;  // empty: registered
    } cases[] = {
        {"install folder", false, "installed", true, false, ""},
        {"AppImage", true, "", false, false, ""},
        {"build tree", false, "build", false, true, "running from a build tree"},
        {"copied binary", false, "copied", false, false, "does not carry the bundle marker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        f.useRealAutostart();
        // build() already sets the facts of an installed program; the setBundleFactsForTesting()
        // call below replaces them before the policy runs.
        auto& app = f.build();
        jev::BundleFacts facts;
        if (c.appImage) {
            f.root.write("Jev.AppImage", "ELF");
            f.root.write("mount/usr/bin/jevdomo", "");
            // The image file, its mount folder and the executable inside the mount. Neither a
            // marker nor a CMakeCache.txt is written for this case, so being an AppImage is enough
            // to register.
            facts = {(f.root / "Jev.AppImage").string(), (f.root / "mount").string(), f.root / "mount/usr/bin/jevdomo"};
        } else {
            if (c.marked) f.root.write(fs::path(c.folder) / jev::kBundleMarker, "");
            // As with the marker, the file lies in the folder above bin, where the executable's
            // path leads to it.
            if (c.buildTree) f.root.write(fs::path(c.folder) / "CMakeCache.txt", "");
            facts = {std::nullopt, std::nullopt, f.root / c.folder / "bin" / "jevdomo"};
        }
        app.desktop().setBundleFactsForTesting([facts] { return facts; });
        const auto lines = loginLines([&] { app.desktop().registerForLaunchAtLoginIfPossible(); });
        // One launch line and one outcome are expected; the assertion also protects the lines[1]
        // accesses below.
        ASSERT_EQ(lines.size(), 2u);
        // Tests the first character: an empty string begins with the terminating zero and so
        // selects the registered branch.
        if (*c.logged) {
            EXPECT_NE(lines[1].find(c.logged), std::string::npos) << lines[1];
            EXPECT_NE(lines[1].find("left the login item alone"), std::string::npos) << lines[1];
            // The config folder started out empty, so a missing entry shows that nothing was
            // registered.
            EXPECT_FALSE(fs::exists(f.entry()));
        } else {
            EXPECT_EQ(lines[1], "registered: status now enabled");
            EXPECT_TRUE(fs::exists(f.entry()));
        }
    }
}
