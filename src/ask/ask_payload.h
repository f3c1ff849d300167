#pragma once
// Why the ask panel opens, where it goes, and what the page is told when it opens: pure decisions over values.
// Coordinates are the desktop's (top-left origin, y downwards); the page measures from the top-left corner of the
// monitor the panel is on.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/geometry.h"
#include "platform/windows.h"

namespace jev {

using Json = nlohmann::json;

// Why the panel opens.
struct AskOrigin {
    enum class Kind { menu, selection, file, shortcut };
    Kind kind = Kind::shortcut;
    Rect anchor;                 // menu: the tray item's frame
    std::string text;            // selection
    std::string source;          // selection: the program the text came from (may be empty)
    bool keep = false;           // selection: keep it rather than ask about it
    std::filesystem::path file;  // file
    std::string act;             // file: "ask", "sum", "keep", "confirmKeep", "sumHold", "askHold", ...

    static AskOrigin menu(Rect anchor) { return {Kind::menu, anchor, {}, {}, false, {}, {}}; }
    static AskOrigin shortcut() { return {}; }
    static AskOrigin selection(std::string text, std::string source, bool keep) {
        return {Kind::selection, {}, std::move(text), std::move(source), keep, {}, {}};
    }
    static AskOrigin fileAct(std::filesystem::path file, std::string act) {
        return {Kind::file, {}, {}, {}, false, std::move(file), std::move(act)};
    }
};

// What the page shows of a file beside its name: a short description and its icon as a PNG data address (either
// may be empty).
struct FileLook {
    std::string meta;
    std::string icon;
};

// The monitor under the pointer; the primary one when no monitor holds the pointer or the desktop does not say
// where it is (Wayland); the first one when none is primary; none without monitors.
std::optional<Monitor> chooseMonitor(const std::vector<Monitor>& monitors, const std::optional<Point>& pointer);

// Where the panel goes on `monitor`: the whole monitor when the desktop composites (the panel is transparent and
// takes clicks only on the page's cards), else a card-sized window near the top of the monitor's work area.
Rect askPanelFrame(const Monitor& monitor, bool composited);

// The page's coordinates of a desktop point or rectangle on `monitor`.
Json pagePoint(const Point& point, const Rect& monitor);
Json pageRect(const Rect& rect, const Rect& monitor);

// The open payload: {name, from?, origin, point?, chip?, about?, act?, prefill?, keptText?}. `name` is the
// assistant's name as texts use it; `statusFrame` the tray item's frame when the desktop tells it (never on Linux).
Json openPayload(const AskOrigin& origin, const std::string& name, const Monitor& monitor,
                 const std::optional<Point>& pointer, const std::optional<Rect>& statusFrame, const FileLook& look);

}  // namespace jev
