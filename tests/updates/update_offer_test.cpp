// The application's own updates: the version rules, the skip decision, the alert for an update that may not be
// skipped, the skip record's life and the driver's answers to the engine, over the fake engine and a recording
// alert host.
#include "updates/update_offer.h"

#include <gtest/gtest.h>

#include "app/log.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/main_loop.h"
#include "support/temp_dir.h"
#include "updates/update_driver.h"
#include "updates/update_policy.h"

namespace jev {
namespace {

namespace up = UpdatePolicy;
using test::TempDir;
using Kind = up::SkipAnswer::Kind;
using Order = up::VersionOrder;

TEST(VersionRules, PartsCompareAndSameness) {
    struct Parts {
        const char* text;
        std::optional<std::vector<std::int64_t>> parts;
    };
    // A pre-release or build suffix is cut off at its sign, so "1.4.2-beta.1" gives 1, 4, 2. A
    // letter, an empty part or a number beyond 64 bits makes the whole version unreadable; no
    // partial list is returned.
    const std::vector<Parts> parts = {
        {"1.2", std::vector<std::int64_t>{1, 2}},
        {" 1.4.2\n", std::vector<std::int64_t>{1, 4, 2}},
        {"1.4.2-beta.1", std::vector<std::int64_t>{1, 4, 2}},
        {"2.0+7", std::vector<std::int64_t>{2, 0}},
        {"-+3.1", std::vector<std::int64_t>{3, 1}},  // leading signs are skipped
        {"9223372036854775807", std::vector<std::int64_t>{INT64_MAX}},
        {"9223372036854775808", std::nullopt},  // does not fit
        {"1.2a", std::nullopt},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"v1.2", std::nullopt},
        {"\xd9\xa1.2", std::nullopt},  // an Arabic-Indic digit is not 0-9
    };
    for (const auto& c : parts) EXPECT_EQ(up::versionParts(c.text), c.parts) << "[" << c.text << "]";

    // `order` is empty when either side cannot be read. `same` is kept apart because it can still
    // be true then, by comparing the text itself.
    struct Compare {
        const char* a;
        const char* b;
        std::optional<Order> order;
        bool same;
    };
    // Missing parts count as zero, so 1.2 equals 1.2.0, and parts compare as numbers, so 1.10 is
    // above 1.9. Suffixes play no part in the order. "1..2" has no order even against itself, yet
    // it is the same version because the texts agree.
    const std::vector<Compare> compares = {
        {"1.2", "1.2.0", Order::same, true},
        {"1.10", "1.9", Order::descending, false},
        {"1.9", "1.10", Order::ascending, false},
        {"1.2.3-beta", "1.2.3", Order::same, true},
        {"1.2-beta", "1.2", Order::same, true},
        {"1.2a", "1.2", std::nullopt, false},
        {"1.2a", "1.2a ", std::nullopt, true},    // trimmed strings agree
        {"1.2a", "1.2a\n", std::nullopt, false},  // a line break is not trimmed there
        {"1..2", "1..2", std::nullopt, true},
        {"", "1.0", std::nullopt, false},
    };
    for (const auto& c : compares) {
        EXPECT_EQ(up::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(up::sameVersion(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

// Builds an offered update with a fixed build number, so the display version is what varies
// between cases. Giving a floor, even a blank one, also marks the item critical; `critical` alone
// marks it without any floor property.
AppcastItem item(std::string display, std::optional<std::string> criticalFloor = std::nullopt, bool critical = false,
                 std::string description = "") {
    AppcastItem i;
    i.displayVersion = std::move(display);
    i.version = "100";
    if (criticalFloor) i.properties[kCriticalUpdateProperty] = *criticalFloor;
    i.isCritical = critical || criticalFloor.has_value();
    // An empty description is left unset, so the item looks like one whose feed entry had no
    // description at all.
    if (!description.empty()) i.itemDescription = std::move(description);
    return i;
}

// Two reasons can take away the skip: the installed version is below a security floor, or an
// earlier skip names a different version from the one offered. The default answer means that the
// update may be skipped.
TEST(SkipDecision, FloorsSkipsAndTheirLimits) {
    struct Case {
        const char* name;
        std::string installed;
        AppcastItem offered;
        std::optional<std::string> skip;
        up::SkipAnswer answer;
    };
    // Skipping 1.5 and being offered 1.5.0 is the same version, so it may be skipped again; 1.6.0
    // after a skip of 1.5.0 may not. A floor of 1.4.0 binds 1.3.0 but not 1.4.0, and is ignored
    // when the offer, 1.3.9, does not reach it. If the installed or offered version cannot be
    // read, the floor applies.
    const std::vector<Case> cases = {
        {"no floor, no skip", "1.4.0", item("1.5.0"), std::nullopt, {}},
        {"no floor, skip of the offered one", "1.4.0", item("1.5.0"), "1.5", {}},
        {"no floor, skip of another", "1.4.0", item("1.6.0"), "1.5.0", {Kind::afterASkip, "1.5.0"}},
        {"floor above installed", "1.3.0", item("1.5.0", "1.4.0"), std::nullopt, {Kind::securityFloor, "1.4.0"}},
        {"floor reached", "1.4.0", item("1.5.0", "1.4.0"), std::nullopt, {}},
        {"floor reached, another skipped", "1.4.0", item("1.5.0", "1.4.0"), "1.4.5", {Kind::afterASkip, "1.4.5"}},
        {"offered below its floor", "1.3.0", item("1.3.9", "1.4.0"), std::nullopt, {}},
        {"floor padded", "1.3.0", item("1.5.0", " 1.4.0\n"), std::nullopt, {Kind::securityFloor, "1.4.0"}},
        {"blank floor", "1.3.0", item("1.5.0", "   "), std::nullopt, {}},
        // A blank version attribute leaves the item critical: the offered version is its own floor.
        {"critical element only", "1.4.9", item("1.5.0", "", true), std::nullopt, {Kind::securityFloor, "1.5.0"}},
        {"critical, installed already there", "1.5.0", item("1.5.0", std::nullopt, true), std::nullopt, {}},
        {"unreadable installed", "dev", item("1.5.0", "1.4.0"), std::nullopt, {Kind::securityFloor, "1.4.0"}},
        {"unreadable offered", "1.3.0", item("next", "1.4.0"), std::nullopt, {Kind::securityFloor, "1.4.0"}},
        {"floor wins over a skip", "1.3.0", item("1.6.0", "1.4.0"), "1.5.0", {Kind::securityFloor, "1.4.0"}},
    };
    for (const auto& c : cases) {
        // The floor is worked out from the item first and passed in, so each row tests the reading
        // of the feed's properties together with the decision.
        EXPECT_EQ(up::skipAnswer(c.installed, c.offered.displayVersion, up::securityFloor(c.offered), c.skip), c.answer)
            << c.name;
    }
}

TEST(SkipDecision, TheOwnAlertShowsTheReasonAndAtMostSixNotes) {
    std::string tenNotes;
    // Ten notes are more than the alert shows, so the text expected below must stop after the
    // sixth.
    for (int i = 1; i <= 10; ++i) tenNotes += "<li>Note " + std::to_string(i) + "</li>";
    const up::UpdateFoundAlert withNotes =
        up::updateFoundAlert(item("1.5.0", "1.4.0", true, "<ul>" + tenNotes + "</ul>"), {Kind::securityFloor, "1.4.0"});
    EXPECT_EQ(withNotes.message, "Jev 1.5.0 is ready to install");
    EXPECT_EQ(withNotes.informative,
              "This update carries a security fix, so it cannot be skipped.\n\n"
              "\u2022 Note 1\n\u2022 Note 2\n\u2022 Note 3\n\u2022 Note 4\n\u2022 Note 5\n\u2022 Note 6");
    // The order of the buttons is part of the contract: their positions, 0 and 1, are what the
    // alert's answer carries back.
    EXPECT_EQ(withNotes.buttons, (std::vector<std::string>{"Install update", "Remind me later"}));

    // The item has no description, so the text ends after the reason, without a blank line or an
    // empty list.
    const up::UpdateFoundAlert bare = up::updateFoundAlert(item("1.6.0"), {Kind::afterASkip, "1.5.0"});
    EXPECT_EQ(bare.informative, "You skipped the last update, so this one installs next.");
}

TEST(SkipRecord, StandsWhileItsVersionIsInstalledAndIsSpentAfter) {
    TempDir dir;
    Defaults defaults(dir.path() / "defaults.json");
    LogCapture log;
    EXPECT_EQ(UpdateSkipRecord::standing(defaults, "1.4.0"), std::nullopt);
    // The skipped version comes first, then the version installed at that moment. Both are stored,
    // because the skip holds only for that installed version.
    UpdateSkipRecord::remember(defaults, "1.5.0", "1.4.0");
    EXPECT_TRUE(log.contains("[update] operator skipped 1.5.0 while on 1.4.0"));
    EXPECT_EQ(UpdateSkipRecord::standing(defaults, "1.4.0"), "1.5.0");
    // Plain equality: 1.4 is the same version by the rules, but not the one the skip was made on.
    EXPECT_EQ(UpdateSkipRecord::standing(defaults, "1.4"), std::nullopt);

    UpdateSkipRecord::forgetIfSpent(defaults, "1.4.0");  // still standing: kept
    EXPECT_TRUE(defaults.contains(UpdateSkipRecord::kSkippedKey));
    // The installed version has moved from 1.4.0 to 1.6.0, so the skip has no more use. Both keys
    // go together, leaving no half of a record behind.
    UpdateSkipRecord::forgetIfSpent(defaults, "1.6.0");
    EXPECT_FALSE(defaults.contains(UpdateSkipRecord::kSkippedKey));
    EXPECT_FALSE(defaults.contains(UpdateSkipRecord::kWhileOnKey));
    EXPECT_EQ(log.count("the skip is spent"), 1u);
    UpdateSkipRecord::forgetIfSpent(defaults, "1.6.0");  // nothing left: nothing logged
    EXPECT_EQ(log.count("the skip is spent"), 1u);
    // A value of another type is no skip.
    defaults.set(UpdateSkipRecord::kSkippedKey, 15);
    // The installed version matches here, so the number stored for the skipped version is the one
    // reason for the empty answer.
    defaults.setString(UpdateSkipRecord::kWhileOnKey, "1.6.0");
    EXPECT_EQ(UpdateSkipRecord::standing(defaults, "1.6.0"), std::nullopt);
}

// ---- The driver ----------------------------------------------------------------------------------------------

class RecordingAlerts final : public Alerts {
public:
    // Keeps the completion instead of calling it, so a test can look at the alert while it is
    // still open and choose the answer later.
    void show(const AlertSpec& spec, std::function<void(const AlertAnswer&)> completion) override {
        shown.push_back(spec);
        pending.push_back(std::move(completion));
    }
    // Answers the oldest open alert. The completion is taken out of the list before it runs, so it
    // may show another alert without disturbing the element in use. There must be an open alert:
    // front() on an empty list is undefined.
    void answer(int button) {
        auto fn = std::move(pending.front());
        pending.erase(pending.begin());
        fn(AlertAnswer{button, ""});
    }
    std::vector<AlertSpec> shown;
    std::vector<std::function<void(const AlertAnswer&)>> pending;
};

// Plays both parts that the driver needs, the application around it and the keeper of the update's
// life, with fields that a test sets before it acts. Calls about the update's life are written
// down in order as short words.
struct DriverRig : UpdateDriverHost, UpdateLifeKeeper {
    TempDir dir;
    Defaults prefs{dir.path() / "defaults.json"};
    FakeUpdater engine;
    RecordingAlerts alertBox;
    bool onboarded = true;
    bool localOnly = false;
    JevState state = JevState::healthy;
    bool firstDream = false;
    std::string name = "Jev";
    std::string installed = "1.4.0";
    int forward = 0;
    bool deferred = false;
    std::vector<std::string> life;
    // Declared last so that the engine, alerts and defaults exist before the driver is built and
    // are destroyed after it.
    UpdateDriver driver{*this, *this};

    Updater& updater() override { return engine; }
    Alerts& alerts() override { return alertBox; }
    Defaults& defaults() override { return prefs; }
    bool onboardingComplete() override { return onboarded; }
    std::string bundledAppVersion() override { return installed; }
    bool localOnlyIsOn() override { return localOnly; }
    std::string productSiteHost() override { return "jev.app"; }
    std::string appToken() override { return "jevlinux0123456789abcdef"; }
    JevState jevState() override { return state; }
    bool firstDreamRunning() override { return firstDream; }
    std::string jevName() override { return name; }
    void comeForward() override { ++forward; }
    void updateFound(const AppcastItem& i) override { life.push_back("found " + i.displayVersion); }
    void updateWillInstall(const AppcastItem& i) override { life.push_back("install " + i.displayVersion); }
    void updateWillRelaunch() override { life.push_back("relaunch"); }
    void updateAborted() override { life.push_back("abort"); }
    // The driver keeps the deferral in its host rather than in itself; this flag stands in for
    // that storage and lets a test read it.
    void noteUpdateCheckDeferred(bool d) override { deferred = d; }
    bool updateCheckDeferred() override { return deferred; }
};

TEST(UpdateDriver, StartsOncePerProcessWithTheTokenAndNoAutomaticDownloads) {
    struct Case {
        const char* name;
        bool onboarded;
        bool force;
        bool creates;
    };
    // Unfinished set-up holds back the engine, and `force` overrides that. The middle row must not
    // even reach startUpdater.
    const std::vector<Case> cases = {
        {"set-up complete", true, false, true},
        {"set-up unfinished", false, false, false},
        {"set-up unfinished, forced", false, true, true},
    };
    for (const auto& c : cases) {
        DriverRig r;
        r.onboarded = c.onboarded;
        r.driver.startUpdateChecks(c.force);
        EXPECT_EQ(r.driver.started(), c.creates) << c.name;
        EXPECT_EQ(r.engine.count("startUpdater"), c.creates ? 1u : 0u) << c.name;
        if (!c.creates) continue;
        // The whole map is compared, so a further header sent with the requests would fail here
        // too.
        EXPECT_EQ(r.engine.httpHeaders(),
                  (std::map<std::string, std::string>{{"X-Jev-App-Token", "jevlinux0123456789abcdef"}}));
        EXPECT_FALSE(r.engine.automaticDownloads());
        EXPECT_EQ(r.engine.installedVersion(), "1.4.0");
    }

    // A failed start: one log line, one alert, and no second start in this process.
    DriverRig r;
    // The fake engine reports this text when it is started, which takes the driver through its
    // failure path.
    r.engine.startError = "the feed address is not https";
    LogCapture log;
    r.driver.startUpdateChecks(false);
    // Even a forced call does not try again after the failure, which keeps the alert count below
    // at one.
    r.driver.startUpdateChecks(true);
    EXPECT_EQ(r.engine.count("startUpdater"), 1u);
    EXPECT_TRUE(log.contains("[update] the updater did not start: the feed address is not https"));
    ASSERT_EQ(r.alertBox.shown.size(), 1u);
    EXPECT_EQ(r.alertBox.shown[0].title, "Jev could not start checking for updates");
    EXPECT_EQ(r.alertBox.shown[0].text, "the feed address is not https");
    EXPECT_EQ(r.alertBox.shown[0].buttons, std::vector<std::string>{"Close"});
    // The menu then only asks the existing engine to check.
    r.driver.checkForUpdatesManual();
    // The manual check goes to the engine that failed to start; it does not start it a second
    // time.
    EXPECT_EQ(r.engine.count("startUpdater"), 1u);
    EXPECT_EQ(r.engine.count("checkForUpdates"), 1u);
}

TEST(UpdateDriver, StartForgetsASpentSkip) {
    DriverRig r;
    // The skip was made on 1.3.0, while the rig reports 1.4.0 as installed. It is therefore
    // already spent when the checks start.
    UpdateSkipRecord::remember(r.prefs, "1.5.0", "1.3.0");
    r.driver.startUpdateChecks(false);
    EXPECT_FALSE(r.prefs.contains(UpdateSkipRecord::kSkippedKey));
}

TEST(UpdateDriver, MayPerformUpdateCheckRefusesLocalOnlyAndDefersBusyBackgroundChecks) {
    struct Case {
        const char* name;
        bool localOnly;
        JevState state;
        bool firstDream;
        UpdateCheckKind kind;
        // Code 1 is a check put off until later, code 2 one refused under Local only, and an empty
        // value means that the check may go ahead.
        std::optional<int> code;
        const char* logEnds;  // "" when no deferral line
    };
    using K = UpdateCheckKind;
    // Busy states hold back background checks but not one the operator asked for. Local only
    // refuses both kinds and comes before the busy test, as the last row shows: it is dreaming,
    // yet gets code 2. A first dream counts as dreaming even while the state says healthy.
    const std::vector<Case> cases = {
        {"healthy, background", false, JevState::healthy, false, K::background, std::nullopt, ""},
        {"importing, background", false, JevState::importing, false, K::background, 1, "is mid-import"},
        {"dreaming, background", false, JevState::dreaming, false, K::background, 1, "is mid-dream"},
        {"first dream, healthy", false, JevState::healthy, true, K::background, 1, "is mid-dream"},
        {"importing, the operator's check", false, JevState::importing, false, K::userInitiated, std::nullopt, ""},
        {"local only, the operator's check", true, JevState::healthy, false, K::userInitiated, 2, ""},
        {"local only, busy background", true, JevState::dreaming, false, K::background, 2, ""},
    };
    for (const auto& c : cases) {
        DriverRig r;
        r.localOnly = c.localOnly;
        r.state = c.state;
        r.firstDream = c.firstDream;
        // Padded on purpose: the messages below must show the trimmed name, "Owl".
        r.name = "  Owl \n";
        LogCapture log;
        const auto refusal = r.driver.mayPerformUpdateCheck(c.kind);
        ASSERT_EQ(refusal.has_value(), c.code.has_value()) << c.name;
        // Code 1 alone leaves a check to be made up later. A refusal under Local only is final, so
        // the flag stays clear.
        EXPECT_EQ(r.deferred, c.code == 1) << c.name;
        if (!refusal) continue;
        EXPECT_EQ(refusal->code, *c.code) << c.name;
        if (*c.code == 2) {
            EXPECT_EQ(refusal->message, "Local only is on, so Jev did not check for updates.") << c.name;
            EXPECT_TRUE(log.contains("[update] check refused: Local only is on")) << c.name;
        } else {
            EXPECT_EQ(refusal->message, "Owl is part way through a cycle; the update check waits for it to finish.");
            EXPECT_TRUE(log.contains(std::string("[update] scheduled check deferred: Owl ") + c.logEnds)) << c.name;
        }
    }
}

TEST(UpdateDriver, TheDeferredCheckRunsOnceWhenTheRuntimeIsHealthyAgain) {
    DriverRig r;
    r.driver.startUpdateChecks(false);
    r.state = JevState::dreaming;
    // The refusal is how the deferral comes about: it sets the flag that the calls below act on.
    ASSERT_TRUE(r.driver.mayPerformUpdateCheck(UpdateCheckKind::background));
    r.localOnly = true;
    r.driver.runDeferredUpdateCheck();  // Local only: it stays deferred
    EXPECT_EQ(r.engine.count("checkForUpdatesInBackground"), 0u);
    EXPECT_TRUE(r.deferred);
    r.localOnly = false;
    r.driver.runDeferredUpdateCheck();
    // The first call clears the flag, so this second one finds nothing to do and the engine is
    // still asked once.
    r.driver.runDeferredUpdateCheck();
    EXPECT_EQ(r.engine.count("checkForUpdatesInBackground"), 1u);
    EXPECT_FALSE(r.deferred);
}

TEST(UpdateDriver, TheMenuCheckUnderLocalOnlyOnlyExplains) {
    DriverRig r;
    r.localOnly = true;
    r.driver.checkForUpdatesManual();
    EXPECT_FALSE(r.driver.started());
    // The explanation comes before anything is created: the engine was not started, set up or
    // asked.
    EXPECT_TRUE(r.engine.calls().empty());
    ASSERT_EQ(r.alertBox.shown.size(), 1u);
    EXPECT_EQ(r.alertBox.shown[0].title, "Local only is on");
    EXPECT_EQ(r.alertBox.shown[0].text,
              "Jev did not check for updates, because that would contact jev.app. Turn Local only off in Settings to check.");
    EXPECT_TRUE(r.alertBox.shown[0].activateFirst);

    // Off: set-up unfinished or not, the menu creates the engine and asks it, with the application in front.
    r.localOnly = false;
    r.onboarded = false;
    // A manual check creates the engine even with set-up unfinished, unlike an ordinary start,
    // which waits for it.
    r.driver.checkForUpdatesManual();
    EXPECT_TRUE(r.driver.started());
    EXPECT_EQ(r.engine.count("checkForUpdates"), 1u);
    EXPECT_EQ(r.forward, 1);
}

TEST(UpdateDriver, AFoundUpdateGoesToTheStandardPromptOrTheOwnAlert) {
    // Allowed: the engine's prompt; its skip is remembered with the installed version.
    {
        DriverRig r;
        r.driver.startUpdateChecks(false);
        // Chosen in advance: the fake engine gives this answer when its standard prompt is shown.
        r.engine.standardChoice = UpdateChoice::skip;
        r.engine.offer(item("1.5.0"), false);
        // The standard prompt's answer arrives through the main loop, so the test has to run the
        // loop until it is there. The application's own alert is answered directly through
        // `alertBox` and needs no such wait.
        ASSERT_TRUE(pumpMainUntil([&] { return r.engine.lastChoice().has_value(); }));
        EXPECT_EQ(*r.engine.lastChoice(), UpdateChoice::skip);
        // The engine's choice alone would not stop a later version from being skipped as well;
        // this record is what the next offer is judged against.
        EXPECT_EQ(UpdateSkipRecord::standing(r.prefs, "1.4.0"), "1.5.0");
        EXPECT_TRUE(r.alertBox.shown.empty());

        // The next version while still on 1.4.0 cannot be skipped: the own alert; Remind me later dismisses and
        // leaves the record as it was.
        LogCapture log;
        r.engine.offer(item("1.6.0", std::nullopt, false, "<ul><li>Faster start</li><li>Fewer prompts</li></ul>"), true);
        ASSERT_EQ(r.alertBox.shown.size(), 1u);
        EXPECT_TRUE(r.engine.called("hideOwnWindows"));
        // The one prompt counted is from the first offer. The second went to the application's own
        // alert and did not open the engine's too.
        EXPECT_EQ(r.engine.count("standardPrompt"), 1u);
        const AlertSpec& a = r.alertBox.shown[0];
        EXPECT_EQ(a.title, "Jev 1.6.0 is ready to install");
        EXPECT_EQ(a.text, "You skipped the last update, so this one installs next.\n\n\u2022 Faster start\n\u2022 Fewer prompts");
        EXPECT_TRUE(a.activateFirst);  // the operator asked
        // Position 1 is "Remind me later", the button that installs nothing.
        EXPECT_EQ(a.safeButton, 1);
        EXPECT_TRUE(log.contains("[update] offering 1.6.0 with no skip: afterASkip(skipped: 1.5.0)"));
        r.alertBox.answer(1);
        EXPECT_EQ(*r.engine.lastChoice(), UpdateChoice::dismiss);
        // Dismissing changes nothing in the record, so while 1.4.0 stays installed the next offer
        // of 1.6.0 will again come without a skip.
        EXPECT_EQ(UpdateSkipRecord::standing(r.prefs, "1.4.0"), "1.5.0");
    }
    // A security floor: Install update installs; nothing is recorded.
    {
        DriverRig r;
        // Below the floor of 1.4.0 that the offered item carries, so this update may not be
        // skipped.
        r.installed = "1.3.0";
        r.driver.startUpdateChecks(false);
        r.engine.offer(item("1.5.0", "1.4.0"), false);
        ASSERT_EQ(r.alertBox.shown.size(), 1u);
        // This offer came from a background check, so the alert does not pull the application to
        // the front.
        EXPECT_FALSE(r.alertBox.shown[0].activateFirst);
        r.alertBox.answer(0);
        EXPECT_EQ(*r.engine.lastChoice(), UpdateChoice::install);
        EXPECT_FALSE(r.prefs.contains(UpdateSkipRecord::kSkippedKey));
    }
    // Information only: always the engine's prompt, floor or not.
    {
        DriverRig r;
        r.installed = "1.3.0";
        r.driver.startUpdateChecks(false);
        AppcastItem info = item("1.5.0", "1.4.0");
        // The same versions as in the block above, where the floor led to the own alert; this flag
        // is the one difference and sends the item to the engine's prompt.
        info.isInformationOnly = true;
        r.engine.offer(info, false);
        ASSERT_TRUE(pumpMainUntil([&] { return r.engine.lastChoice().has_value(); }));
        EXPECT_TRUE(r.alertBox.shown.empty());
        EXPECT_EQ(r.engine.count("standardPrompt"), 1u);
    }
}

TEST(UpdateDriver, TheEnginesDelegateReachesTheUpdatesLife) {
    DriverRig r;
    r.driver.startUpdateChecks(false);
    // The callbacks that the driver handed to the engine at the start. Calling them directly tests
    // the wiring without playing through a whole update.
    const UpdaterDelegate& d = r.engine.delegate();
    d.didFindValidUpdate(item("1.5.0"));
    d.willInstallUpdate(item("1.5.0"));
    d.willRelaunchApplication();
    d.didAbortWithError("the signature does not verify");
    // The two calls that carry an item pass on its version. The error text does not reach the
    // keeper, whose abort call takes no argument.
    EXPECT_EQ(r.life, (std::vector<std::string>{"found 1.5.0", "install 1.5.0", "relaunch", "abort"}));
}

}  // namespace
}  // namespace jev
