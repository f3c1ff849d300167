/*
 * Converts the shortcut between its stored JSON form, the label the operator reads and the key
 * press just recorded. Stored values are taken whole or not at all: a wrong type or range yields
 * the standard shortcut, so reading reports no error. Recording judges one key press at a time and
 * keeps no state, so a refused or ignored key leaves nothing to reset. Both ways in cut the
 * modifiers down to keymod::mask.
 */
#include "ask/ask_shortcut.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/text.h"

namespace jev {
namespace {

// The modifier symbols in the order a label shows them.
struct ModifierSymbol {
    std::uint32_t mask;
    const char* symbol;
};
constexpr ModifierSymbol kModifierSymbols[] = {
    {keymod::control, "\u2303"}, {keymod::alt, "\u2325"}, {keymod::shift, "\u21E7"}, {keymod::super, "\u2318"}};

// Unicode case mapping can change the length (ß becomes SS), so GLib returns a new buffer, which
// is freed here after copying.
std::string upper(const std::string& text) {
    gchar* up = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = up ? up : "";
    g_free(up);
    return out;
}

std::string lower(const std::string& text) {
    gchar* down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = down ? down : "";
    g_free(down);
    return out;
}

}  // namespace

std::string Shortcut::label() const {
    std::string out;
    for (const auto& m : kModifierSymbols)
        if (mods & m.mask) out += m.symbol;
    return out + key;
}

Shortcut shortcutFromStored(const std::optional<nlohmann::json>& stored) {
    if (!stored || !stored->is_object()) return Shortcut::standard();
    const auto& s = *stored;
    auto integer = [&](const char* name) { return s.contains(name) && s[name].is_number_integer(); };
    auto text = [&](const char* name) { return s.contains(name) && s[name].is_string(); };
    if (!integer("code") || !integer("mods") || !text("key") || !text("chars")) return Shortcut::standard();
    const auto code = s["code"].get<std::int64_t>();
    const auto mods = s["mods"].get<std::int64_t>();
    // The range is checked on 64 bits before narrowing: 0x100000020 would otherwise be cut to 0x20
    // and pass for Space.
    if (code < 0 || code > 0xFFFFFFFFll || mods < 0 || mods > 0xFFFFFFFFll) return Shortcut::standard();
    return Shortcut{static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(mods) & keymod::mask,
                    s["key"].get<std::string>(), s["chars"].get<std::string>()};
}

nlohmann::json storedShortcut(const Shortcut& shortcut) {
    return nlohmann::json{{"code", shortcut.code}, {"mods", shortcut.mods}, {"key", shortcut.key}, {"chars", shortcut.chars}};
}

std::optional<std::string> functionKeyName(std::uint32_t keyval) {
    // The twelve keyvals are consecutive, so the number is an offset: F5 is 0xffc2, and 0xffc2 -
    // 0xffbe + 1 = 5.
    if (keyval < keyval::f1 || keyval > keyval::f12) return std::nullopt;
    return "F" + std::to_string(keyval - keyval::f1 + 1);
}

RecordStep recordKey(const KeyPress& key) {
    if (key.keyval == keyval::escape) return {RecordStep::Kind::cancel, {}, {}};
    std::string name;
    // Function keys are tried first because they skip the modifier rules below.
    if (const auto function = functionKeyName(key.keyval)) {
        name = *function;
    } else {
        const bool control = key.mods & keymod::control, alt = key.mods & keymod::alt, super = key.mods & keymod::super;
        // Shift does not count as a second modifier here, so Super with Shift is refused too.
        if (super && !control && !alt) return {RecordStep::Kind::refuse, kCommandAloneRefusal, {}};
        if (!control && !alt && !super) return {RecordStep::Kind::refuse, kNoModifierRefusal, {}};
        name = key.keyval == keyval::space ? "Space" : upper(key.chars);
    }
    // The default step has kind ignore, so recording goes on without an error.
    if (name.empty()) return {};
    if (trimSpacesAndTabs(name).empty() && key.keyval != keyval::space) return {};
    // A letter's keyval depends on Shift ('K' with it, 'k' without); the one stored is the key's own.
    std::uint32_t code = key.keyval;
    // Shift+K arrives as 75 and is stored as 107; keyvals outside A to Z stay as they came.
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    Shortcut s{code, key.mods & keymod::mask, name, key.keyval == keyval::space ? std::string(" ") : lower(key.chars)};
    return {RecordStep::Kind::accept, {}, std::move(s)};
}

}  // namespace jev
