// The global shortcut: an X11 key grab through keybinder. Wayland grants no program a global key: there
// supported() is false and nothing is grabbed.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <memory>
#include <string>

#include "platform/hot_key.h"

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

class GtkHotKeyImpl final : public HotKey {
public:
    ~GtkHotKeyImpl() override { unbind(); }

    bool supported() const override {
        init();
        return keybinder_supported();
    }
    bool bind(const KeyCombo& combo) override {
        unbind();
        if (!supported()) return false;
        gchar* accel = gtk_accelerator_name(combo.keyval, gdkMods(combo.mods));
        const std::string keystring = accel ? accel : "";
        g_free(accel);
        // A key another client holds is refused by the X server: the grab fails and nothing is bound.
        if (keystring.empty() || !keybinder_bind(keystring.c_str(), &GtkHotKeyImpl::pressed, this)) return false;
        bound_ = keystring;
        return true;
    }
    void unbind() override {
        if (bound_.empty()) return;
        keybinder_unbind(bound_.c_str(), &GtkHotKeyImpl::pressed);
        bound_.clear();
    }
    bool isBound() const override { return !bound_.empty(); }
    void onPressed(std::function<void()> handler) override { pressed_ = std::move(handler); }

private:
    static void init() {
        static const bool once = (keybinder_init(), true);
        (void)once;
    }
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
