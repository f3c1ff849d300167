/*
 * Plays the part of a desktop window system in memory, with no real windows. Main windows, sheets
 * and ask panels work on one shared HeadlessContext: its script supplies monitors, pointer, title
 * bar height and saved frames, its lists hold raw pointers to the live windows, and keyWindow
 * points at the one with the focus. Calls change the fields at once and most record a text entry,
 * but news of a resize, a key change or a visibility change is queued with onMain, so the main
 * loop must run before handlers hear of it. The close and press handlers are asked directly, since
 * their answer is needed.
 */
#include "platform/headless/context.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

const char* edgeName(WindowEdge edge) {
    switch (edge) {
        case WindowEdge::north: return "north";
        case WindowEdge::south: return "south";
        case WindowEdge::east: return "east";
        case WindowEdge::west: return "west";
        case WindowEdge::northWest: return "northWest";
        case WindowEdge::northEast: return "northEast";
        case WindowEdge::southWest: return "southWest";
        case WindowEdge::southEast: return "southEast";
    }
    return "?";
}

// Falls back in steps: the monitor marked primary, else the first one listed, else a fixed
// 1920x1080 area, so centring works even with a script that has no monitors.
Rect primaryWorkArea(const HeadlessScript& script) {
    for (const auto& m : script.monitors)
        if (m.primary) return m.workArea;
    return script.monitors.empty() ? Rect{0, 0, 1920, 1080} : script.monitors.front().workArea;
}

}  // namespace

// --- Main window ---------------------------------------------------------------------------------------

HeadlessMainWindow::HeadlessMainWindow(std::shared_ptr<HeadlessContext> context, const MainWindowSpec& spec)
    : context_(std::move(context)), title_(spec.title), minContent_(spec.minContentSize) {
    // The spec gives the content size, while frame_ includes the title bar: with a 30 high bar,
    // 800x600 content makes an 800x630 frame. titleBar() reads context_, which the initialiser
    // list has already set.
    frame_ = Rect{0, 0, spec.contentSize.width, spec.contentSize.height + titleBar()};
    context_->mainWindows.push_back(this);
    record("create " + title_ + " " + headlessSize(spec.contentSize) +
           (minContent_ ? " min " + headlessSize(*minContent_) : std::string()));
}

HeadlessMainWindow::~HeadlessMainWindow() {
    eraseOne(context_->mainWindows, this);
    // keyWindow is a raw pointer, so it must not outlive the window it points at. No resigned-key
    // handler runs here.
    if (context_->keyWindow == this) context_->keyWindow = nullptr;
}

void HeadlessMainWindow::record(const std::string& entry) { context_->record("window." + entry); }

// Only classic chrome takes height from the frame. Every conversion between frame and content goes
// through this, so the two sizes agree whichever chrome is set.
double HeadlessMainWindow::titleBar() const {
    return chrome_ == WindowChrome::classic ? context_->script.titleBarHeight : 0;
}

void HeadlessMainWindow::setTitle(const std::string& title) {
    record("setTitle " + title);
    title_ = title;
}

Size HeadlessMainWindow::contentSize() const { return Size{frame_.width, frame_.height - titleBar()}; }

// A frame change reports the new size on the main loop, as the window system's configure event would.
void HeadlessMainWindow::applyFrame(const Rect& frame, bool byHand) {
    // Compared before frame_ is overwritten. A pure move is still saved under the autosave name
    // but queues no resize callback.
    const bool resized = frame.size() != frame_.size();
    frame_ = frame;
    if (!autosaveName_.empty()) context_->script.savedFrames[autosaveName_] = frame_;
    if (!resized) return;
    // The sizes are read when the callback runs, not when it is queued: two resizes before the
    // loop turns give two calls, both with the final size. byHand is captured per change, and the
    // guard drops the call if the window has gone.
    onMain(life_.guard([this, byHand] {
        if (!resized_) return;
        resized_(ResizeInfo{contentSize(), frame_, byHand});
    }));
}

void HeadlessMainWindow::setFrame(const Rect& frame) {
    record("setFrame " + headlessRect(frame));
    applyFrame(frame, false);
}

void HeadlessMainWindow::setContentSize(Size size) {
    record("setContentSize " + headlessSize(size));
    applyFrame(Rect{frame_.x, frame_.y, size.width, size.height + titleBar()}, false);
}

void HeadlessMainWindow::center() {
    record("center");
    const Rect area = primaryWorkArea(context_->script);
    // Half the spare room goes on each side: an 800x600 frame in a 1920x1080 area at 0,0 lands at
    // x 560, y 240. A frame larger than the area gets a negative offset and overhangs equally.
    applyFrame(Rect{area.x + (area.width - frame_.width) / 2, area.y + (area.height - frame_.height) / 2,
                    frame_.width, frame_.height},
               false);
}

// When the name has no saved frame, the window keeps its present frame and the answer is false.
bool HeadlessMainWindow::restoreFrame(const std::string& name) {
    auto it = context_->script.savedFrames.find(name);
    const bool found = it != context_->script.savedFrames.end();
    record("restoreFrame " + name + (found ? " -> " + headlessRect(it->second) : std::string(" -> none")));
    if (found) applyFrame(it->second, false);
    return found;
}

void HeadlessMainWindow::setFrameAutosaveName(const std::string& name) {
    record("setFrameAutosaveName " + name);
    autosaveName_ = name;
    // Naming stores the current frame at once, replacing what was saved under that name. To bring
    // back an earlier frame, call restoreFrame first. An empty name stops further saving.
    if (!name.empty()) context_->script.savedFrames[name] = frame_;
}

void HeadlessMainWindow::setChrome(WindowChrome chrome) {
    record(std::string("setChrome ") + (chrome == WindowChrome::classic ? "classic" : "lantern"));
    chrome_ = chrome;  // the frame stays; the content gains or loses the title bar
}

void HeadlessMainWindow::setOpacity(double opacity) {
    record("setOpacity " + headlessNumber(opacity));
    opacity_ = opacity;
}

void HeadlessMainWindow::present() {
    record("show");
    visible_ = true;
    iconified_ = false;
    toldLater();
    // Read before the key is handed over; afterwards the window could not tell a fresh gain from a
    // repeated present(), which must not announce the key again.
    const bool wasKey = isKey();
    context_->giveKeyTo(this);
    if (!wasKey) {
        onMain(life_.guard([this] {
            // Asked again on delivery, as the key may have moved on while the callback waited in
            // the queue.
            if (becameKey_ && isKey()) becameKey_();
        }));
    }
}

void HeadlessMainWindow::hide() {
    record("hide");
    visible_ = false;
    toldLater();
    if (isKey()) {
        // Cleared before loseKey(), whose callback stays silent if this window holds the key when
        // it runs.
        context_->keyWindow = nullptr;
        loseKey();
    }
}

void HeadlessMainWindow::deiconify() {
    record("deiconify");
    iconified_ = false;
    toldLater();
}

// As on the desktop, a change of visibility is told later, once the window system has made it.
void HeadlessMainWindow::toldLater() {
    onMain(life_.guard([this] { visibilityMayHaveChanged(); }));
}

void HeadlessMainWindow::raiseWithoutActivating() { record("raise"); }

bool HeadlessMainWindow::isKey() const { return context_->keyWindow == this; }

// Callers clear keyWindow first. If the window is presented again before the loop turns, the
// queued callback finds it key once more and the loss is not reported.
void HeadlessMainWindow::loseKey() {
    onMain(life_.guard([this] {
        if (resignedKey_ && !isKey()) resignedKey_();
    }));
}

void HeadlessMainWindow::beginMoveDrag(const PointerPress& press) {
    record("beginMoveDrag " + headlessNumber(press.point.x) + "," + headlessNumber(press.point.y));
}

void HeadlessMainWindow::beginResizeDrag(WindowEdge edge, const PointerPress& press) {
    record(std::string("beginResizeDrag ") + edgeName(edge));
}

void HeadlessMainWindow::toggleMaximize() {
    record("toggleMaximize");
    maximized_ = !maximized_;
}

WebView& HeadlessMainWindow::createWebView(const WebViewOptions& options) {
    // Built on the first call and kept; later calls return the same view and ignore their options.
    if (!webView_) {
        record("createWebView");
        webView_ = std::make_unique<HeadlessWebView>(context_, "webview", options);
    }
    return *webView_;
}

bool HeadlessMainWindow::requestClose() {
    // With no handler set, closing is allowed. A refusal leaves the window as it is, and even an
    // allowed close only hides or iconifies it: the object lives until its owner destroys it.
    const bool close = shouldClose_ ? shouldClose_() : true;
    record(std::string("close -> ") + (close ? "closed" : "kept"));
    // As the gtk backend does: hidden while a tray host can bring it back, else minimised into the task bar.
    if (close && visible_) {
        if (context_->trayHost) hide();
        else iconify();
    }
    return close;
}

void HeadlessMainWindow::resignKeyToOtherApp() {
    if (!isKey()) return;
    context_->keyWindow = nullptr;
    loseKey();
}

// visible_ stays true, so being minimised is told apart from being hidden by iconified_ alone.
void HeadlessMainWindow::iconify() {
    record("iconify");
    iconified_ = true;
    toldLater();
    resignKeyToOtherApp();
}

// Plays the user's drag: nothing is recorded, and the resize handler sees byHand as true, unlike
// the program's own setContentSize().
void HeadlessMainWindow::resizeByHand(Size content) {
    applyFrame(Rect{frame_.x, frame_.y, content.width, content.height + titleBar()}, true);
}

bool HeadlessMainWindow::press(const PointerPress& press) { return press_ ? press_(press) : false; }

// --- Sheet ---------------------------------------------------------------------------------------------

HeadlessSheetWindow::HeadlessSheetWindow(std::shared_ptr<HeadlessContext> context, const SheetWindowSpec& spec,
                                         MainWindow* parent)
    : context_(std::move(context)), spec_(spec), parent_(parent) {
    context_->sheets.push_back(this);
    context_->record("sheet.create " + spec_.title + " " + headlessSize(spec_.contentSize) +
                     (parent_ ? " on window" : " alone"));
}

HeadlessSheetWindow::~HeadlessSheetWindow() { eraseOne(context_->sheets, this); }

void HeadlessSheetWindow::present() {
    context_->record("sheet.show");
    visible_ = true;
}

void HeadlessSheetWindow::close() {
    context_->record("sheet.close");
    visible_ = false;
    closed_ = true;
    // Destroys the page along with the sheet's showing, so references from createWebView() end
    // here, while the sheet object itself stays listed until its destructor.
    webView_.reset();
}

WebView& HeadlessSheetWindow::createWebView(const WebViewOptions& options) {
    if (!webView_) {
        context_->record("sheet.createWebView");
        webView_ = std::make_unique<HeadlessWebView>(context_, "sheet.webview", options);
    }
    return *webView_;
}

// --- Ask panel -----------------------------------------------------------------------------------------

HeadlessAskPanelWindow::HeadlessAskPanelWindow(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {
    context_->askPanels.push_back(this);
}

HeadlessAskPanelWindow::~HeadlessAskPanelWindow() {
    eraseOne(context_->askPanels, this);
    if (context_->keyWindow == this) context_->keyWindow = nullptr;
}

void HeadlessAskPanelWindow::ensure(const Rect& monitorFrame) {
    // Repeated calls for the same monitor frame do nothing and leave no entry; a different frame
    // records a new one.
    if (built_ && frame_ == monitorFrame) return;
    context_->record("askPanel.ensure " + headlessRect(monitorFrame));
    built_ = true;
    frame_ = monitorFrame;
}

void HeadlessAskPanelWindow::orderFront() {
    context_->record("askPanel.orderFront");
    visible_ = true;
    context_->giveKeyTo(this);  // on Linux the panel takes the focus
}

void HeadlessAskPanelWindow::orderOut() {
    context_->record("askPanel.orderOut");
    visible_ = false;
    // Another window may have taken the key since the panel came up, so it is cleared only if
    // still the panel's. It is not passed on to a main window.
    if (context_->keyWindow == this) context_->keyWindow = nullptr;
}

void HeadlessAskPanelWindow::setInputShapes(const std::vector<Rect>& shapes) {
    context_->record("askPanel.setInputShapes " + std::to_string(shapes.size()));
    inputShapes_ = shapes;
}

void HeadlessAskPanelWindow::setGlass(const std::vector<GlassShape>& shapes) {
    context_->record("askPanel.setGlass " + std::to_string(shapes.size()));
    glass_ = shapes;
}

bool HeadlessAskPanelWindow::supportsTransparency() const { return context_->script.composited; }

WebView& HeadlessAskPanelWindow::createWebView(const WebViewOptions& options) {
    if (!webView_) {
        context_->record("askPanel.createWebView");
        webView_ = std::make_unique<HeadlessWebView>(context_, "askPanel.webview", options);
    }
    return *webView_;
}

// --- Window system and screens -------------------------------------------------------------------------

HeadlessWindowSystem::HeadlessWindowSystem(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

std::unique_ptr<MainWindow> HeadlessWindowSystem::createMainWindow(const MainWindowSpec& spec) {
    return std::make_unique<HeadlessMainWindow>(context_, spec);
}

std::unique_ptr<SheetWindow> HeadlessWindowSystem::createSheetWindow(const SheetWindowSpec& spec, MainWindow* parent) {
    return std::make_unique<HeadlessSheetWindow>(context_, spec, parent);
}

std::unique_ptr<AskPanelWindow> HeadlessWindowSystem::createAskPanel() {
    return std::make_unique<HeadlessAskPanelWindow>(context_);
}

std::vector<HeadlessMainWindow*> HeadlessWindowSystem::mainWindows() const { return context_->mainWindows; }

// The newest window still alive, or null when there is none. The pointer is borrowed: the caller
// of createMainWindow() owns the window.
HeadlessMainWindow* HeadlessWindowSystem::mainWindow() const {
    return context_->mainWindows.empty() ? nullptr : context_->mainWindows.back();
}

HeadlessSheetWindow* HeadlessWindowSystem::sheet() const {
    return context_->sheets.empty() ? nullptr : context_->sheets.back();
}

HeadlessAskPanelWindow* HeadlessWindowSystem::askPanel() const {
    return context_->askPanels.empty() ? nullptr : context_->askPanels.back();
}

HeadlessScreens::HeadlessScreens(std::shared_ptr<HeadlessContext> context) : context_(std::move(context)) {}

std::vector<Monitor> HeadlessScreens::monitors() const { return context_->script.monitors; }

std::optional<Point> HeadlessScreens::pointer() const { return context_->script.pointer; }

// The first match in script order wins, so where frames overlap the earlier monitor is returned; a
// point outside them all gives nullopt.
std::optional<Monitor> HeadlessScreens::monitorAt(Point point) const {
    for (const auto& m : context_->script.monitors)
        if (m.frame.contains(point)) return m;
    return std::nullopt;
}

}  // namespace jev
