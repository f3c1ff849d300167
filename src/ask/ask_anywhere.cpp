/*
 * Runs the ask panel's switch and its ways in: the global shortcut, the selection actions, the
 * file manager's link and the tray menu. The stored setting is the single source for whether the
 * feature is on, and apply brings the hot key, the link token, the selection actions and the menu
 * into line with it. Shortcut recording releases the hot key and finishRecording binds it again,
 * so a recording has to end there. Questions and things to remember are passed to conversation_
 * and keeper_, whose results reach the page through panel_.
 */
#include "ask/ask_anywhere.h"

#include <filesystem>

#include "app/escape.h"
#include "app/log.h"
#include "app/text.h"
#include "ask/ask_finder_link.h"
#include "ask/ask_host.h"
#include "ask/ask_selection.h"
#include "ask/ask_switch_host.h"
#include "platform/alerts.h"
#include "platform/app_host.h"
#include "platform/crypto.h"
#include "platform/defaults.h"
#include "platform/finder_link.h"
#include "platform/hot_key.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "platform/selection_actions.h"

namespace jev {
namespace {

constexpr const char* kEnabledKey = "askAnywhereEnabled";
constexpr const char* kMemoriesView = "memories";

// Shown when the operator asks how to add the file manager's row: Linux has no settings window for its
// extensions, so this says where the extension goes.
constexpr const char* kExtensionHowTitle = "Add Jev to the Files menu";
constexpr const char* kExtensionHowText =
    "Jev's extension for Files (Nautilus) comes with Jev Domo: installing Jev Domo with \"cmake --install\" puts it "
    "in the folder where Files looks for extensions. Then quit Files with \"nautilus -q\" and open it again: a "
    "\"Jev\" row appears when you right-click a file.";

}  // namespace

// The panel, the conversation and the keeper are all built from *host_, so host_ must be declared
// before them in the class, whatever the order written here. The link token is random and new for
// each object.
AskAnywhere::AskAnywhere(std::unique_ptr<AskHost> host, AskSwitchHost& desktop, Defaults& defaults, AskLimits limits)
    : host_(std::move(host)),
      desktop_(desktop),
      defaults_(defaults),
      panel_(*host_, *this),
      conversation_(*host_, [this](const AskPageCall& call) { panel_.callPage(call.name, call.argument); }, limits),
      keeper_(*host_, [this](const Json& kept) { panel_.callPage("kept", kept); }, limits.maxKeptFileBytes),
      linkToken_(crypto::uuid(true)) {}

AskAnywhere::~AskAnywhere() = default;

// A setting that was never stored reads as off.
bool AskAnywhere::enabled() const { return defaults_.boolValue(kEnabledKey).value_or(false); }

// The shortcut, the file manager's token and the selection actions follow the switch.
void AskAnywhere::apply(bool on) {
    if (on) {
        // The result is left unused on purpose of the flow: when the key cannot be bound, the
        // token, the selection actions and the menu are still set up.
        registerHotKey();
        leaveTokenForFinder();
    } else {
        desktop_.hotKey().unbind();
        removeTokenForFinder();
        panel_.setGlass({});
        panel_.hide();
    }
    showServices(on);
    desktop_.rebuildMenu();
}

void AskAnywhere::installSelectionActions() {
    // The handler does not look at the switch itself; take does, so an action that arrives while
    // the feature is off has no effect.
    desktop_.onSelectionAction(life_.guard([this](const std::string& name) {
        if (name == kAskSelectionAction) take(false);
        if (name == kRememberSelectionAction) take(true);
    }));
}

void AskAnywhere::setOn(bool on) {
    // Setting the same state again does nothing, which also keeps the file manager offer from
    // appearing twice.
    if (enabled() == on) return;
    // Stored before apply, so that code reached from there and asking enabled() gets the new
    // state.
    defaults_.setBool(kEnabledKey, on);
    apply(on);
    if (on) offerFinderRow();
}

void AskAnywhere::showFromMenu() { panel_.showFromMenu(); }

void AskAnywhere::take(bool keep) {
    if (!enabled()) return;
    // The program named is the one focused when the action came, before anything of ours comes forward.
    const std::string source = desktop_.frontmostAppName();
    // The selection arrives in a callback, so the program's name is captured by value beforehand.
    // When selectionOrigin finds nothing usable, no panel opens.
    host_->clipboard().readSelection(life_.guard([this, source, keep](const SelectionContents& contents) {
        if (const auto origin = selectionOrigin(contents, source, keep)) show(*origin);
    }));
}

void AskAnywhere::showServices(bool on) { desktop_.selectionActions().setShown(on); }

std::optional<std::filesystem::path> AskAnywhere::finderTokenFile() {
    // The jev:: is needed: inside the class the plain name finds this member, not the free
    // function that takes the arguments.
    return jev::finderTokenFile(desktop_.finderLink().realUserHome(), desktop_.bundleIdentifier());
}

void AskAnywhere::leaveTokenForFinder() {
    const auto file = finderTokenFile();
    if (!file) return;
    // A failed write is only logged; switching on carries on without the file manager's link.
    if (const auto problem = writeFinderToken(*file, linkToken_))
        logLine("[ask-anywhere] could not leave the file manager's link token: " + *problem);
}

void AskAnywhere::removeTokenForFinder() {
    const auto file = finderTokenFile();
    if (!file) return;
    // The error_code form keeps remove from throwing, and a token file that is already gone is no
    // problem.
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
}

void AskAnywhere::offerFinderRow() {
    if (desktop_.finderLink().extensionEnabled()) return;
    std::string name = trimWhitespaceAndNewlines(host_->displayName());
    // The display name may be blank after trimming, and the offer needs a name to show.
    if (name.empty()) name = "Jev";
    const FinderRowOffer offer = finderRowOffer(name);
    AlertSpec spec;
    spec.title = offer.title;
    spec.text = offer.text;
    // The order fixes the indexes used below: 0 opens the settings and is the default, 1 is the
    // safe choice.
    spec.buttons = {kFinderRowOpen, kFinderRowNotNow};
    spec.defaultButton = 0;
    spec.safeButton = 1;
    spec.activateFirst = true;
    desktop_.alerts().show(spec, life_.guard([this](const AlertAnswer& answer) {
        if (answer.button != 0) return;
        desktop_.finderLink().showExtensionSettings();
        AlertSpec how;
        how.title = kExtensionHowTitle;
        how.text = kExtensionHowText;
        how.activateFirst = true;
        desktop_.alerts().show(how, [](const AlertAnswer&) {});
    }));
}

void AskAnywhere::handle(const std::string& url) {
    if (!enabled()) return;
    // The request must fit this object's own linkToken_; a link that gives none is dropped without
    // a message.
    if (const auto request = finderLinkRequest(url, linkToken_)) show(AskOrigin::fileAct(request->file, request->act));
}

Shortcut AskAnywhere::shortcut() const { return shortcutFromStored(defaults_.value(kShortcutKey)); }

// The standard shortcut is kept as a missing setting, so "never chosen" and "reset" are the same
// state.
void AskAnywhere::save(const Shortcut& shortcut) {
    if (shortcut == Shortcut::standard())
        defaults_.remove(kShortcutKey);
    else
        defaults_.set(kShortcutKey, storedShortcut(shortcut));
}

// True means that some shortcut is bound, not that it is the stored one: a bound key returns at
// once without a comparison. Whoever changes the shortcut must therefore unbind first, or the old
// key stays in force.
bool AskAnywhere::registerHotKey() {
    HotKey& hotKey = desktop_.hotKey();
    if (hotKey.isBound()) return true;
    // The handler is installed once and kept across unbind and bind, so repeated calls do not add
    // another.
    if (!pressHandlerInstalled_) {
        pressHandlerInstalled_ = true;
        hotKey.onPressed(life_.guard([this] { onMain(life_.guard([this] { hotKeyPressed(); })); }));
    }
    const Shortcut current = shortcut();
    if (!hotKey.supported()) {
        logLine("[ask-anywhere] " + current.label() + " cannot be a global shortcut on this desktop (Wayland grants "
                "none); the tray menu and the selection actions still open the panel");
        return false;
    }
    if (!hotKey.bind(current.combo())) {
        logLine("[ask-anywhere] " + current.label() + " is taken by another app (status -1)");
        return false;
    }
    return true;
}

// A press while the panel shows asks its page to close it; otherwise it opens.
void AskAnywhere::hotKeyPressed() {
    if (panel_.isVisible()) {
        // Closing goes through the page, and the leading test makes the script do nothing if the
        // page has not defined jevAsk yet.
        if (WebView* web = panel_.web()) web->evaluate("window.jevAsk && window.jevAsk.close()");
        return;
    }
    show(AskOrigin::shortcut());
}

void AskAnywhere::shortcutMessage(const nlohmann::json& body) {
    // Only a JSON true counts, not 1 or "true". A body that is not an object makes all three tests
    // false and just gets the current state reported.
    auto isTrue = [&](const char* name) { return body.is_object() && body.contains(name) && body[name] == true; };
    if (isTrue("record"))
        startRecording();
    else if (isTrue("cancel"))
        finishRecording(std::nullopt);
    else if (isTrue("reset"))
        finishRecording(Shortcut::standard());
    else
        // A page drawn again while a recording runs asks too: it is told the recording goes on.
        reportShortcut(desktop_.keyCapture().isCapturing(), std::nullopt);
}

void AskAnywhere::startRecording() {
    // Ends a recording that is still running, so that a second request starts afresh.
    desktop_.keyCapture().stop();
    // While recording, the old shortcut does nothing.
    desktop_.hotKey().unbind();
    desktop_.keyCapture().start(life_.guard([this](const KeyPress& key) {
        // Cancel and accept end the recording through finishRecording. A refused key reports its
        // error with recording still true, so the operator can try another one.
        const RecordStep step = recordKey(key);
        switch (step.kind) {
            case RecordStep::Kind::cancel:
                finishRecording(std::nullopt);
                break;
            case RecordStep::Kind::refuse:
                reportShortcut(true, step.error);
                break;
            case RecordStep::Kind::ignore:
                break;
            case RecordStep::Kind::accept:
                finishRecording(step.shortcut);
                break;
        }
        return true;  // every key goes to the recorder, none to the page
    }));
    reportShortcut(true, std::nullopt);
}

// None means the recording was cancelled. Both outcomes share the ending: capture stopped, hot key
// bound again if the feature is on, menu rebuilt and the page told.
void AskAnywhere::finishRecording(const std::optional<Shortcut>& chosen) {
    desktop_.keyCapture().stop();
    std::optional<std::string> error;
    if (chosen && *chosen != shortcut()) {
        // Read before save overwrites it, since shortcut() always reads the stored setting.
        const Shortcut old = shortcut();
        // Without this, a key that is still bound would make registerHotKey return true and the
        // new choice would not be tried.
        desktop_.hotKey().unbind();
        save(*chosen);
        // Without global shortcuts (Wayland) the choice is kept for a desktop that has them.
        if (enabled() && desktop_.hotKey().supported() && !registerHotKey()) {
            // If the new key is taken, the old one is stored again and the bind further down picks
            // it up. While the feature is off this check is skipped and the choice is simply
            // stored.
            save(old);
            error = chosen->label() + kTakenSuffix;
        }
    }
    // Also covers cancelling, and choosing the same key again, because startRecording released the
    // hot key.
    if (enabled() && !desktop_.hotKey().isBound()) registerHotKey();
    desktop_.rebuildMenu();
    reportShortcut(false, error);
}

void AskAnywhere::reportShortcut(bool recording, const std::optional<std::string>& error) {
    const Shortcut current = shortcut();
    const Json state{{"label", current.label()},
                     {"standard", current == Shortcut::standard()},
                     {"recording", recording},
                     {"error", error.value_or("")},
                     {"available", desktop_.hotKey().supported()}};
    lastShortcutReport_ = state;
    // The test in front lets a main page without this function ignore the report;
    // lastShortcutReport_ keeps a copy of what was sent.
    desktop_.evaluateInMainPage("window.jevAskAnywhereShortcut && window.jevAskAnywhereShortcut(" + jsonForScript(state) + ");");
}

void AskAnywhere::openCiteInLantern(const std::string& route) {
    logLine("[lantern] cite " + route);
    // While the terms hold applies, the terms page is shown instead and the route is not kept for
    // later.
    if (host_->heldForTerms()) {
        host_->showTermsGate();
        return;
    }
    // Handed over before any window is brought up, so the route is already there when the memories
    // view opens. The compact window is used only if no window owner takes the view.
    host_->holdLanternCite(route);
    if (!host_->routeToWindowOwner(kMemoriesView)) host_->showCompactWindow(kMemoriesView);
}

void AskAnywhere::ask(const std::string& text, const std::optional<Json>& about) { conversation_.ask(text, about); }

void AskAnywhere::cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                             const std::optional<std::string>& uri) {
    conversation_.cardWidget(slot, tool, uri);
}

// As with files, what keeper_ reports goes to the page as "kept", through the callback given in
// the constructor.
void AskAnywhere::rememberText(const std::string& text, const std::string& source) { keeper_.rememberText(text, source); }

void AskAnywhere::rememberFile(const std::filesystem::path& file) { keeper_.rememberFile(file); }

std::unique_ptr<AskAnywhere> makeAskAnywhere(std::unique_ptr<AskHost> host, AskSwitchHost& desktop, Defaults& defaults,
                                             AskLimits limits) {
    return std::make_unique<AskAnywhere>(std::move(host), desktop, defaults, limits);
}

}  // namespace jev
