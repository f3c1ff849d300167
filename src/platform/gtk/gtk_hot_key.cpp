// The global shortcut: an X11 key grab through keybinder. Wayland grants no program a global key: there
// supported() is false and nothing is grabbed.
//
// keybinder is loaded when the shortcut is first asked about (the ask-anywhere switch on, or its settings shown), not
// when the program starts: a run with the shortcut off never loads it. Only its header is included here; the build
// does not link it. Without it the shortcut is off, as on Wayland, and the log says why once.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <memory>
#include <string>

#include "platform/hot_key.h"
#include "platform/lazy_library.h"

namespace jev {

std::unique_ptr<HotKey> makeGtkHotKey();

namespace {

GdkModifierType gdkMods(std::uint32_t mods) {
    unsigned out = 0;
    if (mods & keymod::shift) out |= GDK_SHIFT_MASK;
    if (mods & keymod::control) out |= GDK_CONTROL_MASK;
    if (mods & keymod::alt) out |= GDK_MOD1_MASK;
    if (mods & keymod::super) out |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(out);
}

// The calls of keybinder the shortcut makes, found in the library when the shortcut is first asked about.
struct Keybinder {
    decltype(&::keybinder_init) init = nullptr;
    decltype(&::keybinder_supported) supported = nullptr;
    decltype(&::keybinder_bind) bind = nullptr;
    decltype(&::keybinder_unbind) unbind = nullptr;
    bool usable = false;
};

// Loaded once per process, on the main thread (after GTK has started: keybinder watches GDK's X events).
const Keybinder& keybinder() {
    static const Keybinder loaded = [] {
        Keybinder k;
        LazyLibrary library("libkeybinder-3.0.so.0", "[platform] the global shortcut is off");
        library.find(k.init, "keybinder_init");
        library.find(k.supported, "keybinder_supported");
        library.find(k.bind, "keybinder_bind");
        library.find(k.unbind, "keybinder_unbind");
        k.usable = library.whyNot().empty();
        if (k.usable) k.init();
        return k;
    }();
    return loaded;
}

class GtkHotKeyImpl final : public HotKey {
public:
    ~GtkHotKeyImpl() override { unbind(); }

    bool supported() const override {
        const Keybinder& k = keybinder();
        return k.usable && k.supported();
    }
    bool bind(const KeyCombo& combo) override {
        unbind();
        if (!supported()) return false;
        gchar* accel = gtk_accelerator_name(combo.keyval, gdkMods(combo.mods));
        const std::string keystring = accel ? accel : "";
        g_free(accel);
        // A key another client holds is refused by the X server: the grab fails and nothing is bound.
        if (keystring.empty() || !keybinder().bind(keystring.c_str(), &GtkHotKeyImpl::pressed, this)) return false;
        bound_ = keystring;
        return true;
    }
    void unbind() override {
        if (bound_.empty()) return;
        keybinder().unbind(bound_.c_str(), &GtkHotKeyImpl::pressed);
        bound_.clear();
    }
    bool isBound() const override { return !bound_.empty(); }
    void onPressed(std::function<void()> handler) override { pressed_ = std::move(handler); }

private:
    static void pressed(const char*, void* self) {
        auto* key = static_cast<GtkHotKeyImpl*>(self);
        if (key->pressed_) key->pressed_();
    }

    std::string bound_;
    std::function<void()> pressed_;
};

}  // namespace

std::unique_ptr<HotKey> makeGtkHotKey() { return std::make_unique<GtkHotKeyImpl>(); }

}  // namespace jev
