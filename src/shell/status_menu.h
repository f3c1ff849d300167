#pragma once
// The tray's status menu and glyph as pure functions of one snapshot of the owners' state: the wiring
// subscribes to the owners and the status item rebuilds the whole menu from a fresh snapshot on every change.
#include <cstdint>
#include <optional>
#include <string>

#include "app/jev_state.h"
#include "platform/menu_model.h"
#include "platform/tray.h"

namespace jev {

struct JevColor;

// "#rrggbb" of a palette colour.
std::string hexColour(const JevColor& colour);

// What the menu and the glyph show, copied from the owners (runtime, set-up, updates, reports, capture,
// models, ask, surfaces, the shell's own status words).
struct StatusMenuState {
    std::string jevName;  // as stored; the menu trims it and falls back to "Jev"
    bool firstDreamRunning = false;
    bool hasToken = false;
    bool onboardingComplete = false;
    JevState jevState = JevState::unknown;
    std::string statusText = "Idle";
    bool busy = false;
    std::optional<std::string> setupBusyText;
    std::optional<std::string> dreamingText;
    std::optional<DreamHealth> dreamHealth;
    // A start-up step is under way, and the runtime's line for it ("<step sentence> · <elapsed>").
    bool startupStepSet = false;
    std::string startupLine;
    std::optional<std::string> startupFailure;
    bool updatingInFlight = false;
    bool waitingToUpdate = false;
    std::string appVersion;
    bool loginItemNeedsApproval = false;
    std::optional<std::string> menuHealth;
    std::int64_t healthNeedsYou = 0;
    bool askAnywhereEnabled = false;
    std::string askShortcut = "<Control><Alt>space";
    bool capturePaused = false;
    std::optional<std::string> capturePausedSince;  // words made by sinceWords
    // The unfinished-guidance row's title when a connected tool has unfinished guidance.
    std::optional<std::string> unfinishedGuidanceTitle;
    // Its tooltip (kept in the model; Linux trays show none).
    std::string unfinishedGuidanceTooltip;
    std::string modelState = "ok";
    bool hasWaitlistRecord = false;
    bool freePlaceReady = false;
    std::int64_t activityUnread = 0;
    bool dockerRuntime = false;
    std::optional<bool> playbooksEnabled;
    // Linux trays cannot see held keys when the menu opens: a preference reveals the power rows instead.
    bool revealPowerRows = false;
};

namespace StatusMenu {

// The user-defaults key whose true value shows the two power rows ("Full web UI", "Playbooks and Studio").
inline constexpr const char* kRevealPowerRowsKey = "jevShowPowerRows";

// The assistant's name as the menu uses it: trimmed, or "Jev".
std::string name(const StatusMenuState& s);

std::optional<StatusMark> statusMark(const StatusMenuState& s);
bool markBreathes(const StatusMenuState& s);
// The engine state's dot colour ("#rrggbb"), or none.
std::optional<std::string> statusDotColour(const StatusMenuState& s);
// The glyph's colour: purple while an update is in flight, else the dot colour.
std::optional<std::string> glyphColour(const StatusMenuState& s);

// The breathing fade: 0.45 to 1.0 and back every 3.2 s, from seconds since 1 January 2001 UTC.
double breathOpacity(double secondsSinceReferenceDate);
// Breathing is drawn as this many pre-rendered frames per 3.2 s period, one every kBreathFrameSeconds.
inline constexpr int kBreathFrames = 16;
inline constexpr double kBreathFrameSeconds = 0.2;
// The frame showing at a time, and that frame's opacity (the fade sampled at the frame's start).
int breathFrame(double secondsSinceReferenceDate);
double breathFrameOpacity(int frame);
// What the tray draws; `frame` is used only while the glyph breathes and motion is not reduced.
TrayIconState glyphState(const StatusMenuState& s, bool reduceMotion, int frame);

// Status words.
std::optional<std::string> modelStateMenuLine(const StatusMenuState& s);
std::string statusLineText(const StatusMenuState& s);
std::string activityMenuTitle(std::int64_t unread);
std::string pausedSince(const std::optional<std::string>& words);
// Marks a row as an early feature: the "Early" badge and a tooltip that says where to tell us (`name`: the
// assistant's name as the menu uses it).
void markEarly(MenuItem& item, const std::string& name);
// The night-cycle row's title, when the dream-health record calls for it.
std::optional<std::string> nightCycleTitle(const std::optional<DreamHealth>& health, const std::string& name);

// The whole menu.
MenuModel build(const StatusMenuState& s);

}  // namespace StatusMenu

}  // namespace jev
