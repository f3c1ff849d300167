/*
 * Keeps the tray item's title, glyph and menu in step with the state that the host and the shell
 * report. A snapshot gathers that state: painting turns it into title and glyph, rebuilding turns
 * it into a menu. Nothing is drawn until ensure has marked the item as existing, and remove takes
 * that mark away. Replies from the runtime arrive off the main thread and change members only
 * after crossing to it and checking that the item is alive. Chosen rows come back as action names
 * and are sent on to the shell or the host.
 */
#include "shell/status_item.h"

#include <nlohmann/json.hpp>

#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/clipboard.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/tray.h"
#include "shell/shell_hosts.h"

namespace jev {

namespace {

constexpr double kConfigTimeout = 20;
// Seconds from the Unix epoch to 1 January 2001 00:00 UTC, where the breathing's phase is counted from.
constexpr double kReferenceDateOffset = 978307200.0;

// Ids of the rows that stay hidden unless the reveal preference is on.
const char* const kPowerRows[] = {"fullWebUI", "playbooksSwitch"};

// Counts on the scheduler's clock starting at the Unix epoch: a clock at 978307201 seconds gives
// 1.
double secondsSinceReferenceDate(const Scheduler& scheduler) {
    return std::chrono::duration<double>(scheduler.now().time_since_epoch()).count() - kReferenceDateOffset;
}

}  // namespace

// Hands back "enabled" as it stands, whatever its type. Only a missing or null entry, or a reply
// that is no object, means that no choice was recorded.
std::optional<nlohmann::json> personaOfRecord(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("enabled");
    if (it == reply.end() || it->is_null()) return std::nullopt;
    return *it;
}

// Surrounding white space is cut, so "  Jev " gives "Jev", and a name of white space alone counts
// as none.
std::optional<std::string> StatusMenu::nameOfRecord(const nlohmann::json& config) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find("display_name");
    if (it == config.end() || !it->is_string()) return std::nullopt;
    std::string name = trimWhitespaceAndNewlines(it->get<std::string>());
    if (name.empty()) return std::nullopt;
    return name;
}

// Only a JSON boolean counts: 1 or "true" gives none, which keeps "unknown" apart from "off".
std::optional<bool> StatusMenu::playbooksOfRecord(const nlohmann::json& config) {
    if (!config.is_object()) return std::nullopt;
    auto it = config.find("playbooks_enabled");
    if (it == config.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Anything but an integer count reads as 0, including a fraction such as 2.5.
std::int64_t StatusMenu::unreadOfRecord(const nlohmann::json& reply) {
    if (!reply.is_object()) return 0;
    auto it = reply.find("count");
    if (it == reply.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

// The callbacks that use this object go through the life guard, because the tray belongs to the
// platform and can call after the item is gone.
StatusItem::StatusItem(StatusItemHost& host, ShellApi& shell) : host_(host), shell_(shell), tray_(*host.platform().tray) {
    tray_.onMenuWillOpen(life_.guard([this](const MenuOpenInfo&) { menuWillOpen(); }));
    tray_.onMenuDidClose([] {});
    // A tray host that arrives later (a panel restarted, an extension switched on) gets the item then.
    tray_.onHostAvailableChanged(life_.guard([this](bool available) {
        if (available && exists_) tray_.show();
    }));
}

StatusItem::~StatusItem() {
    if (breathTimer_) host_.scheduler().cancel(breathTimer_);
}

// Const, yet not free of effects, since it may set off the load of the capture pause. The unread
// count, the container flag and the playbooks value come from members filled earlier, so no
// request for them is made here.
StatusMenuState StatusItem::snapshot() const {
    StatusMenuState s;
    const SetupSession& setup = host_.setupSession();
    const RuntimeStatus& runtime = host_.runtimeStatus();
    Defaults& defaults = host_.defaults();

    s.jevName = setup.jevName;
    s.firstDreamRunning = setup.firstDreamRunning;
    s.hasToken = host_.hasToken();
    s.onboardingComplete = host_.onboardingComplete();
    s.jevState = runtime.jevState;
    s.statusText = shell_.statusText();
    s.busy = shell_.busy();
    s.dreamingText = runtime.dreamingText;
    s.dreamHealth = runtime.dreamHealth;
    // "ok" until the runtime's connector state was first read.
    s.modelState = host_.modelState().value_or("ok");
    s.startupStepSet = runtime.startupStep.has_value();
    s.startupLine = runtime.startupMenuLine.value_or("");
    s.startupFailure = runtime.startupFailure;
    s.updatingInFlight = host_.updatingInFlight();
    // The version is read from the bundle only when a line shows it.
    if (s.updatingInFlight) s.appVersion = host_.bundledAppVersion();
    s.loginItemNeedsApproval = host_.loginItemNeedsApproval();
    s.menuHealth = host_.menuHealth();
    s.healthNeedsYou = host_.healthNeedsYou();
    s.askAnywhereEnabled = defaults.boolValue("askAnywhereEnabled").value_or(false);
    // Only a stored object counts as a waitlist record; another type gives false.
    if (auto waitlist = defaults.value("jevFreeWaitlist")) s.hasWaitlistRecord = waitlist->is_object();
    s.freePlaceReady = host_.freePlaceReady();
    s.activityUnread = activityUnread_;
    s.dockerRuntime = dockerRuntime_;
    s.playbooksEnabled = playbooksEnabled_;
    s.revealPowerRows = defaults.boolValue(StatusMenu::kRevealPowerRowsKey).value_or(false);
    s.setupBusyText = setup.setupBusyText;
    // Has to come before the two reads below, so that they can see what it loads.
    host_.loadHostCapturePauseIfUnknown();
    s.capturePaused = host_.capturePaused();
    s.capturePausedSince = host_.capturePausedSince();
    // The connected tools an update left unfinished (the surfaces service reads its manifest).
    if (s.onboardingComplete && !s.updatingInFlight) {
        if (auto unfinished = host_.unfinishedGuidanceRow()) {
            s.unfinishedGuidanceTitle = unfinished->title;
            s.unfinishedGuidanceTooltip = unfinished->tooltip;
        }
    }
    return s;
}

// May be called again at any time: the first call does the one-time part, and each call shows,
// paints and rebuilds. The mark is set first because painting's timer check and the rebuild both
// test it.
void StatusItem::ensure() {
    if (!exists_) {
        exists_ = true;
        // Read once per item: the rebuild itself reads no file.
        dockerRuntime_ = host_.domoRuntimeMode() == "docker";
        logLine(std::string("[menu] status item made") + (tray_.hostAvailable() ? "" : "; no tray host shows it yet"));
    }
    tray_.show();
    paint();
    rebuild();
}

// Clearing the mark first turns later ticks, repaints and tray host arrivals into no-ops. The
// timer's id goes back to 0 so that a later ensure can start a new one, and that ensure also reads
// the runtime mode afresh.
void StatusItem::remove() {
    if (!exists_) return;
    exists_ = false;
    if (breathTimer_) host_.scheduler().cancel(breathTimer_);
    breathTimer_ = 0;
    tray_.remove();
}

void StatusItem::rebuild() {
    if (!exists_) return;
    const MenuModel menu = StatusMenu::build(snapshot());
    const MenuModel& shown = tray_.menu();
    // An equal menu is not sent again, so callers may rebuild freely after a change that might not
    // show.
    if (menu == shown) return;
    // The start-up line ticks every second: a menu that differs only in titles is retitled in place, so that an
    // open menu stays open.
    const auto now = menu.flatten();
    const auto before = shown.flatten();
    // Lists of different length can't be matched row by row, so the loop is skipped and the whole
    // menu is replaced.
    bool titlesOnly = now.size() == before.size();
    for (std::size_t i = 0; titlesOnly && i < now.size(); ++i) {
        // Works on copies so that the models stay whole. The title is made equal and the submenus
        // are emptied, because a retitled child would otherwise make its parent differ. What
        // remains must match exactly: "Starting 4 s" against "Starting 5 s" passes, while a
        // changed id forces a full replacement.
        MenuItem a = *now[i], b = *before[i];
        a.title = b.title;
        a.submenu.clear();
        b.submenu.clear();
        titlesOnly = a == b;
    }
    if (titlesOnly) {
        // Sends only the titles that changed: one ticking line among ten rows costs one call.
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i]->title != before[i]->title) tray_.setItemTitle(now[i]->id, now[i]->title);
        return;
    }
    tray_.setMenu(menu);
}

// Renews title and glyph and leaves the menu alone.
void StatusItem::refreshIcon() {
    if (!exists_) return;
    paint();
}

void StatusItem::paint() {
    const StatusMenuState s = snapshot();
    tray_.setTitle(StatusMenu::name(s));
    // The frame is kept so that the next tick can tell whether the glyph has to change.
    frame_ = StatusMenu::breathFrame(secondsSinceReferenceDate(host_.scheduler()));
    tray_.setIcon(StatusMenu::glyphState(s, tray_.reducedMotion(), frame_));
    keepDreamBreathing();
}

// Run at the end of each paint, so a change of state or of the reduced motion setting takes effect
// at the next paint.
void StatusItem::keepDreamBreathing() {
    const bool wanted = exists_ && StatusMenu::markBreathes(snapshot()) && !tray_.reducedMotion();
    if (wanted) {
        // A running timer is left as it is; without this test each paint would add another one,
        // and only the last id would be known for cancelling.
        if (!breathTimer_)
            breathTimer_ = host_.scheduler().every(StatusMenu::kBreathFrameSeconds, life_.guard([this] { breathTick(); }));
        return;
    }
    if (breathTimer_) host_.scheduler().cancel(breathTimer_);
    breathTimer_ = 0;
}

// Only swaps the glyph for the frame due now; ticks never start or stop the breathing.
void StatusItem::breathTick() {
    if (!exists_) return;
    // The frame follows from the clock and not from a count of ticks, so a late or lost tick
    // doesn't shift the rhythm.
    const int frame = StatusMenu::breathFrame(secondsSinceReferenceDate(host_.scheduler()));
    // Returns before the snapshot, which is the costly part of a tick.
    if (frame == frame_) return;
    frame_ = frame;
    tray_.setIcon(StatusMenu::glyphState(snapshot(), tray_.reducedMotion(), frame));
}

// ---- Menu opening, power rows and the playbooks switch --------------------------------------------------------

void StatusItem::menuWillOpen() {
    // Read at each opening, so a changed preference shows without a rebuild.
    const bool reveal = host_.defaults().boolValue(StatusMenu::kRevealPowerRowsKey).value_or(false);
    for (const char* id : kPowerRows)
        if (tray_.menu().find(id)) tray_.setItemHidden(id, !reveal);
    // The reply comes later, so the menu may open with the last known mark and have it corrected
    // while open.
    refreshPlaybooksEnabled();
}

// Guards both the reading and the switching, so neither sends a request before the runtime has a
// key and onboarding is complete.
bool StatusItem::playbooksAllowed() const { return host_.hasToken() && host_.onboardingComplete(); }

// The value is stored even when the menu has no such row, so the next rebuild carries it. With
// onlyWhenChanged false the mark is set again although the value is the same: stored true and
// reported true sends nothing after a refresh, but sets the mark after a switch.
void StatusItem::applyPlaybooksEnabled(std::optional<bool> value, bool onlyWhenChanged) {
    const bool changed = value != playbooksEnabled_;
    playbooksEnabled_ = value;
    if ((changed || !onlyWhenChanged) && tray_.menu().find("playbooksSwitch"))
        tray_.setItemChecked("playbooksSwitch", value == true);
}

void StatusItem::refreshPlaybooksEnabled() {
    if (!playbooksAllowed()) return;
    host_.requestJSON("/jev-config", "GET", nlohmann::json::object(), kConfigTimeout,
                     [this, life = life_.weak()](Result<Json> reply) {
                         if (!reply.ok()) return;
                         Json config = reply.value();
                         host_.onMainWhileAlive([this, life, config] {
                             if (!life.alive()) return;
                             // A differing name is only logged and not adopted here. Both sides
                             // are trimmed, so padding alone is no difference.
                             if (auto name = StatusMenu::nameOfRecord(config);
                                 name && *name != trimWhitespaceAndNewlines(host_.setupSession().jevName))
                                 logLine("[menu] the runtime names the assistant " + *name +
                                         "; renaming waits for the set-up service");
                             applyPlaybooksEnabled(StatusMenu::playbooksOfRecord(config), true);
                         });
                     });
}

// Never optimistic: the check mark moves only to a value that the runtime reports after the change.
void StatusItem::togglePlaybooksEnabled() {
    if (!playbooksAllowed()) return;
    // An unknown value counts as not on: none and false both ask for true, and true asks for
    // false.
    const bool wanted = !(playbooksEnabled_ == true);
    // The completions reach the host and the shell through these pointers, and use this object
    // only after the life check on the main thread.
    StatusItemHost* host = &host_;
    ShellApi* shell = &shell_;
    auto life = life_.weak();
    host_.requestJSON("/jev-config", "PATCH", Json{{"playbooks_enabled", wanted}}, kConfigTimeout,
                     [this, host, shell, life](Result<Json> patched) {
                         // A refused change ends here: the mark stays and no window opens. The
                         // read starts only after the change succeeded, so it can't overtake it.
                         if (!patched.ok()) return;
                         host->requestJSON("/jev-config", "GET", Json::object(), kConfigTimeout,
                                          [this, host, shell, life](Result<Json> reply) {
                                              // Stays empty when the read fails. The mark is then
                                              // left alone, but the settings still open because
                                              // the change itself went through.
                                              std::optional<Json> config;
                                              if (reply.ok()) config = reply.value();
                                              host->onMainWhileAlive([this, shell, life, config] {
                                                  if (!life.alive()) return;
                                                  if (config)
                                                      applyPlaybooksEnabled(StatusMenu::playbooksOfRecord(*config), false);
                                                  shell->showCompactWindow("settings", std::nullopt);
                                              });
                                          });
                     });
}

// A failed request keeps the last count, while a reply without a usable count sets it to 0. The
// count is kept even when no item exists, as the rebuild then does nothing and a later ensure
// picks it up.
void StatusItem::refreshActivityUnread() {
    host_.requestJSON("/timeline/unread", "GET", Json::object(), kConfigTimeout,
                     [this, life = life_.weak()](Result<Json> reply) {
                         if (!reply.ok()) return;
                         const std::int64_t count = StatusMenu::unreadOfRecord(reply.value());
                         host_.onMainWhileAlive([this, life, count] {
                             if (!life.alive() || count == activityUnread_) return;
                             activityUnread_ = count;
                             rebuild();
                         });
                     });
}

// ---- Commands ---------------------------------------------------------------------------------------------------

void StatusItem::copyTemporaryPassword() {
    // Both outcomes are told in the shell's status text, so the operator sees why nothing was
    // copied.
    if (auto password = host_.adminPassword()) {
        host_.platform().clipboard->setText(*password, true);
        shell_.setStatus("Password copied");
    } else {
        shell_.setStatus("No password yet");
    }
}

void StatusItem::notAvailable(const std::string& action) const {
    logLine("[menu] " + action + " is not available in this build yet");
}

// The result says whether the action's name is known, not whether the command succeeded.
bool StatusItem::perform(const MenuActivation& a) {
    const std::string& action = a.action;
    if (action == "openCompactView") {
        const std::string view = a.argument.empty() ? "memories" : a.argument;
        // The owner of the main window is offered the view first, and the compact window opens
        // only when it declines. An activation without an argument asks for "memories".
        if (!shell_.routeToWindowOwner(view)) shell_.showCompactWindow(view, std::nullopt);
    } else if (action == "openFeedback") {
        shell_.showCompactWindow("feedback", std::nullopt);
    } else if (action == "openFullView") {
        shell_.openFullView();
    } else if (action == "showSetup") {
        shell_.showSetup();
    } else if (action == "startJev") {
        host_.startJev();
    } else if (action == "resumeOnboarding") {
        // Set-up mode is entered and the window shown before the page is loaded into it.
        host_.enterSetupMode();
        shell_.showWindow();
        host_.loadCurrentSetupPage();
    } else if (action == "openDreamingScreen") {
        if (!shell_.routeToWindowOwner("dreaming")) shell_.showCompactWindow("dreaming", std::nullopt);
    } else if (action == "showUpdateProgress") {
        // Passes an empty view and ignores the answer, so unlike the dreaming row it never falls
        // back to the compact window.
        shell_.routeToWindowOwner("");
    } else if (action == "showStartupProgress") {
        host_.showStartupProgress();
    } else if (action == "openLoginItemSettings") {
        host_.openLoginItemSettings();
    } else if (action == "confirmUninstall") {
        host_.confirmUninstall();
    } else if (action == "toggleCapturePause") {
        host_.toggleCapturePause();
    } else if (action == "finishUnfinishedGuidance") {
        host_.finishUnfinishedGuidance();
    } else if (action == "togglePlaybooksEnabled") {
        togglePlaybooksEnabled();
    } else if (action == "promptRenameStack") {
        host_.promptRenameStack();
    } else if (action == "talkToJev") {
        host_.talkToJev();
    } else if (action == "checkForUpdatesManual") {
        host_.checkForUpdatesManual();
    } else if (action == "showWakingScreen") {
        // Brings the main window back (out of the task bar when minimised) with whatever page it holds.
        shell_.showWindow();
    } else if (action == "openFreePlaceSettings") {
        host_.openFreePlaceSettings();
    } else {
        return false;
    }
    return true;
}

}  // namespace jev
