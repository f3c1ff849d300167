/*
 * Turns one snapshot of the owners' state into the tray's menu and the drawing of its glyph. build
 * picks one of three row lists: first dream, set-up or resident. The small row helpers fill in the
 * items, and the functions after them work out names, marks, colours and status words. Nothing is
 * kept between calls and no command is run here: a row only carries an action's name, sometimes
 * with an argument, for whoever handles the click. The glyph and the status row's icon draw on the
 * same mark and colour rules, so a change to statusMark or glyphColour shows in both.
 */
#include "shell/status_menu.h"

#include <cmath>
#include <cstdio>

#include "app/platform_words.h"
#include "app/text.h"
#include "pages/design_tokens.h"
#include "reports/health_for_you.h"

namespace jev {

// Each component is expected between 0 and 1. Adding 0.5 before the cast rounds to the nearest
// byte: 0.5 gives 127.5, then 128, written as 80. The buffer holds exactly the hash, six digits
// and the terminator, so a component that needed a third digit would push the end of the text out.
std::string hexColour(const JevColor& c) {
    char buf[8];
    auto byte = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
    return buf;
}

namespace StatusMenu {

namespace {

// Must equal kBreathFrames times kBreathFrameSeconds (16 × 0.2 = 3.2); otherwise the frames no
// longer cover one whole fade and the glyph jumps where the cycle starts again.
constexpr double kBreathPeriod = 3.2;
constexpr double kPi = 3.14159265358979323846;

std::string amber() { return hexColour(JevTokens::amber()); }
std::string red() { return hexColour(JevTokens::red()); }

// No health word at all counts as no match, so a missing menuHealth is neither down nor degraded.
bool healthIs(const StatusMenuState& s, const char* word) { return s.menuHealth && *s.menuHealth == word; }

MenuIcon symbol(const char* name) { return MenuIcon{name, std::nullopt, {}}; }
MenuIcon tinted(const char* name, std::string tint) { return MenuIcon{name, std::nullopt, std::move(tint)}; }

MenuItem row(std::string id, std::string title, std::string action, MenuIcon icon, bool enabled = true) {
    MenuItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.action = std::move(action);
    item.icon = std::move(icon);
    item.enabled = enabled;
    return item;
}

// A text row: it has no action and is disabled, so it can be read but not chosen.
MenuItem line(std::string id, std::string title, MenuIcon icon = {}) {
    return row(std::move(id), std::move(title), {}, std::move(icon), false);
}

// All view rows share one action; the view to open travels in the argument, which is why two rows
// may open the same view under different ids.
MenuItem view(std::string id, std::string title, const char* viewName, const char* icon, bool enabled) {
    MenuItem item = row(std::move(id), std::move(title), "openCompactView", symbol(icon), enabled);
    item.argument = viewName;
    return item;
}

// "May act": the view rows wait while the runtime is stopped, busy with an operator's operation or updating;
// during a start-up step only an update holds them.
bool mayAct(const StatusMenuState& s) {
    if (s.jevState == JevState::stopped) return false;
    if (s.startupStepSet) return !s.updatingInFlight;
    return !s.busy && !s.updatingInFlight;
}

// A breathing or dreaming state gets a still symbol in place of the mark. Dreaming is tested on
// its own because markBreathes is false while capture is paused; a paused import therefore falls
// through and shows the working mark in purple. The question mark is left for the unknown state
// outside an update, which has neither mark nor colour.
MenuIcon statusLineIcon(const StatusMenuState& s) {
    const auto mark = statusMark(s);
    if (markBreathes(s) || mark == StatusMark::dreaming)
        return tinted("point.3.connected.trianglepath.dotted", "secondaryLabel");
    const auto colour = glyphColour(s);
    if (!colour || !mark) return symbol("questionmark.circle");
    return MenuIcon{{}, mark, *colour};
}

void addCaptureRows(std::vector<MenuItem>& rows, const StatusMenuState& s) {
    MenuItem toggle;
    if (s.capturePaused) {
        rows.push_back(line("capturePaused", pausedSince(s.capturePausedSince), symbol("pause.circle")));
        toggle = row("captureToggle", "Resume capture", "toggleCapturePause", symbol("play.circle"));
    } else {
        toggle = row("captureToggle", "Pause capture", "toggleCapturePause", symbol("pause.circle"));
    }
    // markEarly replaces the whole tooltip, so it has to run before the sentence about pausing is
    // put in front; the other way round that sentence would be lost.
    markEarly(toggle, name(s));
    toggle.tooltip = "While paused, " + name(s) + " keeps nothing. Not now, not later.\n\n" + toggle.tooltip;
    rows.push_back(std::move(toggle));
}

// Gives at most one row. Stopped is tested first and wins even during an update; the start-up and
// dream rows give way to an update, so dreaming with an update in flight yields "Show update
// progress". None means the caller leaves out the separator too.
std::optional<MenuItem> progressRow(const StatusMenuState& s) {
    if (s.jevState == JevState::stopped) {
        MenuItem start = row("progress", "Start " + name(s), "startJev", symbol("play.fill"));
        start.accelerator = "<Primary>s";
        return start;
    }
    if (s.startupStepSet && !s.updatingInFlight)
        return row("progress", "Show startup progress", "showStartupProgress", symbol("hourglass"));
    if (s.jevState == JevState::dreaming && !s.updatingInFlight)
        return view("progress", "See dream progress", "timeline", "moon.stars", true);
    if (s.updatingInFlight)
        return row("progress", "Show update progress", "showUpdateProgress", symbol("arrow.triangle.2.circlepath"));
    return std::nullopt;
}

// The count shows on "Advanced" whenever it is above zero, but on the health row only when health
// is down or degraded. With a count of 2 and "degraded", both titles end in " (2)" and both icons
// are amber; with a count of 2 and neither word, only "Advanced (2)" changes and no icon is
// tinted. Down with a count of 0 turns both icons red and adds no number.
MenuItem advancedRow(const StatusMenuState& s, bool may) {
    const bool down = healthIs(s, "down");
    const bool degraded = healthIs(s, "degraded");
    const std::string suffix = s.healthNeedsYou > 0 ? " (" + std::to_string(s.healthNeedsYou) + ")" : "";
    const bool stopped = s.jevState == JevState::stopped;
    // Looser than `may` in one way: a stopped runtime does not block renaming or uninstalling,
    // while a dream or a running operation does.
    const bool mayChangeStack = s.jevState != JevState::dreaming && !s.busy;

    MenuItem health = view("health", name(s) + " health", "health", "waveform.path.ecg", may);
    if (down || degraded) {
        health.title += suffix;
        health.icon = tinted("waveform.path.ecg", down ? red() : amber());
    }
    MenuItem advanced = row("advanced", "Advanced", {}, symbol("gearshape.2"));
    if (s.healthNeedsYou > 0 || down || degraded) advanced.title += suffix;
    if (down || degraded) advanced.icon = tinted("gearshape.2", down ? red() : amber());

    // The health row is moved away here, so its title and icon must be final before this line.
    advanced.submenu.push_back(std::move(health));
    advanced.submenu.push_back(view("backups", "Backups", "backups", "externaldrive.badge.timemachine", may));
    advanced.submenu.push_back(view("help", "Help", "help", "questionmark.circle", may));
    advanced.submenu.push_back(row("feedback", "Send us feedback", "openFeedback", symbol("bubble.left"), !stopped));
    advanced.submenu.push_back(MenuItem::makeSeparator("advancedSeparator"));
    if (s.dockerRuntime)
        advanced.submenu.push_back(
            row("rename", "Rename " + name(s) + "'s stack…", "promptRenameStack", symbol("tag"), mayChangeStack));
    advanced.submenu.push_back(
        row("uninstall", "Uninstall " + name(s) + "...", "confirmUninstall", symbol("trash"), mayChangeStack));
    return advanced;
}

MenuItem quitRow(const StatusMenuState& s) {
    MenuItem quit = row("quit", "Quit " + name(s), "quit", symbol("power"));
    quit.accelerator = "<Primary>q";
    return quit;
}

// The only one of the three lists without a quit row. The work line is left out when its text is
// missing or empty.
std::vector<MenuItem> firstDreamRows(const StatusMenuState& s) {
    std::vector<MenuItem> rows;
    rows.push_back(line("title", name(s) + " is getting to know you"));
    if (s.setupBusyText && !s.setupBusyText->empty()) rows.push_back(line("work", "  " + *s.setupBusyText));
    rows.push_back(MenuItem::makeSeparator("separator1"));
    rows.push_back(row("waking", "Show waking screen", "showWakingScreen", symbol("sparkles")));
    rows.push_back(view("dreamProgress", "See dream progress", "dreaming", "moon.stars", true));
    return rows;
}

std::vector<MenuItem> setupRows(const StatusMenuState& s) {
    std::vector<MenuItem> rows;
    rows.push_back(line("status", "Status: " + s.statusText));
    rows.push_back(MenuItem::makeSeparator("separator1"));
    // Busy changes the title and the icon only: id, action and shortcut stay the same and the row
    // can still be chosen, so the set-up window can be reached while work runs.
    MenuItem setup = s.busy ? row("setup", "Setting up...", "showSetup", symbol("hourglass"))
                            : row("setup", "Continue Setup", "showSetup", symbol("arrow.right.circle"));
    setup.accelerator = "<Primary>o";
    rows.push_back(std::move(setup));
    rows.push_back(MenuItem::makeSeparator("separator2"));
    rows.push_back(quitRow(s));
    return rows;
}

// Rows appear in the order they are pushed, so moving a block moves it in the menu. `may` is
// worked out once and shared by the view rows and the Advanced submenu, which keeps them enabled
// or disabled together.
std::vector<MenuItem> residentRows(const StatusMenuState& s) {
    std::vector<MenuItem> rows;
    const bool may = mayAct(s);
    rows.push_back(line("status", statusLineText(s), statusLineIcon(s)));
    // One of the two lines at most, and neither during an update. A step under way hides an
    // earlier failure, and a failure is no longer shown once the state is healthy.
    if (s.startupStepSet && !s.updatingInFlight)
        rows.push_back(line("startup", s.startupLine, symbol("hourglass")));
    else if (s.startupFailure && s.jevState != JevState::healthy && !s.updatingInFlight)
        rows.push_back(line("startupFailure", *s.startupFailure, tinted("exclamationmark.circle", amber())));
    addCaptureRows(rows, s);
    if (s.onboardingComplete) {
        if (!s.updatingInFlight && s.unfinishedGuidanceTitle) {
            rows.push_back(row("unfinishedGuidance", *s.unfinishedGuidanceTitle, "finishUnfinishedGuidance",
                               symbol("exclamationmark.circle")));
            rows.back().tooltip = s.unfinishedGuidanceTooltip;
        }
        if (s.hasWaitlistRecord && s.freePlaceReady)
            rows.push_back(
                row("freePlace", "Switch to your free place…", "openFreePlaceSettings", symbol("sparkles")));
    } else {
        rows.push_back(row("finishSetup", "Finish setting up " + name(s) + "...", "resumeOnboarding",
                           symbol("arrow.right.circle")));
    }
    // Both variants use the id "work", so only one may be added. The set-up text wins and is plain
    // text; the dreaming text can be clicked to open its screen.
    if (s.setupBusyText)
        rows.push_back(line("work", *s.setupBusyText, symbol("moon.stars")));
    else if (s.dreamingText)
        rows.push_back(row("work", *s.dreamingText, "openDreamingScreen", symbol("moon.stars")));
    if (auto night = nightCycleTitle(s.dreamHealth, name(s)))
        rows.push_back(row("nightCycle", *night, "openDreamingScreen", tinted("moon.zzz", amber())));
    rows.push_back(row("checkUpdates", "Check for updates…", "checkForUpdatesManual",
                       symbol("arrow.triangle.2.circlepath")));
    if (s.loginItemNeedsApproval)
        rows.push_back(row("allowLogin", "Allow start at login…", "openLoginItemSettings", symbol("power")));
    rows.push_back(MenuItem::makeSeparator("separator1"));
    // The separator is pushed together with the row; without that pairing, two separators would
    // stand side by side when there is no progress row.
    if (auto progress = progressRow(s)) {
        rows.push_back(std::move(*progress));
        rows.push_back(MenuItem::makeSeparator("progressSeparator"));
    }

    // With ask-anywhere on, the row runs its own action and shows the shortcut; otherwise it opens
    // the chat view as the other view rows do. The id stays "talk" in both cases.
    MenuItem talk = s.askAnywhereEnabled
                        ? row("talk", "Talk to " + name(s), "talkToJev", symbol("bubble.left.and.text.bubble.right"), may)
                        : view("talk", "Talk to " + name(s), "chat", "bubble.left.and.text.bubble.right", may);
    if (s.askAnywhereEnabled) talk.accelerator = s.askShortcut;
    rows.push_back(std::move(talk));
    rows.push_back(view("memories", "Memories", "memories", "sparkles", may));
    rows.push_back(view("activity", activityMenuTitle(s.activityUnread), "timeline", "clock", may));
    rows.push_back(view("playbooks", "Playbooks", "playbooks", "checklist", may));
    rows.push_back(view("settings", "Settings", "settings", "gearshape", may));

    // The two power rows depend on `running` rather than `may`, so they stay enabled while the
    // runtime is busy or updating. They are always in the model and only marked hidden, so the
    // preference changes no other row's position.
    const bool running = s.jevState != JevState::stopped;
    MenuItem full = row("fullWebUI", "Full web UI", "openFullView", symbol("safari"), running);
    full.hidden = !s.revealPowerRows;
    MenuItem playbooks =
        row("playbooksSwitch", "Playbooks and Studio", "togglePlaybooksEnabled", symbol("square.stack.3d.up"), running);
    playbooks.hidden = !s.revealPowerRows;
    // An unread value compares unequal to true, so the switch shows unchecked until the setting is
    // known.
    playbooks.checked = s.playbooksEnabled == true;
    rows.push_back(std::move(full));
    rows.push_back(std::move(playbooks));

    rows.push_back(MenuItem::makeSeparator("separator2"));
    rows.push_back(advancedRow(s, may));
    rows.push_back(MenuItem::makeSeparator("separator3"));
    rows.push_back(quitRow(s));
    return rows;
}

}  // namespace

std::string name(const StatusMenuState& s) {
    std::string trimmed = trimWhitespaceAndNewlines(s.jevName);
    return trimmed.empty() ? "Jev" : trimmed;
}

// An update overrides every state. In the healthy state the order is down, degraded, then
// unfinished guidance: down with guidance pending gives the stopped mark, not attention. The
// switch has no default, so a compiler can warn when a new JevState is not handled.
std::optional<StatusMark> statusMark(const StatusMenuState& s) {
    if (s.updatingInFlight) return StatusMark::working;
    switch (s.jevState) {
        case JevState::starting:
        case JevState::importing: return StatusMark::working;
        case JevState::dreaming: return StatusMark::dreaming;
        case JevState::stopped: return StatusMark::stopped;
        case JevState::healthy:
            if (healthIs(s, "down")) return StatusMark::stopped;
            if (healthIs(s, "degraded")) return StatusMark::attention;
            return s.unfinishedGuidanceTitle ? StatusMark::attention : StatusMark::fine;
        case JevState::unknown: return std::nullopt;
    }
    return std::nullopt;
}

// Importing shares the working mark with starting, so it has to be tested by state: importing
// breathes, starting stays still. Paused capture or an update stops the breathing in either case.
bool markBreathes(const StatusMenuState& s) {
    if (s.capturePaused || s.updatingInFlight) return false;
    return statusMark(s) == StatusMark::dreaming || s.jevState == JevState::importing;
}

// Follows the engine state alone and ignores updates. Mark and colour are chosen apart: healthy
// with "down" gives the stopped mark in amber, while red appears only on the icons in advancedRow.
std::optional<std::string> statusDotColour(const StatusMenuState& s) {
    switch (s.jevState) {
        case JevState::starting:
        case JevState::stopped: return amber();
        case JevState::importing:
        case JevState::dreaming: return hexColour(JevTokens::purple());
        case JevState::healthy:
            if (healthIs(s, "down") || healthIs(s, "degraded") || s.unfinishedGuidanceTitle) return amber();
            return hexColour(JevTokens::emerald());
        case JevState::unknown: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> glyphColour(const StatusMenuState& s) {
    if (s.updatingInFlight) return hexColour(JevTokens::purple());
    return statusDotColour(s);
}

// A cosine keeps the turn at both ends smooth. At 0 s the result is 0.45, at 0.8 s 0.725, at 1.6 s
// 1.0, and at 3.2 s 0.45 again. A negative time needs no care here because the cosine is the same
// on both sides of zero.
double breathOpacity(double t) {
    const double phase = std::fmod(t, kBreathPeriod);
    return 0.45 + 0.55 * (0.5 - 0.5 * std::cos(2 * kPi * phase / kBreathPeriod));
}

// fmod keeps the sign of its input, so a time before the reference date is shifted up by one
// period: -0.1 becomes 3.1 and gives frame 15. The final remainder keeps the index within 0 to 15
// if rounding lands the phase on the full period.
int breathFrame(double t) {
    double phase = std::fmod(t, kBreathPeriod);
    if (phase < 0) phase += kBreathPeriod;
    return static_cast<int>(phase / kBreathFrameSeconds) % kBreathFrames;
}

double breathFrameOpacity(int frame) { return breathOpacity(frame * kBreathFrameSeconds); }

// With reduced motion `breathing` still reports the state; only the opacity is held at 1.0. A
// state without a colour hands over an empty text.
TrayIconState glyphState(const StatusMenuState& s, bool reduceMotion, int frame) {
    TrayIconState state;
    state.mark = statusMark(s);
    state.colour = glyphColour(s).value_or("");
    state.capturePaused = s.capturePaused;
    state.breathing = markBreathes(s);
    state.opacity = state.breathing && !reduceMotion ? breathFrameOpacity(frame) : 1.0;
    return state;
}

// With "none", a waitlist record decides first and a ready place only changes its wording. A model
// state not tested here gives no line.
std::optional<std::string> modelStateMenuLine(const StatusMenuState& s) {
    if (s.modelState == "none") {
        if (s.hasWaitlistRecord) return s.freePlaceReady ? "A free place is ready" : "On the waitlist for a free place";
        return name(s) + " needs a model";
    }
    if (s.modelState == "failing") return name(s) + " can't reach its model";
    if (s.modelState == "allowance") return "This month's sponsored credit is used";
    return std::nullopt;
}

// A model problem takes over the line only in the healthy state, and then comes before the health
// word and the update versions. In other states the engine's own words are shown.
std::string statusLineText(const StatusMenuState& s) {
    if (s.jevState == JevState::healthy)
        if (auto model = modelStateMenuLine(s)) return *model;
    // Each flag becomes either the version or none, so statusLine learns from one argument both
    // whether the case applies and which version to name.
    auto version = [&s](bool when) { return when ? std::optional<std::string>(s.appVersion) : std::nullopt; };
    return WindowOwner::statusLine(jevStateName(s.jevState), s.menuHealth, name(s), s.statusText,
                                   version(s.updatingInFlight), version(s.waitingToUpdate));
}

std::string activityMenuTitle(std::int64_t unread) {
    if (unread < 1) return "Activity";
    return "Activity (" + std::to_string(unread) + " new)";
}

void markEarly(MenuItem& item, const std::string& name) {
    item.badge = "Early";
    item.tooltip = "New, and it may misbehave. If something looks wrong, tell us with Send us feedback, under "
                   "Advanced in " +
                   name + "'s menu in " + PlatformWords::kTray + ".";
}

std::string pausedSince(const std::optional<std::string>& words) {
    if (!words || words->empty()) return "Capture paused";
    return "Capture paused since " + *words;
}

// Two failures in a row or more than 2.0 days since the last finished cycle bring up the row; one
// failure at 1.5 days does not. A missing count is zero and a missing age never triggers it. Once
// triggered, both known facts are listed: 2 failures at 2.5 days read "3 days since one finished,
// 2 failed in a row".
std::optional<std::string> nightCycleTitle(const std::optional<DreamHealth>& health, const std::string& name) {
    if (!health) return std::nullopt;
    const std::int64_t failures = health->consecutiveFailures.value_or(0);
    const auto age = health->lastCompletedAgeDays;
    if (!(failures >= 2 || (age && *age > 2.0))) return std::nullopt;
    std::vector<std::string> parts;
    // Halves away from zero, as llround does.
    if (age) parts.push_back(std::to_string(std::llround(*age)) + " days since one finished");
    if (failures > 0) parts.push_back(std::to_string(failures) + " failed in a row");
    std::string title = "  " + name + "'s night cycle needs a look";
    for (std::size_t i = 0; i < parts.size(); ++i) title += (i == 0 ? ": " : ", ") + parts[i];
    return title;
}

// The first dream is tested before the token, so its short menu shows whether or not a token
// exists.
MenuModel build(const StatusMenuState& s) {
    MenuModel menu;
    if (s.firstDreamRunning)
        menu.items = firstDreamRows(s);
    else if (!s.hasToken)
        menu.items = setupRows(s);
    else
        menu.items = residentRows(s);
    return menu;
}

}  // namespace StatusMenu

}  // namespace jev
