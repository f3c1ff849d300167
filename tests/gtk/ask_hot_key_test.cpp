// The global shortcut on the test display: a key press as a keyboard makes it (XTest) opens the ask panel and,
// pressed again, closes it; a shortcut that another X client holds is refused and the old one stays. The grab
// lives on GDK's default display for the whole process, so these tests keep to the display the process started
// with.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "app/log.h"
#include "ask/ask_anywhere.h"
#include "gtk_world.h"
#include "platform/keys.h"
#include "windowed_app.h"
#include "shortcut_turn.h"

// Last: Xlib's macros (KeyPress among them) would rename our own types.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace jev::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Presses the keys together and lets them go in the reverse order, as fingers on a keyboard would.
void pressTogether(const std::vector<KeySym>& keys) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (KeySym k : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Test processes share one X display and a key can be grabbed by one client only: the test that needs no press keeps
// to a shortcut of its own, so that it does not take the standard one from the test beside it that presses it.
const Shortcut kKeptShortcut{keyval::f1 + 9, keymod::control | keymod::alt, "F10", ""};

TEST(GtkAskHotKey, APressOpensThePanelAndTheNextClosesIt) {
    JEV_REQUIRE_DISPLAY();
    StandardShortcutTurn shortcutTurn;
    WindowedApp w;
    auto& ask = dynamic_cast<AskAnywhere&>(w.app->ask());
    ask.setOn(true);
    ASSERT_TRUE(w.platform->hotKey->isBound());

    const auto pressed = std::chrono::steady_clock::now();
    pressTogether({XK_Control_L, XK_Alt_L, XK_space});
    ASSERT_TRUE(pumpMainUntil([&] { return ask.panel().isVisible(); }, kNoProgressLimit));
    const auto shown = std::chrono::steady_clock::now();
    std::printf("[ask-anywhere] press to panel: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown - pressed).count()));
    // The page asks for its own closing once it runs.
    ASSERT_TRUE(pumpMainUntil([&] { return ask.panel().pageReady(); }, kNoProgressLimit));
    pressTogether({XK_Control_L, XK_Alt_L, XK_space});
    EXPECT_TRUE(pumpMainUntil([&] { return !ask.panel().isVisible(); }, kNoProgressLimit));

    ask.setOn(false);
    EXPECT_FALSE(w.platform->hotKey->isBound());
}

// The global shortcut's library (keybinder) is no library the program loads to start: the program started with the
// switch off has not loaded it; the switch turned on loads it and binds the shortcut.
TEST(GtkAskHotKey, TheShortcutLibraryIsLoadedOnlyWhenTheShortcutIsTurnedOn) {
    JEV_REQUIRE_DISPLAY();
    auto loaded = [] { return dlopen("libkeybinder-3.0.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    ASSERT_FALSE(loaded()) << "this test runs in a process of its own that has asked for no shortcut";
    WindowedApp w;
    auto& ask = dynamic_cast<AskAnywhere&>(w.app->ask());
    ASSERT_FALSE(ask.enabled());
    EXPECT_FALSE(loaded()) << "started with the switch off";

    // A shortcut no other test here takes, so that this one neither takes a key from them nor loses it to them.
    w.app->defaults().set(kShortcutKey, storedShortcut(Shortcut{keyval::f1 + 10, keymod::control | keymod::alt, "F11", ""}));
    ask.setOn(true);
    EXPECT_TRUE(loaded());
    EXPECT_TRUE(w.platform->hotKey->supported());
    EXPECT_TRUE(w.platform->hotKey->isBound());
    ask.setOn(false);
    EXPECT_FALSE(w.platform->hotKey->isBound());
}

TEST(GtkAskHotKey, AShortcutAnotherClientHoldsIsRefusedAndTheOldOneStays) {
    JEV_REQUIRE_DISPLAY();
    // Another program holds Control+Alt+K on this display.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_k), ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    WindowedApp w;
    auto& ask = dynamic_cast<AskAnywhere&>(w.app->ask());
    w.app->defaults().set(kShortcutKey, storedShortcut(kKeptShortcut));
    ask.setOn(true);
    LogCapture log;
    ask.finishRecording(Shortcut{'k', keymod::control | keymod::alt, "K", "k"});
    EXPECT_EQ(ask.lastShortcutReport()["error"], "\u2303\u2325K is taken by another app. Try another.");
    EXPECT_EQ(ask.shortcut(), kKeptShortcut);
    EXPECT_TRUE(w.platform->hotKey->isBound());
    EXPECT_TRUE(log.contains("[ask-anywhere] \u2303\u2325K is taken by another app"));
    XCloseDisplay(other);
}

}  // namespace
}  // namespace jev::test
