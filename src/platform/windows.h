#pragma once
// The application's windows: the main window, the sheet that hosts the conversation chooser, the ask panel,
// and the screens they live on. Each window hosts one web view, created by the window.
//
// Threads: every call on the main thread; every callback on the main thread. Handlers set with on*()
// replace the previous one.
//
// Not on Linux: window positions are hints to the window manager (none on Wayland); there is no occlusion
// state (a covered window counts as visible); opacity needs a compositor; there is no live-resize flag
// ("by hand" is known only for drags we began).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"
#include "platform/web_view.h"

namespace jev {

// classic: an ordinary title bar; lantern: no title bar, the page draws everything and declares where the
// window may be dragged.
enum class WindowChrome { classic, lantern };

enum class WindowEdge { north, south, east, west, northWest, northEast, southWest, southEast };

// A mouse press on the window's content, in content coordinates (top-left origin).
struct PointerPress {
    Point point;
    Point rootPoint;  // the same press in screen coordinates
    int button = 1;
    int clickCount = 1;
    std::uint32_t time = 0;  // event time, passed back to drags
};

struct ResizeInfo {
    Size content;
    Rect frame;
    bool byHand = false;  // a drag the operator made (only drags that we began are known as such)
};

struct MainWindowSpec {
    std::string title;
    Size contentSize{1024, 780};
    std::optional<Size> minContentSize;
};

class MainWindow {
public:
    virtual ~MainWindow() = default;

    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;

    // --- Frame ----------------------------------------------------------------------------------------
    // The outer frame (title bar included) and the content size.
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual Size contentSize() const = 0;
    virtual void setContentSize(Size size) = 0;
    virtual std::optional<Size> minContentSize() const = 0;
    virtual void center() = 0;
    // Applies the place saved under `name` (the outer frame's corner and the content size, so that the size
    // never depends on the chrome or the decorations); false when none is saved (nothing changes).
    virtual bool restoreFrame(const std::string& name) = 0;
    // From now on every frame change is saved under `name`.
    virtual void setFrameAutosaveName(const std::string& name) = 0;

    // --- Look -----------------------------------------------------------------------------------------
    // Switches the chrome; the outer frame is not moved (the content grows or shrinks by the title bar).
    virtual void setChrome(WindowChrome chrome) = 0;
    virtual WindowChrome chrome() const = 0;
    // 0..1; cosmetic only (no effect without a compositor).
    virtual void setOpacity(double opacity) = 0;

    // --- Showing --------------------------------------------------------------------------------------
    // Shows, de-iconifies, raises and focuses the window.
    virtual void present() = 0;
    // Orders the window out; it lives on and can be presented again, where it was.
    virtual void hide() = 0;
    virtual void deiconify() = 0;
    virtual void raiseWithoutActivating() = 0;
    // Shown and not iconified.
    virtual bool isVisibleOnScreen() const = 0;
    // The active (focused) window.
    virtual bool isKey() const = 0;

    // --- Moving by the page's drag regions --------------------------------------------------------------
    virtual void beginMoveDrag(const PointerPress& press) = 0;
    virtual void beginResizeDrag(WindowEdge edge, const PointerPress& press) = 0;
    virtual void toggleMaximize() = 0;

    // --- Content --------------------------------------------------------------------------------------
    // Creates the window's web view, filling its content. Once per window: a second call answers the view
    // already made (options ignored).
    virtual WebView& createWebView(const WebViewOptions& options) = 0;
    virtual WebView* webView() = 0;

    // --- Events ---------------------------------------------------------------------------------------
    // The operator asks to close the window: true lets it close, false keeps it. Without a handler it closes.
    // Closing never destroys it: with a tray host it is hidden (the tray brings it back); without one it is
    // minimised and stays in the task bar, the desktop's only way back to it.
    virtual void onShouldClose(std::function<bool()> handler) = 0;
    virtual void onDidBecomeKey(std::function<void()> handler) = 0;
    virtual void onDidResignKey(std::function<void()> handler) = 0;
    // The window came on screen (shown and not iconified) or left it (hidden or iconified): told once per change,
    // with isVisibleOnScreen() as it now answers.
    virtual void onDidChangeVisibility(std::function<void(bool onScreen)> handler) = 0;
    virtual void onDidResize(std::function<void(const ResizeInfo&)> handler) = 0;
    // A button press on the content, before the web view sees it: answer true to consume it (the page
    // then never sees it), for example after beginMoveDrag.
    virtual void onButtonPress(std::function<bool(const PointerPress&)> handler) = 0;
};

// A main window that keeps its event handlers in fields: what both backends do. They call the fields when the
// event happens.
class MainWindowWithHandlers : public MainWindow {
public:
    void onShouldClose(std::function<bool()> handler) final { shouldClose_ = std::move(handler); }
    void onDidBecomeKey(std::function<void()> handler) final { becameKey_ = std::move(handler); }
    void onDidResignKey(std::function<void()> handler) final { resignedKey_ = std::move(handler); }
    void onDidChangeVisibility(std::function<void(bool)> handler) final { visibility_ = std::move(handler); }
    void onDidResize(std::function<void(const ResizeInfo&)> handler) final { resized_ = std::move(handler); }
    void onButtonPress(std::function<bool(const PointerPress&)> handler) final { press_ = std::move(handler); }

protected:
    std::function<bool()> shouldClose_;
    std::function<void()> becameKey_, resignedKey_;
    std::function<void(bool)> visibility_;
    // What the visibility handler was last told.
    bool toldOnScreen_ = false;
    // Tells the visibility handler when isVisibleOnScreen() no longer answers what it was last told.
    void visibilityMayHaveChanged() {
        const bool now = isVisibleOnScreen();
        if (now == toldOnScreen_) return;
        toldOnScreen_ = now;
        if (visibility_) visibility_(now);
    }
    std::function<void(const ResizeInfo&)> resized_;
    std::function<bool(const PointerPress&)> press_;
};

struct SheetWindowSpec {
    std::string title;
    Size contentSize{720, 640};
    bool closable = false;
};

// A window kept in front of its parent and modal to it (centred on the screen without a parent).
class SheetWindow {
public:
    virtual ~SheetWindow() = default;
    virtual void present() = 0;
    // Takes the sheet away for good (its web view goes with it).
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    virtual WebView& createWebView(const WebViewOptions& options) = 0;
    virtual WebView* webView() = 0;
};

// A shape the ask page reports for its cards; glass is drawn under it where the platform can (nowhere on
// Linux: recorded only).
struct GlassShape {
    Rect rect;  // page coordinates: top-left of the panel's monitor
    double radius = 0;
    bool orb = false;
};

// The borderless ask panel over everything. With a compositor it covers the whole monitor, transparent,
// and takes clicks only inside the input shapes; without one the application shows a card-sized panel.
// Not on Linux: a panel that takes keys without activating (it becomes the active window), glass.
class AskPanelWindow {
public:
    virtual ~AskPanelWindow() = default;
    // Places the panel on that monitor's frame (builds it on the first call); unchanged when already there.
    virtual void ensure(const Rect& monitorFrame) = 0;
    virtual Rect frame() const = 0;
    // Shows it above other windows and gives it the keyboard.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // Where the panel takes clicks, in panel coordinates; empty: the whole panel.
    virtual void setInputShapes(const std::vector<Rect>& shapes) = 0;
    virtual void setGlass(const std::vector<GlassShape>& shapes) = 0;
    // Whether transparency is available (a compositing window manager).
    virtual bool supportsTransparency() const = 0;
    virtual WebView& createWebView(const WebViewOptions& options) = 0;
    virtual WebView* webView() = 0;
};

struct Monitor {
    std::string name;
    Rect frame;
    Rect workArea;  // without panels and docks
    bool primary = false;
};

class Screens {
public:
    virtual ~Screens() = default;
    // Monitors in the display's order.
    virtual std::vector<Monitor> monitors() const = 0;
    // The pointer in screen coordinates; none where the platform does not tell (Wayland).
    virtual std::optional<Point> pointer() const = 0;
    // The monitor containing the point; none when no monitor does.
    virtual std::optional<Monitor> monitorAt(Point point) const = 0;
};

// Makes the windows. The application keeps what it makes.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) = 0;
    // parent may be null (then the sheet is centred on the screen).
    virtual std::unique_ptr<SheetWindow> createSheetWindow(const SheetWindowSpec& spec, MainWindow* parent) = 0;
    virtual std::unique_ptr<AskPanelWindow> createAskPanel() = 0;
};

}  // namespace jev
