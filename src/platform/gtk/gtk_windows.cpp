// Windows: the main window, the sheet, the ask panel, and the screens. Each is a GtkWindow holding one web
// view. Closing a window hides it (the application decides); nothing is destroyed until its owner lets go.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

// Builds the GTK side of the window layer: factories hand out main, sheet and ask panel windows,
// plus a read-only view of the monitors and pointer. Windows share one GtkContext, which holds the
// window list, the key capture hook and the saved places. Each window registers with it after
// creation and must leave it before being destroyed. GTK signals run into the main window's
// handlers, which update its state first and then call the application's callbacks. Moves and
// resizes also start a delayed save, which goes through the context to the frame store on disk.
GtkMainWindowImpl* mainOf(gpointer data) { return static_cast<GtkMainWindowImpl*>(data); }

GdkWindowEdge gdkEdge(WindowEdge edge) {
    switch (edge) {
        case WindowEdge::north: return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::south: return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::east: return GDK_WINDOW_EDGE_EAST;
        case WindowEdge::west: return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::northWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::northEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::southWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case WindowEdge::southEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    // Reached when the value matches none of the cases. With no default label, the compiler can
    // still warn about an enumerator left out of the switch.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Translates GDK's modifier bits into our own. Super and Meta both become super, and bits such as
// Caps Lock are dropped, so Caps Lock with Control and Shift yields just control and shift.
std::uint32_t keymods(guint state) {
    std::uint32_t mods = 0;
    if (state & GDK_SHIFT_MASK) mods |= keymod::shift;
    if (state & GDK_CONTROL_MASK) mods |= keymod::control;
    if (state & GDK_MOD1_MASK) mods |= keymod::alt;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK)) mods |= keymod::super;
    return mods;
}

// Every window of ours feeds the shortcut recorder before the page sees a key.
void connectKeyCapture(GtkWindow* window, GtkContext* context) {
    // Connected handlers run before GtkWindow's own key handling, which passes the key to the
    // focused widget; returning TRUE therefore keeps it from the page. The context travels as a
    // raw pointer, so it has to outlive the window.
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer ctx) -> gboolean {
        return static_cast<GtkContext*>(ctx)->captureKey(event);
    }), context);
}

}  // namespace

// --- Context bookkeeping -------------------------------------------------------------------------------

void GtkContext::addWindow(GtkWindow* window) {
    // The list holds plain pointers and takes no reference, so the owner must call removeWindow
    // before it destroys the window.
    windows.push_back(window);
    // Only a running application takes windows (before its start-up GTK refuses them).
    if (app && g_application_get_is_registered(G_APPLICATION(app))) gtk_application_add_window(app, window);
}

// The main window leaves the task bar only when the accessory policy is on and a tray host exists
// to bring it back. Both flags are read at the moment of the call, so a change to either takes
// effect only when this runs again.
void GtkContext::applyTaskbarHint() {
    if (mainWindow) gtk_window_set_skip_taskbar_hint(mainWindow, accessoryPolicy && trayHost);
}

void GtkContext::removeWindow(GtkWindow* window) {
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    // Cleared so that applyTaskbarHint does not reach a window that is about to be destroyed.
    if (mainWindow == window) mainWindow = nullptr;
}

// A missing or unreadable file leaves savedPlaces as it was. A successful read replaces the whole
// map, including places recorded earlier in the session.
void GtkContext::loadFrames() {
    if (config.frameStore.empty()) return;
    std::ifstream in(config.frameStore);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    savedPlaces = parseWindowPlaces(text);
}

void GtkContext::savePlace(const std::string& name, const WindowPlace& place) {
    auto it = savedPlaces.find(name);
    // Repeated saves of an unchanged place stop here and cost no disk write.
    if (it != savedPlaces.end() && it->second == place) return;
    savedPlaces[name] = place;
    // Without a store path the place is still remembered in memory, so restoreFrame works for the
    // rest of the session.
    if (config.frameStore.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(config.frameStore.parent_path(), ec);
    // The new text goes to a sibling file that is then renamed over the store, so a reader finds
    // either the old or the new contents. Being in the same directory keeps the rename within one
    // file system.
    const auto temp = config.frameStore.string() + ".tmp";
    {
        // The enclosing block closes the stream before the rename, so buffered text has been
        // flushed to the temporary file by then.
        std::ofstream out(temp, std::ios::trunc);
        out << formatWindowPlaces(savedPlaces);
        if (!out) return;
    }
    std::filesystem::rename(temp, config.frameStore, ec);
}

// Returns true when the recorder consumed the key, which stops it from travelling on. With no
// recorder installed, keys pass untouched.
bool GtkContext::captureKey(GdkEventKey* event) {
    if (!keyCapture) return false;
    KeyPress press;
    // Folded to lower case so a shortcut does not depend on Shift or Caps Lock: Shift+A gives the
    // keyval for a, the shift modifier and chars "a", while keyName comes from the raw keyval and
    // reads "A".
    press.keyval = gdk_keyval_to_lower(event->keyval);
    press.mods = keymods(event->state);
    if (const char* name = gdk_keyval_name(event->keyval)) press.keyName = name;
    const gunichar c = gdk_keyval_to_unicode(press.keyval);
    // Keys that produce no character, such as F5, give zero here and leave chars empty.
    if (c) {
        // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed buffer supplies
        // it.
        char buffer[8] = {};
        g_unichar_to_utf8(c, buffer);
        press.chars = buffer;
    }
    // Called through a copy, because clearing keyCapture from inside the handler would otherwise
    // destroy the function while it is running.
    auto handler = keyCapture;  // it may stop the capture
    return handler(press);
}

// --- Main window ---------------------------------------------------------------------------------------

GtkMainWindowImpl::GtkMainWindowImpl(std::shared_ptr<GtkContext> context, const MainWindowSpec& spec)
    : context_(std::move(context)), minContent_(spec.minContentSize) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Takes a reference of our own beside the toolkit's, so window_ stays a valid object until the
    // destructor releases it.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(spec.contentSize.width), static_cast<int>(spec.contentSize.height));
    if (minContent_) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(minContent_->width);
        hints.min_height = static_cast<int>(minContent_->height);
        // Only the minimum size is flagged as set, so GTK ignores the other zeroed fields.
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // Seeded with the requested size, so a first configure event at that same size is not reported
    // as a resize.
    lastSize_ = spec.contentSize;
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        return mainOf(self)->deleteEvent();
    }), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
        mainOf(self)->activeChanged();
    }), this);
    // Returning FALSE lets GTK's own configure handling run, which it needs to track the window's
    // size.
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        mainOf(self)->configured();
        return FALSE;
    }), this);
    // After GTK's own handlers, so that the window's visible flag and state are already the new ones.
    for (const char* signal : {"show", "hide"})
        g_signal_connect_after(window_, signal, G_CALLBACK(+[](GtkWidget*, gpointer self) { mainOf(self)->visibilityEvent(); }), this);
    g_signal_connect_after(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
        mainOf(self)->visibilityEvent();
        return FALSE;
    }), this);
    connectKeyCapture(window_, context_.get());
    context_->addWindow(window_);
    // Has to be set before applyTaskbarHint, which acts on the context's mainWindow.
    context_->mainWindow = window_;
    context_->applyTaskbarHint();
}

GtkMainWindowImpl::~GtkMainWindowImpl() {
    // A pending save is carried out now, while the window can still report its place. The timer
    // must go in any case, since its callback holds a pointer to this object.
    if (saveTimer_) {
        g_source_remove(saveTimer_);
        savePlace();
    }
    // Done before the window is destroyed: destruction can emit signals such as hide, which would
    // call back into an object being torn down.
    g_signal_handlers_disconnect_by_data(window_, this);
    slot_.view.reset();
    context_->removeWindow(window_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void GtkMainWindowImpl::setTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

std::string GtkMainWindowImpl::title() const {
    const char* t = gtk_window_get_title(window_);
    return t ? t : "";
}

// A mapped window reports its outer extents, decorations included. Before that there is no frame
// to measure, so the result is the requested position with the content size.
Rect GtkMainWindowImpl::frame() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle r{};
        gdk_window_get_frame_extents(gdk, &r);
        return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    return Rect{double(x), double(y), double(w), double(h)};
}

// The decorations' share of the frame, as the window manager reports it (none before the window is shown).
static Size decorations(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return {};
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    // An 802 by 637 frame around 800 by 600 of content gives 2 by 37. The clamp keeps a frame
    // reported smaller than the content from yielding a negative share.
    return Size{double(std::max(0, r.width - w)), double(std::max(0, r.height - h))};
}

// The rectangle is an outer frame, but gtk_window_resize takes the content size, so the
// decorations are subtracted. With decorations of 2 by 37, a 1002 by 737 frame asks for 1000 by
// 700. GTK requires positive sizes, hence the floor of 1.
void GtkMainWindowImpl::setFrame(const Rect& frame) {
    const Size deco = decorations(window_);
    gtk_window_move(window_, static_cast<int>(frame.x), static_cast<int>(frame.y));
    gtk_window_resize(window_, std::max(1, static_cast<int>(frame.width - deco.width)),
                      std::max(1, static_cast<int>(frame.height - deco.height)));
}

Size GtkMainWindowImpl::contentSize() const {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return Size{double(w), double(h)};
}

void GtkMainWindowImpl::setContentSize(Size size) {
    gtk_window_resize(window_, std::max(1, static_cast<int>(size.width)), std::max(1, static_cast<int>(size.height)));
}

void GtkMainWindowImpl::center() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor, in which case the first one is used.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const Rect f = frame();
    // Centred in the work area, which leaves out panels and docks. For an 800 by 600 frame in a
    // 1920 by 1050 area starting at (0, 30), the window goes to (560, 255).
    gtk_window_move(window_, area.x + static_cast<int>((area.width - f.width) / 2),
                    area.y + static_cast<int>((area.height - f.height) / 2));
}

// Pairs the window's position with its content size, exactly what gtk_window_move and
// gtk_window_resize accept, so restoreFrame needs no decoration arithmetic.
WindowPlace GtkMainWindowImpl::place() const {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    return WindowPlace{Point{double(x), double(y)}, Size{double(w), double(h)}};
}

void GtkMainWindowImpl::savePlace() {
    // When the timer calls this, its source is about to remove itself, so the id must be forgotten
    // here; removing it later would name a dead source. hide and the destructor remove a live
    // source before they call.
    saveTimer_ = 0;
    if (!autosaveName_.empty()) context_->savePlace(autosaveName_, place());
}

// Returns false and leaves the window alone when nothing is stored under the name, so the caller
// can choose a placement itself.
bool GtkMainWindowImpl::restoreFrame(const std::string& name) {
    auto it = context_->savedPlaces.find(name);
    if (it == context_->savedPlaces.end()) return false;
    const WindowPlace& saved = it->second;
    gtk_window_move(window_, static_cast<int>(saved.origin.x), static_cast<int>(saved.origin.y));
    gtk_window_resize(window_, std::max(1, static_cast<int>(saved.content.width)),
                      std::max(1, static_cast<int>(saved.content.height)));
    return true;
}

void GtkMainWindowImpl::setFrameAutosaveName(const std::string& name) {
    autosaveName_ = name;
    // Records the current place at once, replacing what was stored under this name. To reuse an
    // older place, call restoreFrame before this.
    savePlace();
}

void GtkMainWindowImpl::setChrome(WindowChrome chrome) {
    // The window manager's frame stays in both chromes: on this desktop its title bar holds the only close,
    // minimise and maximise buttons, and a window without them cannot be closed or moved by the usual means.
    // The lantern's page still declares where it may be dragged; that works inside the frame as well.
    chrome_ = chrome;
}

void GtkMainWindowImpl::setOpacity(double opacity) { gtk_widget_set_opacity(GTK_WIDGET(window_), opacity); }

void GtkMainWindowImpl::present() {
    // A window manager may place a window afresh when it is mapped again, so the position noted by
    // hide is requested first. It is used once, then dropped.
    if (hiddenAt_) {
        gtk_window_move(window_, static_cast<int>(hiddenAt_->x), static_cast<int>(hiddenAt_->y));
        hiddenAt_.reset();
    }
    // Passing the time of the current event lets the window manager see that a user action asked
    // for the focus.
    gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

void GtkMainWindowImpl::hide() {
    // A second hide must stop here, or it would overwrite hiddenAt_ with the position of a window
    // no longer on screen.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    hiddenAt_ = place().origin;
    // The delayed save is replaced by an immediate one, taken while the window is still shown and
    // its position is meaningful.
    if (saveTimer_) g_source_remove(saveTimer_);
    savePlace();
    gtk_widget_hide(GTK_WIDGET(window_));
}

void GtkMainWindowImpl::deiconify() { gtk_window_deiconify(window_); }

// Changes the stacking order without asking for focus; before the window is realized there is
// nothing to raise.
void GtkMainWindowImpl::raiseWithoutActivating() {
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(gdk);
}

bool GtkMainWindowImpl::isVisibleOnScreen() const {
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // GTK still counts a minimised window as visible, so the iconified state is checked as well. A
    // window shown but not yet realized counts as on screen.
    return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool GtkMainWindowImpl::isKey() const { return gtk_window_is_active(window_); }

// Hands the gesture to the window manager, which needs the button, root position and time of the
// press that began it, as buttonPressed filled them in.
void GtkMainWindowImpl::beginMoveDrag(const PointerPress& press) {
    gtk_window_begin_move_drag(window_, press.button, static_cast<int>(press.rootPoint.x), static_cast<int>(press.rootPoint.y),
                               press.time);
}

void GtkMainWindowImpl::beginResizeDrag(WindowEdge edge, const PointerPress& press) {
    // Marks the resizes that follow as made by hand, for configured to pass on. The mark lasts
    // until the next plain press or until the window loses focus.
    dragByHand_ = true;
    gtk_window_begin_resize_drag(window_, gdkEdge(edge), press.button, static_cast<int>(press.rootPoint.x),
                                 static_cast<int>(press.rootPoint.y), press.time);
}

void GtkMainWindowImpl::toggleMaximize() {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}

WebView& GtkMainWindowImpl::createWebView(const WebViewOptions& options) {
    // Read before create fills the slot. The size request and press handler are attached only when
    // the slot was empty, so asking again for an existing view does not make one press arrive
    // twice.
    const bool fresh = !slot_.view;
    WebView& view = slot_.create(context_, window_, options);
    if (fresh) {
        if (minContent_)
            gtk_widget_set_size_request(slot_.view->widget(), static_cast<int>(minContent_->width),
                                        static_cast<int>(minContent_->height));
        // Connected before WebKit's own handler, so a consumed press never reaches the page.
        g_signal_connect(slot_.view->widget(), "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
            return mainOf(self)->buttonPressed(e);
        }), this);
    }
    return view;
}

gboolean GtkMainWindowImpl::deleteEvent() {
    // The callback may refuse the close; with none set, the request is granted.
    const bool close = shouldClose_ ? shouldClose_() : true;
    if (!close) return TRUE;
    // With a tray host the tray is the way back, so the window goes away; without one it is minimised and stays in
    // the task bar, the desktop's only way back to it.
    if (context_->trayHost) hide();
    else gtk_window_iconify(window_);
    return TRUE;  // never destroyed by the toolkit
}

void GtkMainWindowImpl::activeChanged() {
    const bool key = gtk_window_is_active(window_);
    // The notification can arrive without a real change. Comparing with the last known state means
    // each callback fires only on an actual switch.
    if (key == wasKey_) return;
    wasKey_ = key;
    if (key) {
        gtk_window_set_urgency_hint(window_, FALSE);
        if (becameKey_) becameKey_();
    } else {
        // Losing focus ends the gesture, so later resizes are no longer credited to the user's
        // hand.
        dragByHand_ = false;
        if (resignedKey_) resignedKey_();
    }
}

void GtkMainWindowImpl::configured() {
    const Size now = contentSize();
    // Saved once the window manager has settled it: a window being mapped is configured a few times in a row,
    // first at a place the window manager has not given yet.
    if (!autosaveName_.empty()) {
        // Each event restarts the wait, so only the last one leads to a save: events at 0, 100 and
        // 250 ms produce a single save at about 550 ms.
        if (saveTimer_) g_source_remove(saveTimer_);
        saveTimer_ = g_timeout_add(300, +[](gpointer self) -> gboolean {
            mainOf(self)->savePlace();
            return G_SOURCE_REMOVE;
        }, this);
    }
    // A pure move ends here, having only scheduled the save.
    if (now == lastSize_) return;
    // Updated before the callback, so if that resizes the window again, the next event is compared
    // with the right size.
    lastSize_ = now;
    if (resized_) resized_(ResizeInfo{now, frame(), dragByHand_});
}

gboolean GtkMainWindowImpl::buttonPressed(GdkEventButton* event) {
    if (!press_) return FALSE;
    // A new press starts a new gesture. The reset precedes the callback because the callback may
    // call beginResizeDrag, which sets the flag again.
    if (event->type == GDK_BUTTON_PRESS) dragByHand_ = false;
    PointerPress press;
    press.point = Point{event->x, event->y};
    press.rootPoint = Point{event->x_root, event->y_root};
    press.button = static_cast<int>(event->button);
    // GDK sends the multiple-click event in addition to the plain presses, so a double click
    // reaches the callback with counts 1, 1 and then 2.
    press.clickCount = event->type == GDK_2BUTTON_PRESS ? 2 : event->type == GDK_3BUTTON_PRESS ? 3 : 1;
    press.time = event->time;
    return press_(press) ? TRUE : FALSE;
}

// Gives null for a null window as well as for a MainWindow of another implementation, which
// callers treat as having no parent.
GtkWindow* gtkWindowOf(const MainWindow* window) {
    auto* impl = dynamic_cast<const GtkMainWindowImpl*>(window);
    return impl ? impl->window() : nullptr;
}

// --- Sheet ---------------------------------------------------------------------------------------------

namespace {

// A secondary window, modal over its parent when there is one. The page and the window have
// separate lifetimes: close drops the page but keeps the GtkWindow, so webView returns null
// afterwards until a new view is created.
class GtkSheetWindowImpl final : public SheetWindow {
public:
    GtkSheetWindowImpl(std::shared_ptr<GtkContext> context, const SheetWindowSpec& spec, MainWindow* parent)
        : context_(std::move(context)) {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_object_ref_sink(window_);
        gtk_window_set_title(window_, spec.title.c_str());
        gtk_window_set_default_size(window_, static_cast<int>(spec.contentSize.width), static_cast<int>(spec.contentSize.height));
        gtk_window_set_deletable(window_, spec.closable);
        if (GtkWindow* p = gtkWindowOf(parent)) {
            gtk_window_set_transient_for(window_, p);
            gtk_window_set_modal(window_, TRUE);
            gtk_window_set_position(window_, GTK_WIN_POS_CENTER_ON_PARENT);
        } else {
            gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        }
        // Not closable: the close request is refused; closable: it hides.
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer closable) -> gboolean {
            // The flag itself is packed into the user data, so the handler needs no pointer to the
            // sheet. Hiding this way keeps the page, unlike close.
            if (GPOINTER_TO_INT(closable)) gtk_widget_hide(w);
            return TRUE;
        }), GINT_TO_POINTER(spec.closable ? 1 : 0));
        connectKeyCapture(window_, context_.get());
        context_->addWindow(window_);
    }
    ~GtkSheetWindowImpl() override {
        slot_.view.reset();
        context_->removeWindow(window_);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }

    void present() override { gtk_window_present(window_); }
    // The sheet goes away with its page; the window object is only reclaimed with its owner.
    void close() override {
        // Hidden before the view is released, so the user does not see the sheet go blank.
        gtk_widget_hide(GTK_WIDGET(window_));
        slot_.view.reset();
    }
    bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
    WebView& createWebView(const WebViewOptions& options) override { return slot_.create(context_, window_, options); }
    WebView* webView() override { return slot_.view.get(); }

private:
    std::shared_ptr<GtkContext> context_;
    GtkWindow* window_ = nullptr;
    GtkWebViewSlot slot_;
};

// --- Ask panel -----------------------------------------------------------------------------------------

class GtkAskPanelImpl final : public AskPanelWindow {
public:
    // No GTK window is made here; build creates it on first need. That is why methods which do not
    // call build, and the destructor, check window_ first.
    explicit GtkAskPanelImpl(std::shared_ptr<GtkContext> context) : context_(std::move(context)) {}
    ~GtkAskPanelImpl() override {
        if (!window_) return;
        slot_.view.reset();
        context_->removeWindow(window_);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }

    void ensure(const Rect& monitorFrame) override {
        build();
        // Compares with the last requested frame, not the actual one, so repeated calls for the
        // same monitor cause no further move or resize.
        if (frame_ == monitorFrame) return;
        frame_ = monitorFrame;
        gtk_window_move(window_, static_cast<int>(monitorFrame.x), static_cast<int>(monitorFrame.y));
        gtk_window_resize(window_, std::max(1, static_cast<int>(monitorFrame.width)), std::max(1, static_cast<int>(monitorFrame.height)));
    }
    Rect frame() const override { return frame_; }
    void orderFront() override {
        build();
        gtk_window_present(window_);
        // Shapes set before the window existed were only stored in shapes_; this is where they
        // reach it.
        applyShapes();
    }
    void orderOut() override {
        if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    }
    bool isVisible() const override { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
    void setInputShapes(const std::vector<Rect>& shapes) override {
        shapes_ = shapes;
        applyShapes();
    }
    void setGlass(const std::vector<GlassShape>&) override {}  // no glass on Linux
    // Transparency needs both a running compositor and a visual with an alpha channel. The answer
    // reflects the moment of the call, whereas build picks the window's visual only once.
    bool supportsTransparency() const override {
        GdkScreen* screen = gdk_screen_get_default();
        return screen && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
    }
    WebView& createWebView(const WebViewOptions& options) override {
        build();
        return slot_.create(context_, window_, options);
    }
    WebView* webView() override { return slot_.view.get(); }

private:
    void build() {
        if (window_) return;
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_object_ref_sink(window_);
        gtk_window_set_decorated(window_, FALSE);
        gtk_window_set_keep_above(window_, TRUE);
        gtk_window_stick(window_);
        gtk_window_set_skip_taskbar_hint(window_, TRUE);
        gtk_window_set_skip_pager_hint(window_, TRUE);
        gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
        // The visual has to be chosen before the window is realized. Marking it app-paintable
        // keeps GTK from filling it with the theme's opaque background.
        if (supportsTransparency()) {
            gtk_widget_set_visual(GTK_WIDGET(window_), gdk_screen_get_rgba_visual(gdk_screen_get_default()));
            gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        }
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
            gtk_widget_hide(w);
            return TRUE;
        }), nullptr);
        connectKeyCapture(window_, context_.get());
        context_->addWindow(window_);
    }
    void applyShapes() {
        if (!window_) return;
        // An empty list means no restriction: the null region removes any earlier shape and the
        // whole panel takes input again.
        if (shapes_.empty()) {
            gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
            return;
        }
        cairo_region_t* region = cairo_region_create();
        for (const auto& r : shapes_) {
            cairo_rectangle_int_t rect{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
            // Overlapping rectangles merge: 100 by 40 at (0, 0) and at (50, 0) together cover 150
            // by 40. Clicks outside the union fall through to whatever lies beneath the panel.
            cairo_region_union_rectangle(region, &rect);
        }
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
        // GTK keeps its own copy of the region, so ours is released here.
        cairo_region_destroy(region);
    }

    std::shared_ptr<GtkContext> context_;
    GtkWindow* window_ = nullptr;
    Rect frame_;
    std::vector<Rect> shapes_;
    GtkWebViewSlot slot_;
};

// Each window receives a share of the context, so the context lives on until the last of them is
// gone, even if this factory goes first.
class GtkWindowSystemImpl final : public WindowSystem {
public:
    explicit GtkWindowSystemImpl(std::shared_ptr<GtkContext> context) : context_(std::move(context)) {}
    std::unique_ptr<MainWindow> createMainWindow(const MainWindowSpec& spec) override {
        return std::make_unique<GtkMainWindowImpl>(context_, spec);
    }
    std::unique_ptr<SheetWindow> createSheetWindow(const SheetWindowSpec& spec, MainWindow* parent) override {
        return std::make_unique<GtkSheetWindowImpl>(context_, spec, parent);
    }
    std::unique_ptr<AskPanelWindow> createAskPanel() override { return std::make_unique<GtkAskPanelImpl>(context_); }

private:
    std::shared_ptr<GtkContext> context_;
};

Monitor monitorFrom(GdkMonitor* m, GdkMonitor* primary) {
    Monitor out;
    GdkRectangle g{}, w{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    out.frame = Rect{double(g.x), double(g.y), double(g.width), double(g.height)};
    out.workArea = Rect{double(w.x), double(w.y), double(w.width), double(w.height)};
    if (const char* model = gdk_monitor_get_model(m)) out.name = model;
    // With no primary monitor the pointer is null and nothing matches; monitors() then makes its
    // own choice.
    out.primary = m == primary;
    return out;
}

// Keeps no state: each call asks GDK again, so a monitor plugged in or removed shows up in the
// next answer.
class GtkScreensImpl final : public Screens {
public:
    std::vector<Monitor> monitors() const override {
        std::vector<Monitor> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) out.push_back(monitorFrom(gdk_display_get_monitor(display, i), primary));
        // Marks the first monitor when the display names none, the same fallback that center uses,
        // so a non-empty list has a primary entry.
        if (!primary && !out.empty()) out.front().primary = true;
        return out;
    }
    std::optional<Point> pointer() const override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        // Wayland keeps the global pointer position to itself.
#ifdef GDK_WINDOWING_WAYLAND
        if (std::string(G_OBJECT_TYPE_NAME(display)).find("Wayland") != std::string::npos) return std::nullopt;
#endif
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!device) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        return Point{double(x), double(y)};
    }
    // The first match wins where frames overlap, as with mirrored screens. A point in a gap
    // between monitors yields nothing.
    std::optional<Monitor> monitorAt(Point point) const override {
        for (const auto& m : monitors())
            if (m.frame.contains(point)) return m;
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<WindowSystem> makeGtkWindowSystem(std::shared_ptr<GtkContext> context) {
    return std::make_unique<GtkWindowSystemImpl>(std::move(context));
}

std::unique_ptr<Screens> makeGtkScreens() { return std::make_unique<GtkScreensImpl>(); }

}  // namespace jev
