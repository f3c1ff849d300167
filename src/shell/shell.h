#pragma once
// The shell's services: the one main window with its one web view, its two chromes, and the pages the
// application draws in it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/shell_api.h"
#include "app/page_answer.h"
#include "platform/life_token.h"
#include "shell/compact_window.h"
#include "shell/lantern_web_view.h"
#include "shell/script_bridge.h"
#include "shell/shell_hosts.h"
#include "shell/status_item.h"

namespace jev {

class MainWindow;
class ModelStepReminder;
class WebView;
class WindowDelegate;
enum class WindowChrome;
enum class NavigationDecision;
struct NavigationAction;
struct NavigationVerdict;
struct ResizeInfo;

class Shell final : public ShellApi {
public:
    explicit Shell(std::unique_ptr<ShellHosts> hosts);
    ~Shell() override;

    void showWindow() override;
    void prepareWindow() override;
    void ensureStatusItem() override;
    void removeStatusItem() override;
    bool hasStatusItem() const override { return statusItem_.exists(); }
    void rebuildMenu() override;
    std::string statusLineText(JevState state) override;
    void refreshStatusIcon() override;
    void refreshActivityUnread() override;
    bool routeToWindowOwner(const std::string& requested) override;
    void showCompactWindow(const std::string& view, const std::optional<std::string>& entry) override;
    void showCompactWindowNow(const std::string& view, const std::optional<std::string>& entry) override;
    void applyClassicChrome() override;
    void comeForward() override;
    void comeForwardOnceDrawn(std::function<void()> then) override;
    void showSetup() override;
    bool mainWindowExists() const override { return window_ != nullptr; }
    // Set-up's use-with choice: the window raised without the focus.
    void raiseMainWindowQuietly() override;
    void setMainWindowTitle(const std::string& title) override;
    void stepSetupFilmAside(std::function<void()> then) override;
    bool mainWindowVisible() const override;
    std::string mainPageURI() const override;
    bool mainWebViewHasPage() const override;
    std::optional<std::string> bundledText(const std::string& name, const std::string& ext) override;
    std::string surfaceLogoSVG(const std::string& surface) override;
    std::string lanternLastViewToRestore(const std::optional<std::string>& remembered) override;
    void evaluateInPage(const std::string& script) override;
    void evaluateInPageForResult(const std::string& script,
                                 std::function<void(bool ok, const std::string& json)> answer) override;
    void hideMainWindow() override;
    void holdForStartup(const std::string& view) override;
    void rememberLanternView(const std::string& view) override;
    void rememberLanternSection(const std::optional<std::string>& section) override;
    void rememberLanternLastViews(const std::optional<std::string>& views) override;
    void openWebSettings(const std::string& item) override { compact_.openWebSettings(item); }
    void openFullView() override { compact_.openFullView(); }
    // The compact window's opening and loading, the full web UI and the waiting citation.
    CompactWindow& compact() { return compact_; }
    // URLs the desktop opened with the application (a second launch, a link handed over): citations, "ask" and
    // "compact" links; anything else is ignored.
    void openSystemURLs(const std::vector<std::string>& urls);

    // True when `url` is a runtime page that must not load because a program of another user holds the runtime's
    // port: the refusal is logged and the page saying why is shown. Asked before an address is handed to the web
    // view, which may connect to it before its navigation policy is asked.
    bool refusedForHeldPort(const std::string& url);

    void applyLanternChrome();
    // The runtime's dream night ended: remembered for the way into the lantern unless the first dream runs or the
    // operator watched it end (the main window visible and the application active).
    void noteNightEnded();
    // The page's drag strip and exclusions (CSS pixels) for the lantern chrome; no strip: nothing drags.
    void setLanternDragRegions(std::optional<Rect> strip, std::vector<Rect> exclusions);

    // ---- Page dialogs and downloads, the Dock and login answers, the window delegate with the model-step
    // reminder, the resident timers and the name and persona of record (shell_answers.cpp) ----
    void answerDockIcon(std::optional<bool> show) override;
    void answerOpenAtLogin(std::optional<bool> open) override;
    void refreshNameOfRecord() override;
    void refreshPersonaOfRecord() override;
    void rearmModelStepReminder() override;
    // Work that waits until a holding page has been drawn: it runs once, after the next page load or 1.5 s later.
    void whenHoldPainted(std::function<void()> work) override;
    WindowDelegate& windowDelegate();
    ModelStepReminder& modelStepReminder();
    const LanternWebView& lantern() const { return lantern_; }
    MainWindow* window() { return window_.get(); }
    WebView* webView() { return webView_; }
    // Draws a set-up shell payload (script-safe JSON text); a full-screen film is closed first.
    void renderOnboardingPayload(const Json& payload) override;
    // The receiver of the main web view's page messages; each owner adds its routes, called by the wiring.
    ScriptBridge& bridge() { return bridge_; }
    // The answers of rows to the page in the main window.
    PageAnswer& pageAnswer() { return pageAnswer_; }
    // The tray item with its glyph and status menu.
    StatusItem& statusItem() { return statusItem_; }
    // What the shell's parts ask of their surroundings (the wiring gives its page actions their host from here).
    ShellHosts& hosts() { return *hosts_; }

    // Text zoom of the main window's pages: the stored zoom ("jevLanternTextZoom") applied to the web view,
    // moved along the fixed steps, or reset to 1.0. The View menu's three rows call these.
    void applyTextZoom();
    void stepTextZoom(int steps);
    void zoomTextIn() { stepTextZoom(1); }
    void zoomTextOut() { stepTextZoom(-1); }
    void zoomTextReset();

    // Window constants.
    static constexpr double kContentWidth = 1024;
    static constexpr double kContentHeight = 780;
    static constexpr double kSetupFloorWidth = 960;
    static constexpr double kSetupFloorHeight = 760;
    static constexpr const char* kFrameAutosaveName = "JevLanternWindow";

protected:
    void drawPage(const Page& page) override;

private:
    void loadDocument(const std::string& html);
    void createWindow();
    void applyChrome(WindowChrome chrome, const char* name);
    // The web view's navigation policy (navigation_trust.h), with what follows the answer queued after it.
    NavigationDecision decideNavigation(const NavigationAction& action);
    // The verdict for one navigation with who holds the port (`port` as .env writes it); logs its line and, for a
    // runtime page refused because of who holds the port, shows the page saying why.
    NavigationVerdict verdictFor(const NavigationAction& action, const std::string& port);
    // Switches the main window's chrome on a later turn of the main loop; nothing without a window.
    void applyChromeLater(WindowChrome chrome);
    // Before the runtime's web UI first loads: its token sheet names the designed font families, so the view gets
    // the font lists as this computer has them (those our own pages get) as a user style sheet, once.
    void giveRuntimePagesLocalFonts();
    void windowDidResize(const ResizeInfo& info);
    bool pressed(const PointerPress& press);
    std::optional<std::string> currentPage() const;

    struct Residents;
    // Made on first use, over the platform's dialogs, notifier and scheduler.
    Residents& residents();
    // Hands the new main window's close and focus events and its web view's dialogs, downloads and page loads
    // to them.
    void attachResidents();

    std::unique_ptr<ShellHosts> hosts_;
    ShellHost& host_;
    std::unique_ptr<Residents> residents_;
    std::unique_ptr<MainWindow> window_;
    WebView* webView_ = nullptr;
    bool runtimePagesHaveLocalFonts_ = false;
    StatusItem statusItem_;
    LanternWebView lantern_;
    ScriptBridge bridge_;
    ShellPageAnswer pageAnswer_;
    CompactWindow compact_;
    LifeToken life_;
};

}  // namespace jev
