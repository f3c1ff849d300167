/*
 * Decides where the panel goes and builds the JSON the page gets on opening, using only the values
 * passed in. The caller picks a monitor with chooseMonitor, then gives that same monitor to
 * askPanelFrame and openPayload, so that the page's coordinates match the window's place.
 * openPayload writes the fields common to the origins first and then adds those of the origin's
 * kind; for a file, fileAct chooses the act and its wording.
 */
#include "ask/ask_payload.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace jev {
namespace {

// Card-sized panel without a compositor.
constexpr double kCardWidth = 640;
constexpr double kCardHeight = 560;
constexpr double kCardMargin = 16;

bool intersects(const Rect& a, const Rect& b) {
    // Strict comparisons: rectangles that only share an edge do not intersect, so an item starting
    // at x 1920 is not on a monitor spanning 0 to 1920.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The file's act as the page takes it: {act, prefill or none, kept text or none}.
struct FileAct {
    std::string act;
    std::optional<std::string> prefill;
    std::optional<std::string> keptText;
};

constexpr const char* kAskFilePrefill = "What\u2019s in this, and what does it need from me?";
constexpr const char* kSummarisePrefill = "Summarise it for me";

FileAct fileAct(const std::string& act, const std::string& fileName) {
    if (act == "keep") return {"keep", std::nullopt, "Keeping it. Jev reads this file and nothing else beside it."};
    if (act == "confirmKeep")
        return {"confirmKeep", std::nullopt,
                "Keep \u201c" + fileName + "\u201d in Jev? Jev reads this file and nothing else beside it."};
    if (act == "sum") return {"sum", kSummarisePrefill, std::nullopt};
    // "sumHold" and "askHold" both reach the page as "hold"; only the prefilled question tells
    // them apart.
    if (act == "sumHold") return {"hold", kSummarisePrefill, std::nullopt};
    if (act == "askHold") return {"hold", kAskFilePrefill, std::nullopt};
    // "ask" and any unlisted act pass through unchanged with the general question.
    return {act, kAskFilePrefill, std::nullopt};
}

const char* originName(AskOrigin::Kind kind) {
    // There is no default label, so a compiler can warn when a new kind is not handled; the return
    // after the switch covers values outside the enumeration.
    switch (kind) {
        case AskOrigin::Kind::menu: return "menu";
        case AskOrigin::Kind::selection: return "selection";
        case AskOrigin::Kind::file: return "file";
        case AskOrigin::Kind::shortcut: return "shortcut";
    }
    return "shortcut";
}

}  // namespace

std::optional<Monitor> chooseMonitor(const std::vector<Monitor>& monitors, const std::optional<Point>& pointer) {
    // Where monitors overlap, the first in the list that holds the pointer wins.
    if (pointer)
        for (const auto& m : monitors)
            if (m.frame.contains(*pointer)) return m;
    for (const auto& m : monitors)
        if (m.primary) return m;
    if (!monitors.empty()) return monitors.front();
    return std::nullopt;
}

Rect askPanelFrame(const Monitor& monitor, bool composited) {
    if (composited) return monitor.frame;
    const Rect area = monitor.workArea.empty() ? monitor.frame : monitor.workArea;
    // The margin is taken off both sides, and the floor of 1 keeps the size positive on a tiny
    // area. An area 600 wide gives 568; one 1920 wide gives the full 640.
    const double width = std::max(1.0, std::min(kCardWidth, area.width - 2 * kCardMargin));
    const double height = std::max(1.0, std::min(kCardHeight, area.height - 2 * kCardMargin));
    const double x = area.x + std::max(0.0, (area.width - width) / 2);
    // A quarter of the spare height goes above the card, but at least the margin where it fits.
    // With 1040 high, 480 is spare and the card sits 120 down; with 500 high, the card is 468, a
    // quarter of 32 is 8, and the margin's 16 wins.
    const double y = area.y + std::max(std::min(kCardMargin, area.height - height), (area.height - height) * 0.25);
    return Rect{x, y, width, height};
}

Json pagePoint(const Point& point, const Rect& monitor) {
    // Only the origin moves, with no scaling: x 2000 on a monitor starting at 1920 becomes 80.
    return Json{{"x", point.x - monitor.x}, {"y", point.y - monitor.y}};
}

Json pageRect(const Rect& rect, const Rect& monitor) {
    return Json{{"x", rect.x - monitor.x}, {"y", rect.y - monitor.y}, {"w", rect.width}, {"h", rect.height}};
}

Json openPayload(const AskOrigin& origin, const std::string& name, const Monitor& monitor,
                 const std::optional<Point>& pointer, const std::optional<Rect>& statusFrame, const FileLook& look) {
    const Rect& screen = monitor.frame;
    Json payload = Json::object();
    payload["name"] = name;
    // Set for whatever kind of origin, but only if the tray item is on this monitor; the menu case
    // below replaces it with its own anchor.
    if (statusFrame && !(*statusFrame == Rect{}) && intersects(*statusFrame, screen))
        payload["from"] = pageRect(*statusFrame, screen);
    payload["origin"] = originName(origin.kind);
    switch (origin.kind) {
        case AskOrigin::Kind::menu:
            payload["from"] = pageRect(origin.anchor, screen);
            break;
        case AskOrigin::Kind::shortcut:
            break;
        case AskOrigin::Kind::selection: {
            if (pointer) payload["point"] = pagePoint(*pointer, screen);
            const bool sourceless = origin.source.empty();
            payload["chip"] = Json{{"source", sourceless ? std::string("Selected text") : "From " + origin.source},
                                   {"text", origin.text}};
            payload["about"] = Json{{"kind", "text"},
                                    {"ref", "selection"},
                                    {"label", sourceless ? std::string() : "Selection in " + origin.source},
                                    {"text", origin.text},
                                    {"source", origin.source}};
            if (origin.keep) {
                payload["act"] = "keep";
                payload["keptText"] = "Keeping it, with where it came from.";
            } else {
                payload["act"] = "ask";
                payload["prefill"] = "What should I do about this?";
            }
            break;
        }
        case AskOrigin::Kind::file: {
            if (pointer) payload["point"] = pagePoint(*pointer, screen);
            const std::string fileName = origin.file.filename().string();
            payload["chip"] = Json{{"source", "From the file manager"},
                                   {"file", Json{{"name", fileName}, {"meta", look.meta}, {"icon", look.icon}}}};
            // For /home/a/Docs/x.pdf, ref is the whole path, label is x.pdf and source is Docs. A
            // file directly under the root has an empty source.
            payload["about"] = Json{{"kind", "file"},
                                    {"ref", origin.file.string()},
                                    {"label", fileName},
                                    {"source", origin.file.parent_path().filename().string()}};
            const FileAct act = fileAct(origin.act, fileName);
            payload["act"] = act.act;
            // An absent text leaves its key out of the payload instead of sending null.
            if (act.prefill) payload["prefill"] = *act.prefill;
            if (act.keptText) payload["keptText"] = *act.keptText;
            break;
        }
    }
    return payload;
}

}  // namespace jev
