// The status menu as a pure model of one snapshot: its three modes, every row with its order, command, key,
// enabled state and icon, the status mark, colours and breathing of the glyph, and the menu's status words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/design_tokens.h"
#include "shell/status_menu.h"

using jev::DreamHealth;
using jev::JevState;
using jev::MenuItem;
using jev::MenuModel;
using jev::StatusMark;
using jev::StatusMenuState;
namespace SM = jev::StatusMenu;

namespace {

// Expected colours are derived from the same design tokens as the menu's, so a changed token needs
// no edit here, while a row using the wrong token still fails.
std::string amber() { return jev::hexColour(jev::JevTokens::amber()); }
std::string red() { return jev::hexColour(jev::JevTokens::red()); }
std::string purple() { return jev::hexColour(jev::JevTokens::purple()); }
std::string emerald() { return jev::hexColour(jev::JevTokens::emerald()); }

// One line per row: the title, "-> action(argument)", the key, "off" when disabled, "hidden", the check mark;
// a separator is "---"; submenu rows are indented.
void describe(const std::vector<MenuItem>& rows, const std::string& indent, std::vector<std::string>& out) {
    // Walks the rows depth first, so a submenu's rows follow their parent directly. Hidden rows
    // are listed too, which lets a test pin their place in the order.
    for (const MenuItem& r : rows) {
        if (r.separator) {
            out.push_back(indent + "---");
            continue;
        }
        std::string line = indent + r.title;
        if (!r.action.empty()) line += " -> " + r.action + (r.argument.empty() ? "" : "(" + r.argument + ")");
        if (!r.accelerator.empty()) line += " [" + r.accelerator + "]";
        if (!r.enabled) line += " off";
        if (r.hidden) line += " hidden";
        // The check mark has three cases: no value means the row is not a switch and adds nothing,
        // while false is a switch that is off and reads "unchecked".
        if (r.checked) line += *r.checked ? " checked" : " unchecked";
        out.push_back(line);
        // The recursion ends by itself at a row with an empty submenu.
        describe(r.submenu, indent + "  ", out);
    }
}

std::vector<std::string> describe(const MenuModel& menu) {
    std::vector<std::string> out;
    describe(menu.items, "", out);
    return out;
}

// The smallest state that yields the full menu: a token and finished onboarding. Everything else
// keeps its default, so a test sets just the fields it is about.
StatusMenuState resident(JevState state = JevState::healthy) {
    StatusMenuState s;
    s.hasToken = true;
    s.onboardingComplete = true;
    s.jevState = state;
    return s;
}

// Looks in submenus as well, as find does, so "health" or "uninstall" need no path. A missing row
// throws, which fails the test instead of dereferencing null. The reference points into the given
// menu; with a temporary menu it is good for that one expression.
const MenuItem& row(const MenuModel& menu, const std::string& id) {
    const MenuItem* r = menu.find(id);
    if (!r) throw std::runtime_error("no row " + id);
    return *r;
}

// The index of a row among the top-level rows.
std::size_t indexOf(const MenuModel& menu, const std::string& id) {
    // Unlike row, this does not look into submenus. A missing id gives the number of rows, which
    // is not a valid index, so callers check it before indexing.
    for (std::size_t i = 0; i < menu.items.size(); ++i)
        if (menu.items[i].id == id) return i;
    return menu.items.size();
}

}  // namespace

// The resident menu of a healthy runtime, whole.
TEST(StatusMenuModel, ResidentHealthyHasEveryRowInOrder) {
    StatusMenuState s = resident();
    // A name other than the default shows which titles are built from it.
    s.jevName = "Nova";
    const std::vector<std::string> expected = {
        "Nova is healthy off",
        "Pause capture -> toggleCapturePause",
        "Check for updates… -> checkForUpdatesManual",
        "---",
        "Talk to Nova -> openCompactView(chat)",
        "Memories -> openCompactView(memories)",
        "Activity -> openCompactView(timeline)",
        "Playbooks -> openCompactView(playbooks)",
        "Settings -> openCompactView(settings)",
        "Full web UI -> openFullView hidden",
        "Playbooks and Studio -> togglePlaybooksEnabled hidden unchecked",
        "---",
        "Advanced",
        "  Nova health -> openCompactView(health)",
        "  Backups -> openCompactView(backups)",
        "  Help -> openCompactView(help)",
        "  Send us feedback -> openFeedback",
        "  ---",
        "  Uninstall Nova... -> confirmUninstall",
        "---",
        "Quit Nova -> quit [<Primary>q]",
    };
    // The whole list is compared at once, so an extra, missing or moved row fails as well as a
    // changed title.
    const MenuModel menu = SM::build(s);
    EXPECT_EQ(describe(menu), expected);
    // Information lines are disabled; the status line carries the drawn mark in the dot colour.
    EXPECT_FALSE(row(menu, "status").enabled);
    // The icon holds either a symbol name or a drawn mark. Here the symbol is empty and the mark
    // is set, with the tint beside it.
    EXPECT_EQ(row(menu, "status").icon, (jev::MenuIcon{{}, StatusMark::fine, emerald()}));
    EXPECT_EQ(row(menu, "captureToggle").badge, "Early");
    // rfind with position 0 can match nowhere but at the start, so this is a "starts with" test;
    // the rest of the tooltip is left open.
    EXPECT_EQ(row(menu, "captureToggle").tooltip.rfind("While paused, Nova keeps nothing. Not now, not later.\n\nNew, and", 0), 0u);
    EXPECT_EQ(row(menu, "advanced").icon.symbol, "gearshape.2");
}

TEST(StatusMenuModel, StoppedOffersStartAndHoldsTheViewRows) {
    StatusMenuState s = resident(JevState::stopped);
    MenuModel menu = SM::build(s);
    // "Start" right after the first separator, with its key.
    const std::size_t separator = indexOf(menu, "separator1");
    // Stops the test when the separator is missing: indexOf then returns the row count and the
    // accesses below would run past the end.
    ASSERT_LT(separator + 1, menu.items.size());
    EXPECT_EQ(menu.items[separator + 1].title, "Start Jev");
    EXPECT_EQ(menu.items[separator + 1].action, "startJev");
    EXPECT_EQ(menu.items[separator + 1].accelerator, "<Primary>s");
    EXPECT_EQ(menu.items[separator + 2].id, "progressSeparator");
    // A stopped runtime disables these rows but leaves them in the menu, so their places do not
    // shift. The two power rows are still hidden here and are disabled all the same.
    for (const char* id : {"talk", "memories", "activity", "playbooks", "settings", "health", "backups", "help",
                           "feedback", "fullWebUI", "playbooksSwitch"})
        EXPECT_FALSE(row(menu, id).enabled) << id;
    EXPECT_TRUE(row(menu, "uninstall").enabled);
    EXPECT_EQ(row(menu, "status").title, "Jev is not running");

    // Uninstall stays available on a stopped runtime and is held by busy. The docker flag adds the
    // "rename" row, which busy disables too.
    s.busy = true;
    s.dockerRuntime = true;
    menu = SM::build(s);
    EXPECT_FALSE(row(menu, "uninstall").enabled);
    EXPECT_FALSE(row(menu, "rename").enabled);
    EXPECT_EQ(row(menu, "rename").title, "Rename Jev's stack…");
}

TEST(StatusMenuModel, DreamingWhileBusyShowsDreamProgressAndHoldsTheStack) {
    StatusMenuState s = resident(JevState::dreaming);
    s.busy = true;
    s.dockerRuntime = true;
    const MenuModel menu = SM::build(s);
    EXPECT_EQ(row(menu, "progress").title, "See dream progress");
    // Here the row opens the timeline. The row with the same title in the first-dream menu opens
    // "dreaming" instead, so the argument is what tells them apart.
    EXPECT_EQ(row(menu, "progress").argument, "timeline");
    for (const char* id : {"talk", "memories", "activity", "playbooks", "settings", "health"})
        EXPECT_FALSE(row(menu, id).enabled) << id;
    EXPECT_FALSE(row(menu, "rename").enabled);
    EXPECT_FALSE(row(menu, "uninstall").enabled);
    // A dreaming mark is shown as the connected-dots symbol on the status line.
    EXPECT_EQ(row(menu, "status").icon, (jev::MenuIcon{"point.3.connected.trianglepath.dotted", std::nullopt, "secondaryLabel"}));
}

TEST(StatusMenuModel, AnUpdateDuringStartUpHidesStartUpAndGuidanceRows) {
    // Every input for the start-up line, the failure line and the guidance row is filled in, so
    // their absence below can be due to nothing but the update.
    StatusMenuState s = resident(JevState::starting);
    s.startupStepSet = true;
    s.startupLine = "Starting services · 4s";
    s.startupFailure = "It failed before.";
    s.unfinishedGuidanceTitle = "Finish connecting Codex";
    s.updatingInFlight = true;
    s.appVersion = "2.4.0";
    MenuModel menu = SM::build(s);
    EXPECT_EQ(menu.find("startup"), nullptr);
    EXPECT_EQ(menu.find("startupFailure"), nullptr);
    EXPECT_EQ(menu.find("unfinishedGuidance"), nullptr);
    EXPECT_EQ(row(menu, "progress").title, "Show update progress");
    EXPECT_EQ(row(menu, "status").title, "Jev is updating to 2.4.0");
    for (const char* id : {"talk", "memories", "activity", "playbooks", "settings"}) EXPECT_FALSE(row(menu, id).enabled);

    // Without the update: the start-up line (and no failure line) and the start-up progress row; the views may act.
    s.updatingInFlight = false;
    menu = SM::build(s);
    EXPECT_EQ(row(menu, "startup").title, "Starting services · 4s");
    EXPECT_FALSE(row(menu, "startup").enabled);
    // The failure text is still set, but a running step suppresses it: an old failure is not shown
    // beside a new attempt.
    EXPECT_EQ(menu.find("startupFailure"), nullptr);
    EXPECT_EQ(row(menu, "progress").action, "showStartupProgress");
    EXPECT_EQ(row(menu, "unfinishedGuidance").action, "finishUnfinishedGuidance");
    EXPECT_TRUE(row(menu, "memories").enabled);

    // A failure line shows only while the runtime is not healthy and no step runs.
    s.startupStepSet = false;
    s.jevState = JevState::stopped;
    EXPECT_EQ(row(SM::build(s), "startupFailure").title, "It failed before.");
    EXPECT_EQ(row(SM::build(s), "startupFailure").icon.tint, amber());
    s.jevState = JevState::healthy;
    EXPECT_EQ(SM::build(s).find("startupFailure"), nullptr);
}

// The view rows (and the health, backups and help rows) wait while the runtime is stopped, busy or updating; a
// start-up step does not hold them, even while the runtime reads as busy, but an update during one does.
TEST(StatusMenuModel, TheViewRowsMayActUnlessStoppedBusyOrUpdating) {
    struct Case {
        const char* what;
        JevState state;
        bool startupStep, busy, updating;
        bool may;
    };
    // The cases amount to one rule: the rows act when the runtime is not stopped, no update runs,
    // and it is either not busy or in a start-up step. A step thus outweighs busy, but neither an
    // update nor a stopped runtime.
    const Case cases[] = {
        {"healthy", JevState::healthy, false, false, false, true},
        {"busy", JevState::healthy, false, true, false, false},
        {"updating", JevState::healthy, false, false, true, false},
        {"stopped", JevState::stopped, false, false, false, false},
        {"a start-up step while busy", JevState::starting, true, true, false, true},
        {"a start-up step during an update", JevState::starting, true, true, true, false},
        {"a start-up step of a stopped runtime", JevState::stopped, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusMenuState s = resident(c.state);
        s.startupStepSet = c.startupStep;
        // Filled in for every case, including those without a step, to show that the step flag
        // decides and not the presence of a line.
        s.startupLine = "Starting services · 4s";
        s.busy = c.busy;
        s.updatingInFlight = c.updating;
        const MenuModel menu = SM::build(s);
        // The top-level view rows and the ones inside Advanced share this rule, so they must
        // switch together.
        for (const char* id : {"talk", "memories", "activity", "playbooks", "settings", "health", "backups", "help"})
            EXPECT_EQ(row(menu, id).enabled, c.may) << id;
    }
}

// Both parts of the record are optional, so the cases cover each part alone, both together and
// neither.
TEST(StatusMenuModel, NightCycleRowFollowsTheDreamHealthRecord) {
    struct Case {
        std::optional<std::int64_t> failures;
        std::optional<double> age;
        std::optional<std::string> title;
    };
    // Two failures are enough without an age, and an age of 2.5 days is enough without failures;
    // one failure at 1.5 days is not. The age is rounded for the title: 3.4 and 2.5 both read "3
    // days". A part that is unknown, or a failure count of zero, is left out of the text.
    const Case cases[] = {
        {1, 3.4, "  Jev's night cycle needs a look: 3 days since one finished, 1 failed in a row"},
        {2, std::nullopt, "  Jev's night cycle needs a look: 2 failed in a row"},
        {1, 1.5, std::nullopt},
        {0, 2.5, "  Jev's night cycle needs a look: 3 days since one finished"},
        {3, 1.0, "  Jev's night cycle needs a look: 1 days since one finished, 3 failed in a row"},
        {std::nullopt, 2.0, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.value_or("no row"));
        StatusMenuState s = resident();
        s.dreamHealth = DreamHealth{c.failures, c.age};
        const MenuModel menu = SM::build(s);
        const MenuItem* night = menu.find("nightCycle");
        // Compares presence first, so that a row that should not exist fails as clearly as a
        // missing one; the line after it then avoids reading through null.
        ASSERT_EQ(night != nullptr, c.title.has_value());
        if (!night) continue;
        EXPECT_EQ(night->title, *c.title);
        EXPECT_EQ(night->action, "openDreamingScreen");
        EXPECT_EQ(night->icon, (jev::MenuIcon{"moon.zzz", std::nullopt, amber()}));
    }
    // No record at all behaves like a record without values: no row.
    EXPECT_EQ(SM::build(resident()).find("nightCycle"), nullptr);
}

TEST(StatusMenuModel, HealthMarkingOnTheHealthAndAdvancedRows) {
    struct Case {
        std::optional<std::string> health;
        std::int64_t needsYou;
        std::string healthTitle, healthTint, advancedTitle, advancedTint;
    };
    // The Advanced row shows the count whenever it is above zero, while the health row shows it
    // just when the health word is a bad one. With 3 items and no health word, "Advanced (3)"
    // therefore stands above a plain "Jev health". The tint follows the word and not the count:
    // "down" is red even with nothing to count.
    const Case cases[] = {
        {"degraded", 3, "Jev health (3)", amber(), "Advanced (3)", amber()},
        {std::nullopt, 3, "Jev health", "", "Advanced (3)", ""},
        {"down", 0, "Jev health", red(), "Advanced", red()},
        {"down", 2, "Jev health (2)", red(), "Advanced (2)", red()},
        {"fine", 0, "Jev health", "", "Advanced", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health.value_or("none") + " " + std::to_string(c.needsYou));
        StatusMenuState s = resident();
        s.menuHealth = c.health;
        s.healthNeedsYou = c.needsYou;
        const MenuModel menu = SM::build(s);
        EXPECT_EQ(row(menu, "health").title, c.healthTitle);
        EXPECT_EQ(row(menu, "health").icon.symbol, "waveform.path.ecg");
        EXPECT_EQ(row(menu, "health").icon.tint, c.healthTint);
        EXPECT_EQ(row(menu, "advanced").title, c.advancedTitle);
        EXPECT_EQ(row(menu, "advanced").icon.tint, c.advancedTint);
        // Advanced stays open whatever the health, since it is the way to the health row.
        EXPECT_TRUE(row(menu, "advanced").enabled);
    }
}

TEST(StatusMenuModel, ABlankNameReadsJevEverywhere) {
    // Blank covers more than the empty string: spaces, line breaks and tabs count, and so does the
    // last name, a multi-byte character that an ASCII-only check would let through.
    for (const char* name : {"", "  \n\t", "\xE2\x80\x83"}) {
        // Stopped, unfinished and on docker, so that the start, finish-setup and rename rows all
        // exist. Otherwise row would throw for the ids below.
        StatusMenuState s = resident(JevState::stopped);
        s.jevName = name;
        s.onboardingComplete = false;
        s.dockerRuntime = true;
        const MenuModel menu = SM::build(s);
        for (const char* id : {"status", "finishSetup", "progress", "talk", "health", "rename", "uninstall", "quit"})
            EXPECT_NE(row(menu, id).title.find("Jev"), std::string::npos) << id;
        EXPECT_EQ(row(menu, "quit").title, "Quit Jev");
    }
}

TEST(StatusMenuModel, SetUpModeKeepsContinueEnabledWhileBusy) {
    // Without a token the model falls into set-up mode, so this state starts from the defaults and
    // not from resident().
    StatusMenuState s;
    s.statusText = "Installing";
    s.busy = true;
    // Neither line of the set-up row carries "off": busy changes its title and icon, while its
    // command and key stay, so a closed set-up window can be opened again.
    EXPECT_EQ(describe(SM::build(s)), (std::vector<std::string>{"Status: Installing off", "---",
                                                               "Setting up... -> showSetup [<Primary>o]", "---",
                                                               "Quit Jev -> quit [<Primary>q]"}));
    EXPECT_EQ(row(SM::build(s), "setup").icon.symbol, "hourglass");
    s.busy = false;
    EXPECT_EQ(row(SM::build(s), "setup").title, "Continue Setup");
    EXPECT_EQ(row(SM::build(s), "setup").icon.symbol, "arrow.right.circle");
}

TEST(StatusMenuModel, FirstDreamModeOffersOnlyTheWaysBackToIt) {
    StatusMenuState s = resident();
    // Set on an otherwise complete resident state, to show that the first dream replaces that menu
    // and does not add to it. Even Quit is missing from the expected rows.
    s.firstDreamRunning = true;
    s.jevName = "Nova";
    s.setupBusyText = "Reading 3 of 40 conversations";
    EXPECT_EQ(describe(SM::build(s)),
              (std::vector<std::string>{"Nova is getting to know you off", "  Reading 3 of 40 conversations off", "---",
                                        "Show waking screen -> showWakingScreen",
                                        "See dream progress -> openCompactView(dreaming)"}));
    // Without progress text its indented row is dropped, leaving the status, the separator and the
    // two ways back: 4 rows instead of 5.
    s.setupBusyText = "";
    EXPECT_EQ(SM::build(s).items.size(), 4u);
    // Even without a token, the first dream wins.
    s.hasToken = false;
    EXPECT_EQ(SM::build(s).items.front().title, "Nova is getting to know you");
}

TEST(StatusMenuModel, OnboardingUnfinishedOffersToFinishInsteadOfGuidanceAndFreePlace) {
    StatusMenuState s = resident();
    // The guidance and free-place inputs are present but must give way to the one "finish setting
    // up" row.
    s.onboardingComplete = false;
    s.unfinishedGuidanceTitle = "Finish connecting Codex";
    s.hasWaitlistRecord = true;
    s.freePlaceReady = true;
    MenuModel menu = SM::build(s);
    EXPECT_EQ(row(menu, "finishSetup").title, "Finish setting up Jev...");
    EXPECT_EQ(row(menu, "finishSetup").action, "resumeOnboarding");
    EXPECT_EQ(menu.find("unfinishedGuidance"), nullptr);
    EXPECT_EQ(menu.find("freePlace"), nullptr);
    // The free place appears with no other change, so it was unfinished onboarding that kept it
    // back.
    s.onboardingComplete = true;
    menu = SM::build(s);
    EXPECT_EQ(menu.find("finishSetup"), nullptr);
    EXPECT_EQ(row(menu, "freePlace").title, "Switch to your free place…");
    EXPECT_EQ(row(menu, "freePlace").action, "openFreePlaceSettings");
}

TEST(StatusMenuModel, WorkLineCapturePauseLoginAndTalkRows) {
    StatusMenuState s = resident(JevState::dreaming);
    // The dreaming text alone gives a "work" row that can be clicked and leads to the dreaming
    // screen.
    s.dreamingText = "Jev is dreaming, linking";
    MenuModel menu = SM::build(s);
    EXPECT_EQ(row(menu, "work").action, "openDreamingScreen");
    EXPECT_TRUE(row(menu, "work").enabled);
    // Set-up work takes the row over from the dreaming text, which is still set. The row then only
    // informs: it is disabled and must not keep the dreaming command.
    s.setupBusyText = "Importing your chats";
    menu = SM::build(s);
    EXPECT_EQ(row(menu, "work").title, "Importing your chats");
    EXPECT_FALSE(row(menu, "work").enabled);
    EXPECT_TRUE(row(menu, "work").action.empty());

    s.capturePaused = true;
    s.capturePausedSince = "09:30";
    s.loginItemNeedsApproval = true;
    s.askAnywhereEnabled = true;
    menu = SM::build(s);
    EXPECT_EQ(row(menu, "capturePaused").title, "Capture paused since 09:30");
    EXPECT_FALSE(row(menu, "capturePaused").enabled);
    // Adjacent indexes pin the order: the paused line stands directly above the switch that ends
    // the pause, and the login row directly below the update check.
    EXPECT_EQ(indexOf(menu, "captureToggle"), indexOf(menu, "capturePaused") + 1);
    EXPECT_EQ(row(menu, "captureToggle").title, "Resume capture");
    EXPECT_EQ(row(menu, "allowLogin").title, "Allow start at login…");
    EXPECT_EQ(row(menu, "allowLogin").action, "openLoginItemSettings");
    EXPECT_EQ(indexOf(menu, "allowLogin"), indexOf(menu, "checkUpdates") + 1);
    // With ask-anywhere on, the talk row changes both command and key: talkToJev with a shortcut,
    // in place of opening the chat view without one.
    EXPECT_EQ(row(menu, "talk").action, "talkToJev");
    EXPECT_EQ(row(menu, "talk").accelerator, "<Control><Alt>space");
}

TEST(StatusMenuModel, PowerRowsAreRevealedByThePreferenceAndCarryThePlaybooksValue) {
    struct Case {
        JevState state;
        bool reveal;
        std::optional<bool> playbooks;
        bool hidden, enabled, checked;
    };
    // Hidden and enabled are independent: the first case is hidden yet enabled, the third is
    // revealed yet disabled because the runtime is stopped. An unknown playbooks value is shown as
    // unchecked.
    const Case cases[] = {
        {JevState::healthy, false, std::nullopt, true, true, false},
        {JevState::healthy, true, true, false, true, true},
        {JevState::stopped, true, false, false, false, false},
        {JevState::dreaming, true, std::nullopt, false, true, false},
    };
    for (const Case& c : cases) {
        StatusMenuState s = resident(c.state);
        s.revealPowerRows = c.reveal;
        s.playbooksEnabled = c.playbooks;
        const MenuModel menu = SM::build(s);
        for (const char* id : {"fullWebUI", "playbooksSwitch"}) {
            EXPECT_EQ(row(menu, id).hidden, c.hidden) << id;
            EXPECT_EQ(row(menu, id).enabled, c.enabled) << id;
        }
        // Compared as an optional, so a row that lost its check mark altogether fails even where
        // false is expected.
        EXPECT_EQ(row(menu, "playbooksSwitch").checked, std::optional<bool>(c.checked));
    }
}

TEST(StatusMenuModel, StatusLineIconFollowsMarkAndColour) {
    StatusMenuState s = resident(JevState::unknown);
    EXPECT_EQ(row(SM::build(s), "status").icon.symbol, "questionmark.circle");
    // A breathing mark appears on the status line as the connected-dots symbol, and importing
    // breathes just as dreaming does.
    s.jevState = JevState::importing;
    EXPECT_EQ(row(SM::build(s), "status").icon.symbol, "point.3.connected.trianglepath.dotted");
    s.updatingInFlight = true;  // no breathing during an update: the purple working mark
    EXPECT_EQ(row(SM::build(s), "status").icon, (jev::MenuIcon{{}, StatusMark::working, purple()}));
    // Starts again from a fresh state, because the update flag set above would otherwise still
    // decide the mark.
    s = resident();
    s.menuHealth = "down";
    // The same "down" that tints the health row red is amber here: the status line takes the
    // colour of the glyph.
    EXPECT_EQ(row(SM::build(s), "status").icon, (jev::MenuIcon{{}, StatusMark::stopped, amber()}));
}

// ---- The glyph ------------------------------------------------------------------------------------------------

TEST(StatusGlyph, MarkColourBreathingAndBadgeForEachState) {
    struct Case {
        const char* name;
        StatusMenuState s;
        bool reduceMotion;
        std::optional<StatusMark> mark;
        std::string colour;
        bool breathes;
    };
    // Builds a case in one expression: a resident state, then the change applied to a copy. A
    // generic parameter lets each case pass its own lambda.
    auto with = [](JevState state, auto change) {
        StatusMenuState s = resident(state);
        change(s);
        return s;
    };
    auto same = [](StatusMenuState&) {};
    // Bad health and unfinished guidance alter the mark of a healthy runtime, and an update
    // replaces it. Pausing capture keeps the dreaming mark but stops its breathing. Reduced motion
    // leaves the breathing flag true, since it affects how the glyph is drawn and not what it
    // means.
    const Case cases[] = {
        {"healthy, health down", with(JevState::healthy, [](auto& s) { s.menuHealth = "down"; }), false,
         StatusMark::stopped, amber(), false},
        {"healthy, unfinished guidance", with(JevState::healthy, [](auto& s) { s.unfinishedGuidanceTitle = "x"; }), false,
         StatusMark::attention, amber(), false},
        {"healthy, degraded", with(JevState::healthy, [](auto& s) { s.menuHealth = "degraded"; }), false,
         StatusMark::attention, amber(), false},
        {"healthy", with(JevState::healthy, same), false, StatusMark::fine, emerald(), false},
        {"unknown", with(JevState::unknown, same), false, std::nullopt, "", false},
        {"dreaming", with(JevState::dreaming, same), false, StatusMark::dreaming, purple(), true},
        {"dreaming, reduced motion", with(JevState::dreaming, same), true, StatusMark::dreaming, purple(), true},
        {"dreaming, capture paused", with(JevState::dreaming, [](auto& s) { s.capturePaused = true; }), false,
         StatusMark::dreaming, purple(), false},
        {"update in flight", with(JevState::healthy, [](auto& s) { s.updatingInFlight = true; }), false,
         StatusMark::working, purple(), false},
        {"importing", with(JevState::importing, same), false, StatusMark::working, purple(), true},
        {"starting", with(JevState::starting, same), false, StatusMark::working, amber(), false},
        {"stopped", with(JevState::stopped, same), false, StatusMark::stopped, amber(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mark and breathing are read from their own functions and again from the assembled glyph,
        // so the two routes cannot drift apart.
        EXPECT_EQ(SM::statusMark(c.s), c.mark);
        EXPECT_EQ(SM::markBreathes(c.s), c.breathes);
        const jev::TrayIconState glyph = SM::glyphState(c.s, c.reduceMotion, 0);
        EXPECT_EQ(glyph.mark, c.mark);
        EXPECT_EQ(glyph.colour, c.colour);
        EXPECT_EQ(glyph.breathing, c.breathes);
        EXPECT_EQ(glyph.capturePaused, c.s.capturePaused);
        // Frame 0 is the faintest: a breathing glyph without reduced motion shows it; everything else is whole.
        EXPECT_DOUBLE_EQ(glyph.opacity, c.breathes && !c.reduceMotion ? 0.45 : 1.0);
    }
}

TEST(StatusGlyph, BreathingFadesBetweenFaintAndWholeEvery3Point2Seconds) {
    // The curve runs from 0.45 at the start to 1.0 at half the period, 1.6 s. A quarter in, at 0.8
    // s, it is midway: (0.45 + 1.0) / 2 = 0.725.
    EXPECT_DOUBLE_EQ(SM::breathOpacity(0), 0.45);
    EXPECT_NEAR(SM::breathOpacity(1.6), 1.0, 1e-12);
    EXPECT_NEAR(SM::breathOpacity(0.8), 0.725, 1e-12);
    // A thousand periods later the value must be the same. The tolerance is wider because reducing
    // a large time to its phase costs floating-point precision.
    EXPECT_NEAR(SM::breathOpacity(3.2 * 1000 + 0.8), 0.725, 1e-9);
    // The frames cover one period: the same frame at the same phase of every period.
    EXPECT_EQ(SM::breathFrame(0.0), 0);
    // 3.19 / 0.2 is 15.95, which falls in the last frame, index 15. A result of 16 would be
    // outside the cycle.
    EXPECT_EQ(SM::breathFrame(3.19), SM::kBreathFrames - 1);
    // The phase left after seven periods is 1.61 s, and 1.61 / 0.2 = 8.05 gives frame 8. The extra
    // hundredth keeps the sample off the edge at 1.6 s, where rounding could give frame 7.
    EXPECT_EQ(SM::breathFrame(3.2 * 7 + 1.61), 8);
    EXPECT_NEAR(SM::breathFrameOpacity(8), 1.0, 1e-12);
    // Ties the two constants to the period: if one changes without the other, the frames no longer
    // close the cycle and the fade would jump.
    EXPECT_NEAR(SM::kBreathFrames * SM::kBreathFrameSeconds, 3.2, 1e-12);
}

// ---- Status words ---------------------------------------------------------------------------------------------

TEST(StatusWords, StatusLineTextForEachState) {
    struct Case {
        const char* name;
        JevState state;
        // A plain function pointer is enough because the case lambdas capture nothing; the
        // conversion also fixes the type of their auto parameter.
        void (*change)(StatusMenuState&);
        std::string expected;
    };
    // The cases also set the precedence. For a healthy runtime without a model, a ready free place
    // beats the waitlist, which beats "needs a model". An update outranks a stopped runtime, and a
    // waiting update outranks dreaming, while a model problem is not mentioned for a stopped one.
    const Case cases[] = {
        {"model none, no waitlist", JevState::healthy, [](auto& s) { s.modelState = "none"; }, "Nova needs a model"},
        {"model none, waitlist", JevState::healthy, [](auto& s) { s.modelState = "none"; s.hasWaitlistRecord = true; },
         "On the waitlist for a free place"},
        {"model none, free place", JevState::healthy,
         [](auto& s) { s.modelState = "none"; s.hasWaitlistRecord = true; s.freePlaceReady = true; }, "A free place is ready"},
        {"model failing, blank name", JevState::healthy, [](auto& s) { s.modelState = "failing"; s.jevName = " "; },
         "Jev can't reach its model"},
        {"allowance", JevState::healthy, [](auto& s) { s.modelState = "allowance"; }, "This month's sponsored credit is used"},
        {"model ok, degraded", JevState::healthy, [](auto& s) { s.menuHealth = "degraded"; }, "Nova needs a look"},
        {"down", JevState::healthy, [](auto& s) { s.menuHealth = "down"; }, "Nova needs attention"},
        {"healthy", JevState::healthy, [](auto&) {}, "Nova is healthy"},
        {"model line only when healthy", JevState::stopped, [](auto& s) { s.modelState = "none"; }, "Nova is not running"},
        {"update in flight while stopped", JevState::stopped,
         [](auto& s) { s.updatingInFlight = true; s.appVersion = "2.5.1"; }, "Nova is updating to 2.5.1"},
        {"waiting to update", JevState::dreaming, [](auto& s) { s.waitingToUpdate = true; s.appVersion = "2.5.1"; },
         "Nova updates to 2.5.1 after its dream or import"},
        {"starting", JevState::starting, [](auto&) {}, "Nova is getting going"},
        {"importing", JevState::importing, [](auto&) {}, "Nova is importing data"},
        {"dreaming", JevState::dreaming, [](auto&) {}, "Nova is dreaming"},
        {"unknown falls back to the status text", JevState::unknown, [](auto& s) { s.statusText = "Waking Jev"; },
         "Waking Jev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusMenuState s = resident(c.state);
        // The name is set before the case's change runs, so the blank-name case can overwrite it.
        // In the other order it would read "Nova".
        s.jevName = "Nova";
        c.change(s);
        EXPECT_EQ(SM::statusLineText(s), c.expected);
        // Checks the built menu as well as the function, so the first row cannot end up with words
        // of its own.
        EXPECT_EQ(SM::build(s).items.front().title, c.expected);
    }
}

TEST(StatusWords, ActivityTitleAndPausedWords) {
    EXPECT_EQ(SM::activityMenuTitle(0), "Activity");
    // A negative count is treated like zero, so the title does not show "(-2 new)".
    EXPECT_EQ(SM::activityMenuTitle(-2), "Activity");
    EXPECT_EQ(SM::activityMenuTitle(3), "Activity (3 new)");
    EXPECT_EQ(SM::pausedSince(std::nullopt), "Capture paused");
    // An empty time counts as no time; otherwise the line would end in a bare "since".
    EXPECT_EQ(SM::pausedSince(""), "Capture paused");
    // The time is inserted as given, so its format, with or without a date, is up to the caller.
    EXPECT_EQ(SM::pausedSince("3 December, 14:05"), "Capture paused since 3 December, 14:05");
}
