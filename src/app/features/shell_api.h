#pragma once
// Services of the windows, the tray menu and the web bridge, with the shell's state other subsystems read.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/features/owned_state.h"
#include "app/features/page_models.h"
#include "app/jev_state.h"
#include "platform/defaults.h"

namespace jev {

// What the shell shows of the application, owned by the shell: others read it through state() and are told of
// each change through onStateChanged; they change it only through the shell's methods.
struct ShellState {
    // The latest status word or sentence.
    std::string statusText = "Idle";
    // An operator-started operation holds the application.
    bool busy = false;
    // The view to show once the runtime answers; the start-up hold keeps the window on the start-up page until
    // then, and the start-up landing opens the view.
    std::optional<std::string> startupPendingView;
    // The main window is on screen: shown and not minimised. Work that only serves the operator's eyes (a page
    // kept up to date) waits while it is not, and catches up when it comes back.
    bool windowOnScreen = false;

    bool operator==(const ShellState&) const = default;
};

class ShellApi {
public:
    virtual ~ShellApi() = default;

    // ---- The shell's state (main thread) ----
    const ShellState& state() const { return state_.value(); }
    using StateObserver = OwnedState<ShellState>::Observer;
    std::size_t onStateChanged(StateObserver fn) { return state_.observe(std::move(fn)); }
    void removeStateObserver(std::size_t id) { state_.remove(id); }

    // The latest status word or sentence ("Idle" at first) and whether an operator-started operation holds the
    // application. Read on the main thread; changed only through setStatus and setBusy.
    const std::string& statusText() const { return state().statusText; }
    bool busy() const { return state().busy; }

    // Callable from any thread; the change always happens later on the main thread, then the menu is rebuilt.
    void setStatus(const std::string& text);
    void setBusy(bool flag);

    // Creates the main window and its web view once and brings the window forward.
    virtual void showWindow() = 0;
    // Creates the main window and its web view once, in the chrome of the moment, without showing it: the first
    // page then starts loading before the window first shows. A shell without windows does nothing.
    virtual void prepareWindow() {}
    // Creates the tray item when none exists, then rebuilds the menu.
    virtual void ensureStatusItem() = 0;
    // Removes the tray item, if any.
    virtual void removeStatusItem() = 0;
    virtual bool hasStatusItem() const = 0;
    virtual void rebuildMenu() = 0;
    virtual std::string statusLineText(JevState state) = 0;
    virtual void refreshStatusIcon() = 0;
    // Asks the runtime for the unread activity count; the menu's activity row follows a changed count.
    virtual void refreshActivityUnread() {}
    // True when the main window is owned by the first dream, an update or set-up: it shows that owner and the
    // caller does nothing more.
    virtual bool routeToWindowOwner(const std::string& requested) = 0;
    // Opens the compact window on a view, through the terms, start-up and health gates.
    virtual void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) = 0;
    // Opens it at once, past the runtime's gates (the terms gate still applies): the start-up landing uses it,
    // because the runtime has just answered.
    virtual void showCompactWindowNow(const std::string& view, const std::optional<std::string>& entry) = 0;
    virtual void applyClassicChrome() = 0;
    virtual void comeForward() = 0;
    // Brings the main window forward only once its page has painted (at most 0.5 s later), then runs `then`
    // once, always later on the main thread. A window on screen already comes forward and runs it at once.
    virtual void comeForwardOnceDrawn(std::function<void()> then) {
        showWindow();
        if (then) then();
    }
    // The menu's "showSetup:": the window in the classic chrome with the set-up page (or the ready page once
    // set-up is complete).
    virtual void showSetup() { showWindow(); }
    virtual bool mainWindowExists() const = 0;
    // Whether the main window's web view shows a page (its URL is set).
    virtual bool mainWebViewHasPage() const = 0;
    // Shows a page in the main window (created and brought forward when needed) and remembers it as the last
    // page shown. Callable from any thread; off the main thread it is queued there. How each kind is drawn:
    // message and set-up shell pages later on the main thread; the start-up page at once; set-up shell payloads
    // (welcome, terms) redrawn in place when the set-up shell is loaded, else the whole shell with them.
    void showPage(const Page& page);
    // The page last given to showPage, on the main thread; none before the first.
    const std::optional<Page>& lastPage() const { return lastPage_; }
    // A resource read as UTF-8 with the design style sheets filled in.
    virtual std::optional<std::string> bundledText(const std::string& name, const std::string& ext) = 0;
    // A tool's SVG mark, as markup ("" for a tool without one).
    virtual std::string surfaceLogoSVG(const std::string& surface) { (void)surface; return ""; }
    // The remembered view cleaned: "memories" when empty, a dialog view or a moment.
    virtual std::string lanternLastViewToRestore(const std::optional<std::string>& remembered) = 0;
    // Where the compact window was last left (user defaults).
    static constexpr const char* kLanternLastViewKey = "jevLanternLastView";
    // The view a landing reopens: the remembered one through lanternLastViewToRestore. Every landing asks here.
    std::string lastViewToRestore(const Defaults& defaults) {
        return lanternLastViewToRestore(defaults.string(kLanternLastViewKey));
    }

    // ---- Start-up page (main thread) ----
    // Runs a script in the main window's page, without waiting for a result; nothing when there is no page.
    virtual void evaluateInPage(const std::string& script) { (void)script; }
    // The same with the script's result: `answer` gets whether it ran and its value as JSON text ("null" when it
    // failed); it is not called when there is no page.
    virtual void evaluateInPageForResult(const std::string& script,
                                         std::function<void(bool ok, const std::string& json)> answer) {
        (void)script, (void)answer;
    }
    // Draws a set-up shell payload (JSON text) in the main window: redrawn in place by a loaded shell, else
    // the whole shell document with it; the window comes forward as the set-up wizard's reveal asks.
    virtual void renderOnboardingPayload(const Json& payload) { (void)payload; }
    // Asks the runtime for the assistant's name and the operator's persona of record (resident start).
    virtual void refreshNameOfRecord() {}
    virtual void refreshPersonaOfRecord() {}
    // At launch: arms the model-step reminder again while it is still due.
    virtual void rearmModelStepReminder() {}
    // ---- Set-up's use-with choice: the main window comes to the front without taking the focus ----
    virtual void raiseMainWindowQuietly() {}
    // The main window is on screen (shown and not iconified).
    virtual bool mainWindowVisible() const { return false; }
    // The address the main window's web view shows ("" before the first page, and without a web view).
    virtual std::string mainPageURI() const { return ""; }
    // The main window's title (the assistant's name after a rename); nothing when there is no window.
    virtual void setMainWindowTitle(const std::string& title) { (void)title; }
    // A film playing in full screen in the set-up shell steps aside first, then `then` runs; with no page, at once.
    virtual void stepSetupFilmAside(std::function<void()> then) { then(); }

    // ---- Quit path and terms hold (main thread) ----
    // Orders the main window out, when there is one.
    virtual void hideMainWindow() {}
    // Remembers the view and shows the start-up page while the runtime starts (a shell without windows only
    // remembers it).
    virtual void holdForStartup(const std::string& view) { rememberStartupView(view); }
    // Runs `work` once the start-up hold page has painted, at the latest after 1.5 s. By default at once.
    virtual void whenHoldPainted(std::function<void()> work) {
        if (work) work();
    }
    // The view the start-up hold remembered, forgotten as it is taken; none when none was held.
    std::optional<std::string> takeStartupPendingView();

    // ---- Page messages of the window's own features (main thread); the defaults do nothing until those
    // features are built. ----
    // Opens the full web UI's settings at an item.
    virtual void openWebSettings(const std::string& item) { (void)item; }
    // Opens the full web UI (the menu's "Full web UI"), unless another owner of the window takes the request.
    virtual void openFullView() {}
    // The Dock icon and open-at-login switches; given no value they only report.
    virtual void answerDockIcon(std::optional<bool> show) { (void)show; }
    virtual void answerOpenAtLogin(std::optional<bool> open) { (void)open; }
    // Remembers the compact view, section and last views the runtime's pages report.
    virtual void rememberLanternView(const std::string& view) { (void)view; }
    virtual void rememberLanternSection(const std::optional<std::string>& section) { (void)section; }
    virtual void rememberLanternLastViews(const std::optional<std::string>& views) { (void)views; }

protected:
    // Draws the page (main thread), as showPage describes.
    virtual void drawPage(const Page& page) = 0;
    void rememberStartupView(const std::string& view);
    // The main window told us it came on screen or left it.
    void noteWindowOnScreen(bool onScreen);

private:
    std::optional<Page> lastPage_;
    OwnedState<ShellState> state_;
};

}  // namespace jev
