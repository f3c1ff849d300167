#pragma once
// Internal to the gtk backend: the concrete GTK 3 / WebKitGTK 4.1 / AppIndicator classes. Only files of this
// folder include it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app_instance.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/life_token.h"
#include "platform/platform.h"
#include "platform/terminate_protocol.h"
#include "platform/window_place.h"

namespace jev {

class GtkWebViewImpl;

// What the objects of one gtk GUI share.
struct GtkContext {
    GtkGuiConfig config;
    GtkApplication* app = nullptr;
    // Our top-level windows (main windows, sheets, the ask panel), for activation and focus questions.
    std::vector<GtkWindow*> windows;
    GtkWindow* mainWindow = nullptr;  // the newest main window
    // The activation policy shown the Linux way: with the accessory policy the main window leaves the task bar,
    // but only while a tray host shows our item; without one the task bar is the way back to the window.
    bool accessoryPolicy = false;
    bool trayHost = false;
    void applyTaskbarHint();
    // Web contexts: one ephemeral (shared by every ephemeral view) and one persistent, made on first use.
    WebKitWebContext* ephemeralContext = nullptr;
    WebKitWebContext* persistentContext = nullptr;
    // Saved window places by autosave name.
    std::map<std::string, WindowPlace> savedPlaces;
    // The shortcut recorder's handler while it captures.
    std::function<bool(const KeyPress&)> keyCapture;
    // What each web view's page last said of the operator (gtk_motion.cpp): true while they are there (input lately,
    // the window in front), false once its animations rest. While every page rests, the text caret stands instead
    // of blinking: a blinking caret repaints its view at every blink.
    std::map<GtkWebViewImpl*, bool> operatorThere;
    // Whether the caret stands because of us, and the desktop's blinking pace (ms per blink) to give back.
    bool caretHeld = false;
    int heldBlinkTime = 0;

    ~GtkContext();
    WebKitWebContext* webContext(bool ephemeral);
    void addWindow(GtkWindow* window);
    void removeWindow(GtkWindow* window);
    void loadFrames();
    void savePlace(const std::string& name, const WindowPlace& place);
    // Feeds a key press to the shortcut recorder; true when consumed.
    bool captureKey(GdkEventKey* event);
    // A page's word on the operator; the view's going away (its word no longer counts).
    void pageMotion(GtkWebViewImpl* view, bool there);
    void pageGone(GtkWebViewImpl* view);
    void applyCaretBlink();
};

// The web view inside one of our windows.
class GtkWebViewImpl final : public WebViewWithHandlers {
public:
    GtkWebViewImpl(std::shared_ptr<GtkContext> context, const WebViewOptions& options);
    ~GtkWebViewImpl() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }

    void loadHTML(const std::string& html, const std::string& baseURI) override;
    void loadURL(const std::string& uri, const LoadOptions& options = {}) override;
    void stopLoading() override;
    std::string currentURI() const override;
    void evaluate(const std::string& script) override;
    void evaluate(const std::string& script, std::function<void(const ScriptResult&)> completion) override;
    void callAsync(const std::string& body, std::function<void(const ScriptResult&)> completion) override;
    void addUserScript(const UserScript& script) override;
    void addUserStyleSheet(const std::string& css) override;
    void removeUserScript(const std::string& id) override;
    void addScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage&)> handler) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void addCookie(const std::string& name, const std::string& value, const std::string& host, const std::string& path,
                   bool httpOnly, std::function<void(bool)> completion) override;
    void clearData(unsigned kinds, std::function<void()> completion) override;
    void setZoom(double level) override;
    double zoom() const override;

    void snapshotPNG(const std::filesystem::path& png, std::function<void(bool)> done);
    void onFirstPaint(std::function<void()> handler) { firstPaint_ = std::move(handler); }

    // Signal bodies (static trampolines live in the .cpp).
    gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void loadChanged(WebKitLoadEvent event);
    gboolean loadFailed(WebKitLoadEvent event, const char* uri, GError* error);
    void processTerminated(WebKitWebProcessTerminationReason reason);
    gboolean scriptDialog(WebKitScriptDialog* dialog);
    gboolean fileChooser(WebKitFileChooserRequest* request);
    void scriptMessage(const std::string& handler, JSCValue* value);
    void downloadStarted(WebKitDownload* download);
    void motionChanged(bool operatorThere);
    // Starts the caret of the page's focused field afresh, so that it takes up the blinking pace set now (see
    // gtk_motion.cpp); `nudgeMs` later the page draws a frame.
    void caretAfresh(int nudgeMs);
    gboolean drawn();

private:
    void installBridge();
    void startLoadTimer(const std::string& uri, double seconds);
    void cancelLoadTimer();

    std::shared_ptr<GtkContext> context_;
    WebViewOptions options_;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    // The bridge: a top-frame-only wrapper that signs each message of the main frame with this view's secret.
    std::string secret_;
    WebKitUserScript* bridgeScript_ = nullptr;
    std::map<std::string, std::function<void(const ScriptMessage&)>> handlers_;
    std::map<std::string, gulong> handlerSignals_;
    std::map<std::string, std::vector<WebKitUserScript*>> userScripts_;
    std::function<void()> firstPaint_;
    bool waitingForPaint_ = false;
    bool loadFailedThisLoad_ = false;
    guint loadTimer_ = 0;
    std::string timedURI_;
    LifeToken life_;
};

// Shared by the three kinds of window: one web view filling the window.
struct GtkWebViewSlot {
    std::unique_ptr<GtkWebViewImpl> view;
    WebView& create(const std::shared_ptr<GtkContext>& context, GtkWindow* window, const WebViewOptions& options);
};

class GtkMainWindowImpl final : public MainWindowWithHandlers {
public:
    GtkMainWindowImpl(std::shared_ptr<GtkContext> context, const MainWindowSpec& spec);
    ~GtkMainWindowImpl() override;

    void setTitle(const std::string& title) override;
    std::string title() const override;
    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    Size contentSize() const override;
    void setContentSize(Size size) override;
    std::optional<Size> minContentSize() const override { return minContent_; }
    void center() override;
    bool restoreFrame(const std::string& name) override;
    void setFrameAutosaveName(const std::string& name) override;
    void setChrome(WindowChrome chrome) override;
    WindowChrome chrome() const override { return chrome_; }
    void setOpacity(double opacity) override;
    void present() override;
    void hide() override;
    void deiconify() override;
    void raiseWithoutActivating() override;
    bool isVisibleOnScreen() const override;
    bool isKey() const override;
    void beginMoveDrag(const PointerPress& press) override;
    void beginResizeDrag(WindowEdge edge, const PointerPress& press) override;
    void toggleMaximize() override;
    WebView& createWebView(const WebViewOptions& options) override;
    WebView* webView() override { return slot_.view.get(); }

    GtkWindow* window() const { return window_; }
    gboolean deleteEvent();
    void activeChanged();
    void configured();
    gboolean buttonPressed(GdkEventButton* event);
    // Shown, hidden, iconified or deiconified.
    void visibilityEvent() { visibilityMayHaveChanged(); }

private:
    // The outer frame's corner and the content size, as GTK knows them now.
    WindowPlace place() const;
    void savePlace();

    std::shared_ptr<GtkContext> context_;
    GtkWindow* window_ = nullptr;
    std::optional<Size> minContent_;
    WindowChrome chrome_ = WindowChrome::classic;
    std::string autosaveName_;
    guint saveTimer_ = 0;
    // Where the window was when we hid it: GTK forgets the place of a hidden window, and the window manager would
    // place it anew when it comes back.
    std::optional<Point> hiddenAt_;
    bool wasKey_ = false;
    Size lastSize_;
    bool dragByHand_ = false;
    GtkWebViewSlot slot_;
};

class GtkAppHostImpl final : public AppHost {
public:
    explicit GtkAppHostImpl(std::shared_ptr<GtkContext> context);
    ~GtkAppHostImpl() override;

    int run(std::function<void()> onLaunched) override;
    void quit(int exitStatus = 0) override;
    bool hasQuit() const override { return quit_; }
    void requestQuit(QuitReason reason) override { terminate_.request(reason); }
    void onShouldTerminate(std::function<TerminateReply(QuitReason)> delegate) override { terminate_.setDelegate(std::move(delegate)); }
    void replyToTerminate(bool terminate) override { terminate_.reply(terminate); }
    bool terminateReplyPending() const override { return terminate_.replyPending(); }
    void onReopen(std::function<void()> handler) override { reopen_ = std::move(handler); }
    void onOpenURLs(std::function<void(const std::vector<std::string>&)> handler) override { openURLs_ = std::move(handler); }
    void onAction(std::function<void(const std::string&)> handler) override { action_ = std::move(handler); }
    void activate(bool ignoringOtherApps) override;
    bool isActive() const override;
    void setActivationPolicy(ActivationPolicy policy) override {
        policy_ = policy;
        context_->accessoryPolicy = policy == ActivationPolicy::accessory;
        context_->applyTaskbarHint();
    }
    ActivationPolicy activationPolicy() const override { return policy_; }
    void requestAttention(bool critical) override;
    void setAppIcon(const std::optional<std::filesystem::path>& image) override;
    bool canLoadImage(const std::filesystem::path& image) const override;
    void setMainMenu(const MenuModel& menu) override;
    void onMenuAction(std::function<void(const MenuActivation&)> handler) override { menuAction_ = std::move(handler); }

    bool activateAccelerator(const std::string& accelerator);

    // Signal bodies.
    void menuActionActivated(const std::string& rowId);

private:
    std::shared_ptr<GtkContext> context_;
    TerminateProtocol terminate_;
    AppInstance instance_;
    std::function<void()> onLaunched_;
    std::function<void()> reopen_;
    std::function<void(const std::vector<std::string>&)> openURLs_;
    std::function<void(const std::string&)> action_;
    std::function<void(const MenuActivation&)> menuAction_;
    MenuModel mainMenu_;
    std::vector<std::string> menuActionNames_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    bool quit_ = false;
    int exitStatus_ = 0;
};

// The script that moves endless page animations at a capped frame rate, and only while somebody watches
// (gtk_motion.cpp): they stand after `restSeconds` without input. It lives in the script world kMotionWorld and posts
// true (the operator is there) or false (the animations rest) to the handler kMotionHandler of that world whenever
// that changes, and once on each page. In that world, kMotionCaret(nudgeMs) starts the caret of the focused field
// afresh.
std::string motionScript(double restSeconds, double framesPerSecond);
inline constexpr const char* kMotionWorld = "jev-motion";
inline constexpr const char* kMotionHandler = "jevMotion";
inline constexpr const char* kMotionCaret = "jevCaretAfresh";

std::unique_ptr<WindowSystem> makeGtkWindowSystem(std::shared_ptr<GtkContext> context);
std::unique_ptr<Screens> makeGtkScreens();
std::unique_ptr<Tray> makeGtkTray(std::shared_ptr<GtkContext> context);
std::unique_ptr<Alerts> makeGtkAlerts(std::shared_ptr<GtkContext> context);
std::unique_ptr<FilePanels> makeGtkFilePanels(std::shared_ptr<GtkContext> context);
std::unique_ptr<Clipboard> makeGtkClipboard();
std::unique_ptr<HotKey> makeGtkHotKey();
std::unique_ptr<KeyCapture> makeGtkKeyCapture(std::shared_ptr<GtkContext> context);

// The GTK window a MainWindow made by this backend shows; null for another backend's window.
GtkWindow* gtkWindowOf(const MainWindow* window);

}  // namespace jev
