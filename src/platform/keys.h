#pragma once
// Keys and modifiers as the application stores them. Modifier masks keep the values of the stored shortcut
// dictionary (shift 0x20000, control 0x40000, option/Alt 0x80000, command/Super 0x100000); keys are GDK
// keyvals (GDK_KEY_space is 0x20, GDK_KEY_F1 is 0xffbe), not macOS key codes.
#include <cstdint>
#include <string>

namespace jev {

namespace keymod {
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t alt = 0x80000;
inline constexpr std::uint32_t super = 0x100000;
inline constexpr std::uint32_t mask = 0x1E0000;
}  // namespace keymod

namespace keyval {
inline constexpr std::uint32_t space = 0x20;
inline constexpr std::uint32_t escape = 0xff1b;
inline constexpr std::uint32_t f1 = 0xffbe;   // F1 .. F12 are consecutive
inline constexpr std::uint32_t f12 = 0xffc9;
}  // namespace keyval

struct KeyCombo {
    std::uint32_t keyval = 0;
    std::uint32_t mods = 0;  // keymod masks
    bool operator==(const KeyCombo&) const = default;
};

// One key press in our own windows, for the shortcut recorder.
struct KeyPress {
    std::uint32_t keyval = 0;
    std::uint32_t mods = 0;    // keymod masks
    std::string chars;         // the text the key types ignoring modifiers (UTF-8); empty when none
    std::string keyName;       // gdk_keyval_name: "space", "F5", "a"
};

}  // namespace jev
