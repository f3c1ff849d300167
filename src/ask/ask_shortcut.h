#pragma once
// The global shortcut that opens the ask panel: its value in the stored shape, its label, and the recorder's
// decision for each key pressed while a new one is recorded. Pure functions over values.
//
// `code` is a GDK keyval (space 0x20, F1 0xffbe), `mods` the stored modifier masks (keymod: Shift, Control, Alt,
// Super), so that the stored dictionary keeps its shape {code, mods, key, chars}.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/keys.h"

namespace jev {

struct Shortcut {
    std::uint32_t code = keyval::space;
    std::uint32_t mods = keymod::control | keymod::alt;
    std::string key = "Space";  // as the label shows it: "Space", "F5", or the key's characters in upper case
    std::string chars = " ";    // one space for Space, else the key's characters in lower case
    bool operator==(const Shortcut&) const = default;

    static Shortcut standard() { return {}; }
    // The modifier symbols present, always ⌃ ⌥ ⇧ ⌘ in that order, then the key: "⌃⌥Space", "F5", "⌃⌘K".
    std::string label() const;
    KeyCombo combo() const { return {code, mods}; }
};

inline constexpr const char* kShortcutKey = "askAnywhereShortcut";

// The stored dictionary as a shortcut: the standard one when it is absent or of any other shape.
Shortcut shortcutFromStored(const std::optional<nlohmann::json>& stored);
nlohmann::json storedShortcut(const Shortcut& shortcut);

// The recorder's refusals.
inline constexpr const char* kCommandAloneRefusal = "\u2318 with a key belongs to apps\u2019 menus. Add \u2303 or \u2325.";
inline constexpr const char* kNoModifierRefusal = "Hold \u2303, \u2325 or \u2318 with the key.";
inline constexpr const char* kTakenSuffix = " is taken by another app. Try another.";

// What one key pressed while recording does.
struct RecordStep {
    enum class Kind { cancel, refuse, ignore, accept };
    Kind kind = Kind::ignore;
    std::string error;  // refuse
    Shortcut shortcut;  // accept
};
RecordStep recordKey(const KeyPress& key);

// The name of a function key accepted without a modifier (F1 to F12); none for other keys.
std::optional<std::string> functionKeyName(std::uint32_t keyval);

}  // namespace jev
