#pragma once
// The headless GUI backend: used by unit tests and by `jevdomo --headless`. Every call is recorded in order
// in the script's HeadlessRecorder (and logged as one "[headless] ..." line); operator answers come from the
// HeadlessScript; nothing blocks; answers reach their callbacks asynchronously, on the main loop, as a real
// dialog's would. Without a scripted answer an alert takes its non-destructive button and panels cancel.
//
// Tests drive the operator's side through the concrete types, reached with headless<T>():
//   auto& tray = jev::headless<jev::HeadlessTray>(platform.tray);
//   tray.click("quit");
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_instance.h"
#include "platform/life_token.h"
#include "platform/platform.h"
#include "platform/terminate_protocol.h"

namespace jev {

template <class T, class I>
T& headless(const std::unique_ptr<I>& object) {
    return dynamic_cast<T&>(*object);
}

// The ordered list of calls the headless backend saw. Safe from any thread.
class HeadlessRecorder {
public:
    // Appends the entry and logs "[headless] <entry>".
    void record(std::string entry);
    std::vector<std::string> calls() const;
    bool contains(std::string_view fragment) const;
    std::size_t count(std::string_view fragment) const;
    // Index of the first call at or after `from` that contains the fragment; npos when none.
    std::size_t find(std::string_view fragment, std::size_t from = 0) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A test's answers and the headless world's shape.
class HeadlessScript {
public:
    HeadlessRecorder recorder;

    // --- Alerts: queued answers, taken in order by the next alert whose title contains `titleContains`
    // (any alert when empty).
    void answerAlert(std::string button, std::string fieldText = {}, std::string titleContains = {});
    void answerAlertIndex(int index, std::string fieldText = {}, std::string titleContains = {});
    // --- File panels: queued answers in order; an empty list cancels. A save panel takes the first path.
    void answerFilePanel(std::vector<std::filesystem::path> paths);
    // --- Scripts: the first queued rule whose text occurs in the script answers it (used once unless
    // `repeat`); unmatched scripts answer ScriptResult{} (ok, "null").
    void answerScript(std::string contains, ScriptResult result, bool repeat = false);
    // --- Page loads: a load whose address contains the text fails with `error` (repeatable).
    void failLoad(std::string uriContains, std::string error);

    // The screens.
    std::vector<Monitor> monitors{{"headless-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}};
    std::optional<Point> pointer = Point{960, 540};
    bool composited = true;
    // Height the classic chrome's title bar takes from the frame.
    double titleBarHeight = 28;
    // Frames saved under autosave names (restoreFrame reads, autosave writes).
    std::map<std::string, Rect> savedFrames;
    // The tray host.
    bool trayHostAvailable = true;
    // The global hot key.
    bool hotKeySupported = true;
    std::vector<KeyCombo> takenHotKeys;
    // What readSelection answers.
    SelectionContents selection;

    // Used by the backend.
    struct AlertRule {
        std::optional<std::string> button;
        int index = -1;
        std::string fieldText;
        std::string titleContains;
    };
    std::optional<AlertRule> takeAlertAnswer(const std::string& title);
    std::optional<std::vector<std::filesystem::path>> takeFilePanelAnswer();
    ScriptResult scriptResultFor(const std::string& script);
    std::optional<std::string> loadFailureFor(const std::string& uri) const;

private:
    struct ScriptRule {
        std::string contains;
        ScriptResult result;
        bool repeat = false;
    };
    std::deque<AlertRule> alertAnswers_;
    std::deque<std::vector<std::filesystem::path>> filePanelAnswers_;
    std::vector<ScriptRule> scriptRules_;
    std::vector<std::pair<std::string, std::string>> loadFailures_;
};

// Shared by the objects of one headless GUI.
struct HeadlessContext;

// --- Application ---------------------------------------------------------------------------------------

class HeadlessAppHost final : public AppHost {
public:
    explicit HeadlessAppHost(std::shared_ptr<HeadlessContext> context);
    ~HeadlessAppHost() override;

    int run(std::function<void()> onLaunched) override;
    void quit(int exitStatus = 0) override;
    bool hasQuit() const override { return quit_; }
    void requestQuit(QuitReason reason) override;
    void onShouldTerminate(std::function<TerminateReply(QuitReason)> delegate) override;
    void replyToTerminate(bool terminate) override;
    bool terminateReplyPending() const override;
    void onReopen(std::function<void()> handler) override { reopen_ = std::move(handler); }
    void onOpenURLs(std::function<void(const std::vector<std::string>&)> handler) override { openURLs_ = std::move(handler); }
    void onAction(std::function<void(const std::string&)> handler) override { action_ = std::move(handler); }
    void activate(bool ignoringOtherApps) override;
    bool isActive() const override;
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    void requestAttention(bool critical) override;
    void setAppIcon(const std::optional<std::filesystem::path>& image) override;
    bool canLoadImage(const std::filesystem::path& image) const override;
    void setMainMenu(const MenuModel& menu) override;
    void onMenuAction(std::function<void(const MenuActivation&)> handler) override { menuAction_ = std::move(handler); }

    // --- The operator's and the desktop's side, for tests.
    void fireReopen();
    void fireOpenURLs(const std::vector<std::string>& uris);
    void fireAction(const std::string& name);
    void setActive(bool active);
    // Chooses a main-menu row by id / by accelerator; false when there is no such enabled row.
    bool chooseMenuItem(const std::string& id);
    bool pressAccelerator(const std::string& accelerator);
    const MenuModel& mainMenu() const { return mainMenu_; }
    int exitStatus() const { return exitStatus_; }
    const std::optional<std::filesystem::path>& appIcon() const { return appIcon_; }

private:
    bool activateRow(const MenuItem& row);

    std::shared_ptr<HeadlessContext> context_;
    TerminateProtocol terminate_;
    std::unique_ptr<AppInstance> instance_;
    std::function<void()> onLaunched_;
    std::function<void()> reopen_;
    std::function<void(const std::vector<std::string>&)> openURLs_;
    std::function<void(const std::string&)> action_;
    std::function<void(const MenuActivation&)> menuAction_;
    MenuModel mainMenu_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::optional<std::filesystem::path> appIcon_;
    bool active_ = false;
    bool quit_ = false;
    int exitStatus_ = 0;
};

// --- Web view ------------------------------------------------------------------------------------------

class HeadlessWebView final : public WebViewWithHandlers {
public:
    // `prefix` names the view in the record ("webview", "sheet.webview", "askPanel.webview").
    HeadlessWebView(std::shared_ptr<HeadlessContext> context, std::string prefix, const WebViewOptions& options);
    ~HeadlessWebView() override;

    void loadHTML(const std::string& html, const std::string& baseURI) override;
    void loadURL(const std::string& uri, const LoadOptions& options = {}) override;
    void stopLoading() override;
    std::string currentURI() const override { return currentURI_; }
    void evaluate(const std::string& script) override;
    void evaluate(const std::string& script, std::function<void(const ScriptResult&)> completion) override;
    void callAsync(const std::string& body, std::function<void(const ScriptResult&)> completion) override;
    void addUserScript(const UserScript& script) override;
    void removeUserScript(const std::string& id) override;
    void addUserStyleSheet(const std::string& css) override;
    void addScriptMessageHandler(const std::string& name, std::function<void(const ScriptMessage&)> handler) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void addCookie(const std::string& name, const std::string& value, const std::string& host, const std::string& path,
                   bool httpOnly, std::function<void(bool)> completion) override;
    void clearData(unsigned kinds, std::function<void()> completion) override;
    void setZoom(double level) override;
    double zoom() const override { return zoom_; }

    // --- The page's side, for tests. Events fire synchronously; loads complete on the main loop.
    // Delivers a message to the named handler; false when none is registered under that name.
    bool postMessage(const ScriptMessage& message);
    // A link or script navigation: asks the policy; an allowed main-frame navigation then loads.
    NavigationDecision navigate(const NavigationAction& action);
    NavigationDecision respond(const NavigationResponse& response);
    void runScriptDialog(const ScriptDialog& dialog, std::function<void(const ScriptDialogAnswer&)> answer);
    void chooseFiles(const FileChooserRequest& request,
                     std::function<void(const std::vector<std::filesystem::path>&)> answer);
    void startDownload(const DownloadRequest& request,
                       std::function<void(const std::optional<std::filesystem::path>&)> answer);
    void crashWebProcess(const std::string& reason);

    struct Cookie {
        std::string name, value, host, path;
        bool httpOnly = false;
    };
    const std::string& html() const { return html_; }
    // Every script evaluated or called, in order.
    const std::vector<std::string>& scripts() const { return scripts_; }
    const std::vector<Cookie>& cookies() const { return cookies_; }
    const std::vector<UserScript>& userScripts() const { return userScripts_; }
    // Every user style sheet added, in order.
    const std::vector<std::string>& userStyleSheets() const { return userStyleSheets_; }
    std::vector<std::string> messageHandlerNames() const;
    const WebViewOptions& options() const { return options_; }
    const std::string& prefix() const { return prefix_; }

private:
    void startLoad(const std::string& uri, bool askPolicy);
    void record(const std::string& entry);

    std::shared_ptr<HeadlessContext> context_;
    std::string prefix_;
    WebViewOptions options_;
    std::string currentURI_;
    std::string html_;
    double zoom_ = 1.0;
    std::uint64_t loadGeneration_ = 0;
    std::vector<std::string> scripts_;
    std::vector<Cookie> cookies_;
    std::vector<UserScript> userScripts_;
    std::vector<std::string> userStyleSheets_;
    std::map<std::string, std::function<void(const ScriptMessage&)>> handlers_;
    LifeToken life_;
};

// --- Windows -------------------------------------------------------------------------------------------

class HeadlessMainWindow final : public MainWindowWithHandlers {
public:
    HeadlessMainWindow(std::shared_ptr<HeadlessContext> context, const MainWindowSpec& spec);
    ~HeadlessMainWindow() override;

    void setTitle(const std::string& title) override;
    std::string title() const override { return title_; }
    Rect frame() const override { return frame_; }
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
    bool isVisibleOnScreen() const override { return visible_ && !iconified_; }
    bool isKey() const override;
    void beginMoveDrag(const PointerPress& press) override;
    void beginResizeDrag(WindowEdge edge, const PointerPress& press) override;
    void toggleMaximize() override;
    WebView& createWebView(const WebViewOptions& options) override;
    WebView* webView() override { return webView_.get(); }

    // --- The operator's side, for tests.
    // The close button: asks onShouldClose; answers whether the window closed (hidden with a tray host, iconified
    // without one).
    bool requestClose();
    // Another application takes the focus / the operator comes back.
    void resignKeyToOtherApp();
    void iconify();
    // A resize drag by the operator to this content size.
    void resizeByHand(Size content);
    // A press on the content; answers whether the handler consumed it.
    bool press(const PointerPress& press);
    double opacity() const { return opacity_; }
    bool maximized() const { return maximized_; }
    HeadlessWebView* headlessWebView() { return webView_.get(); }

    // Used by the backend's focus bookkeeping.
    void loseKey();

private:
    void record(const std::string& entry);
    void applyFrame(const Rect& frame, bool byHand);
    double titleBar() const;
    void toldLater();

    std::shared_ptr<HeadlessContext> context_;
    std::string title_;
    Rect frame_;
    std::optional<Size> minContent_;
    std::string autosaveName_;
    WindowChrome chrome_ = WindowChrome::classic;
    double opacity_ = 1.0;
    bool visible_ = false;
    bool iconified_ = false;
    bool maximized_ = false;
    std::unique_ptr<HeadlessWebView> webView_;
    LifeToken life_;
};

class HeadlessSheetWindow final : public SheetWindow {
public:
    HeadlessSheetWindow(std::shared_ptr<HeadlessContext> context, const SheetWindowSpec& spec, MainWindow* parent);
    ~HeadlessSheetWindow() override;
    void present() override;
    void close() override;
    bool isVisible() const override { return visible_; }
    WebView& createWebView(const WebViewOptions& options) override;
    WebView* webView() override { return webView_.get(); }

    const SheetWindowSpec& spec() const { return spec_; }
    MainWindow* parent() const { return parent_; }
    bool closed() const { return closed_; }
    HeadlessWebView* headlessWebView() { return webView_.get(); }

private:
    std::shared_ptr<HeadlessContext> context_;
    SheetWindowSpec spec_;
    MainWindow* parent_;
    bool visible_ = false;
    bool closed_ = false;
    std::unique_ptr<HeadlessWebView> webView_;
};

class HeadlessAskPanelWindow final : public AskPanelWindow {
public:
    explicit HeadlessAskPanelWindow(std::shared_ptr<HeadlessContext> context);
    ~HeadlessAskPanelWindow() override;
    void ensure(const Rect& monitorFrame) override;
    Rect frame() const override { return frame_; }
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override { return visible_; }
    void setInputShapes(const std::vector<Rect>& shapes) override;
    void setGlass(const std::vector<GlassShape>& shapes) override;
    bool supportsTransparency() const override;
    WebView& createWebView(const WebViewOptions& options) override;
    WebView* webView() override { return webView_.get(); }

    const std::vector<Rect>& inputShapes() const { return inputShapes_; }
    const std::vector<GlassShape>& glass() const { return glass_; }
    HeadlessWebView* headlessWebView() { return webView_.get(); }

private:
    std::shared_ptr<HeadlessContext> context_;
    Rect frame_;
    bool built_ = false;
    bool visible_ = false;
    std::vector<Rect> inputShapes_;
    std::vector<GlassShape> glass_;
    std::unique_ptr<HeadlessWebView> webView_;
};

class HeadlessWindowSystem final : public WindowSystem {
public:
    explicit HeadlessWindowSystem(std::shared_ptr<HeadlessContext> context);
    std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) override;
    std::unique_ptr<SheetWindow> createSheetWindow(const SheetWindowSpec& spec, MainWindow* parent) override;
    std::unique_ptr<AskPanelWindow> createAskPanel() override;

    // The windows alive now, newest last.
    std::vector<HeadlessMainWindow*> mainWindows() const;
    HeadlessMainWindow* mainWindow() const;  // the newest, or null
    HeadlessSheetWindow* sheet() const;
    HeadlessAskPanelWindow* askPanel() const;

private:
    std::shared_ptr<HeadlessContext> context_;
};

class HeadlessScreens final : public Screens {
public:
    explicit HeadlessScreens(std::shared_ptr<HeadlessContext> context);
    std::vector<Monitor> monitors() const override;
    std::optional<Point> pointer() const override;
    std::optional<Monitor> monitorAt(Point point) const override;

private:
    std::shared_ptr<HeadlessContext> context_;
};

// --- Tray, dialogs, clipboard, keys ---------------------------------------------------------------------

class HeadlessTray final : public Tray {
public:
    explicit HeadlessTray(std::shared_ptr<HeadlessContext> context);
    bool hostAvailable() const override { return hostAvailable_; }
    void onHostAvailableChanged(std::function<void(bool)> handler) override { hostChanged_ = std::move(handler); }
    void show() override;
    void remove() override;
    bool isShown() const override { return shown_; }
    void setIcon(const TrayIconState& state) override;
    bool reducedMotion() const override { return reducedMotion_; }
    void setTitle(const std::string& title) override;
    void setMenu(const MenuModel& menu) override;
    const MenuModel& menu() const override { return menu_; }
    void setItemTitle(const std::string& id, const std::string& title) override;
    void setItemHidden(const std::string& id, bool hidden) override;
    void setItemChecked(const std::string& id, bool checked) override;
    void setItemEnabled(const std::string& id, bool enabled) override;
    void onActivate(std::function<void(const MenuActivation&)> handler) override { activate_ = std::move(handler); }
    void onMenuWillOpen(std::function<void(const MenuOpenInfo&)> handler) override { willOpen_ = std::move(handler); }
    void onMenuDidClose(std::function<void()> handler) override { didClose_ = std::move(handler); }

    // --- The operator's side, for tests.
    // Chooses a visible, enabled row with an action; false otherwise (nothing is reported).
    bool click(const std::string& id);
    void openMenu(const MenuOpenInfo& info = {});
    void closeMenu();
    void setHostAvailable(bool available);
    const TrayIconState& icon() const { return icon_; }
    // How often the glyph was set (breathing frames included; the log gets only changes of look).
    int iconSetCount() const { return iconSets_; }
    void setReducedMotion(bool reduced) { reducedMotion_ = reduced; }
    const std::string& title() const { return title_; }
    // How often the whole menu was replaced.
    int menuSetCount() const { return menuSets_; }

private:
    void record(const std::string& entry);

    std::shared_ptr<HeadlessContext> context_;
    bool hostAvailable_;
    bool shown_ = false;
    TrayIconState icon_;
    int iconSets_ = 0;
    bool reducedMotion_ = false;
    std::string title_;
    MenuModel menu_;
    int menuSets_ = 0;
    std::function<void(bool)> hostChanged_;
    std::function<void(const MenuActivation&)> activate_;
    std::function<void(const MenuOpenInfo&)> willOpen_;
    std::function<void()> didClose_;
};

class HeadlessAlerts final : public Alerts {
public:
    explicit HeadlessAlerts(std::shared_ptr<HeadlessContext> context);
    void show(const AlertSpec& spec, std::function<void(const AlertAnswer&)> completion) override;
    // Every alert shown, in order.
    const std::vector<AlertSpec>& shown() const { return shown_; }

private:
    std::shared_ptr<HeadlessContext> context_;
    std::vector<AlertSpec> shown_;
};

class HeadlessFilePanels final : public FilePanels {
public:
    explicit HeadlessFilePanels(std::shared_ptr<HeadlessContext> context);
    void openFiles(const FilePanelSpec& spec, std::function<void(const std::vector<std::filesystem::path>&)> completion) override;
    void chooseFolder(const FilePanelSpec& spec, std::function<void(const std::vector<std::filesystem::path>&)> completion) override;
    void saveFile(const FilePanelSpec& spec, std::function<void(const std::optional<std::filesystem::path>&)> completion) override;
    const std::vector<FilePanelSpec>& shown() const { return shown_; }

private:
    std::vector<std::filesystem::path> answer(const std::string& kind, const FilePanelSpec& spec, bool single);

    std::shared_ptr<HeadlessContext> context_;
    std::vector<FilePanelSpec> shown_;
};

class HeadlessClipboard final : public Clipboard {
public:
    explicit HeadlessClipboard(std::shared_ptr<HeadlessContext> context);
    void setText(const std::string& text, bool secret) override;
    void readSelection(std::function<void(const SelectionContents&)> completion) override;
    const std::string& text() const { return text_; }
    bool secret() const { return secret_; }

private:
    std::shared_ptr<HeadlessContext> context_;
    std::string text_;
    bool secret_ = false;
};

class HeadlessHotKey final : public HotKey {
public:
    explicit HeadlessHotKey(std::shared_ptr<HeadlessContext> context);
    bool supported() const override;
    bool bind(const KeyCombo& combo) override;
    void unbind() override;
    bool isBound() const override { return bound_.has_value(); }
    void onPressed(std::function<void()> handler) override { pressed_ = std::move(handler); }

    // The operator presses the combination; false when it is not the bound one.
    bool press(const KeyCombo& combo);
    const std::optional<KeyCombo>& bound() const { return bound_; }

private:
    std::shared_ptr<HeadlessContext> context_;
    std::optional<KeyCombo> bound_;
    std::function<void()> pressed_;
};

class HeadlessKeyCapture final : public KeyCapture {
public:
    explicit HeadlessKeyCapture(std::shared_ptr<HeadlessContext> context);
    void start(std::function<bool(const KeyPress&)> handler) override;
    void stop() override;
    bool isCapturing() const override { return static_cast<bool>(handler_); }

    // A key press in our windows; answers whether the capture consumed it.
    bool feed(const KeyPress& key);

private:
    std::shared_ptr<HeadlessContext> context_;
    std::function<bool(const KeyPress&)> handler_;
};

}  // namespace jev
