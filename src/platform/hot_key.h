#pragma once
// The global hot key and the shortcut recorder.
// Not on Linux: global hot keys under Wayland (no grab; supported() answers false and the application says
// so). Under X11 a key another client holds cannot be bound.
#include <functional>

#include "platform/keys.h"

namespace jev {

class HotKey {
public:
    virtual ~HotKey() = default;
    virtual bool supported() const = 0;
    // Binds the one global hot key (replacing any earlier binding); false when it is taken or unsupported.
    virtual bool bind(const KeyCombo& combo) = 0;
    virtual void unbind() = 0;
    virtual bool isBound() const = 0;
    // Called on the main loop for each press of the bound key.
    virtual void onPressed(std::function<void()> handler) = 0;
};

// Key presses in our own windows, seen before the page: while capturing, each press goes to the handler,
// which answers whether it consumed it (a consumed key never reaches the page).
class KeyCapture {
public:
    virtual ~KeyCapture() = default;
    // Replaces any capture in progress.
    virtual void start(std::function<bool(const KeyPress&)> handler) = 0;
    virtual void stop() = 0;
    virtual bool isCapturing() const = 0;
};

}  // namespace jev
