/*
 * Finds the SVG mark for a tool in two steps: a surface id leads to a logo key, and the key leads
 * to a complete SVG document. The split lets several surfaces share one drawing. Both tables are
 * built on first use and stay unchanged afterwards, and an id that finds no mark gets the fallback
 * drawing.
 */
#include "pages/surface_logos.h"

namespace jev {

namespace {

// Simple original marks for the other tools, drawn to be recognisable by shape and name beside them; the
// product's own mark, the globe and the terminal glyph have fixed geometry.
std::map<std::string, std::string> buildMarks() {
    // Leaves the svg tag unclosed, so each mark must go on with its viewBox and paint attributes
    // and the closing bracket. The namespace is needed wherever a mark is loaded as an image of
    // its own and not inlined in HTML.
    const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" ";
    // Completes the opening tag for outline marks on a 24-unit grid. It sets fill to none, so a
    // shape that should be solid has to set its own fill.
    const std::string line24 =
        "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.6\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\">";
    // The solid counterpart for the same grid: shapes are filled and have no stroke unless they
    // ask for one.
    const std::string fill24 = "viewBox=\"0 0 24 24\" fill=\"currentColor\">";
    std::map<std::string, std::string> m;
    // Each line runs from the hub at 49,52 to the centre of an outer circle, so moving a circle
    // means moving the matching line end as well.
    m["jev"] = open +
               "viewBox=\"0 0 100 100\" fill=\"currentColor\">"
               "<g stroke=\"currentColor\" stroke-width=\"3.4\" stroke-linecap=\"round\">"
               "<line x1=\"49\" y1=\"52\" x2=\"77\" y2=\"31\"/>"
               "<line x1=\"49\" y1=\"52\" x2=\"22\" y2=\"62\"/>"
               "<line x1=\"49\" y1=\"52\" x2=\"62\" y2=\"80\"/></g>"
               "<circle cx=\"49\" cy=\"52\" r=\"12\"/><circle cx=\"77\" cy=\"31\" r=\"7.43\"/>"
               "<circle cx=\"22\" cy=\"62\" r=\"6.08\"/><circle cx=\"62\" cy=\"80\" r=\"5.4\"/></svg>";
    // The circle spans 2.75 to 21.25, and half the 1.6 stroke widens that to 1.95 to 22.05, which
    // stays inside the 24-unit box. A larger radius soon gets its edge clipped.
    m["browser"] = open + line24 +
                   "<circle cx=\"12\" cy=\"12\" r=\"9.25\"/><path d=\"M2.75 12h18.5\"/>"
                   "<path d=\"M12 2.75c2.5 2.5 3.8 5.6 3.8 9.25S14.5 18.75 12 21.25"
                   "C9.5 18.75 8.2 15.65 8.2 12S9.5 5.25 12 2.75z\"/></svg>";
    // svg() returns this entry whenever a lookup fails, so removing or renaming it would leave
    // unknown tools with an empty string.
    m["fallback"] = open + line24 +
                    "<rect x=\"2.75\" y=\"3.75\" width=\"18.5\" height=\"16.5\" rx=\"3.2\"/>"
                    "<path d=\"M7.4 9.6l2.9 2.4-2.9 2.4\"/><path d=\"M12.9 14.9h3.7\"/></svg>";
    // The embedded image serves only as an alpha mask: its transparency gives the shape, while the
    // rectangle beneath supplies currentColor. The mask id and the url reference to it must change
    // together, and must differ from other ids on a page that inlines the mark.
    m["antigravity"] = open +
                       "viewBox=\"0 0 100 100\"><defs><mask id=\"jev-mark-antigravity\" mask-type=\"alpha\" "
                       "style=\"mask-type:alpha\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"100\" "
                       "height=\"100\"><image width=\"100\" height=\"100\" href=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACgAAAAoCAQAAAAm93DmAAAAa0lEQVR42u3WQQrAIAxEUe9/6UgXhS5MMmOHIJLvNjzQinTY0C508EkIvonAb2eC8i0LP4rXFphFgkgwyASAbNXgTgGInFIyEw+jd8ABievrzxaCzBu0BO0XaBnIvpMNNthgg/eAxf/YF4ETvfwgUUEBgZUAAAAASUVORK5CYII=\"/>"
                       "</mask></defs><rect width=\"100\" height=\"100\" fill=\"currentColor\" "
                       "mask=\"url(#jev-mark-antigravity)\"/></svg>";
    // Stroke widths scale with the viewBox: 16 on this 200-unit grid looks like 1.92 on the
    // 24-unit one, slightly heavier than the 1.6 used there.
    m["anythingllm"] = open +
                       "viewBox=\"0 0 200 200\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"16\" "
                       "stroke-linecap=\"round\" stroke-linejoin=\"round\">"
                       "<path d=\"M30 100c0-24 16-38 36-38 34 0 34 76 68 76 20 0 36-14 36-38s-16-38-36-38"
                       "c-34 0-34 76-68 76-20 0-36-14-36-38z\"/></svg>";
    m["claude"] = open + line24 +
                  "<path d=\"M12 3v18M3 12h18M5.6 5.6l12.8 12.8M18.4 5.6 5.6 18.4\"/>"
                  "<circle cx=\"12\" cy=\"12\" r=\"2.2\" fill=\"currentColor\"/></svg>";
    // The fill set on the root is inherited, so the parts meant as lines turn it off and set a
    // stroke of their own.
    m["codewhale"] = open +
                     "viewBox=\"0 0 36 36\" fill=\"currentColor\">"
                     "<path d=\"M4 20c0-6 6-10 14-10 6 0 10 3 12 7l3-4c1 3 0 6-2 8 0 5-6 9-14 9C9 30 4 26 4 20z\"/>"
                     "<circle cx=\"12\" cy=\"19\" r=\"1.6\" fill=\"none\" stroke=\"currentColor\"/>"
                     "<path d=\"M14 7c1-2 3-3 4-3M19 7c0-2 1-3 2-3\" fill=\"none\" stroke=\"currentColor\" "
                     "stroke-width=\"1.6\" stroke-linecap=\"round\"/></svg>";
    m["cursor"] = open + line24 +
                  "<path d=\"M12 2.75 20 7.4v9.2L12 21.25 4 16.6V7.4z\"/><path d=\"M4 7.4 12 12l8-4.6M12 12v9.25\"/>"
                  "</svg>";
    m["gemini"] = open + fill24 +
                  "<path d=\"M12 2c.6 5.4 4.6 9.4 10 10-5.4.6-9.4 4.6-10 10-.6-5.4-4.6-9.4-10-10 5.4-.6 "
                  "9.4-4.6 10-10z\"/></svg>";
    // The two dots set their own fill because the shared outline prefix would otherwise leave them
    // hollow.
    m["ollama"] = open + line24 +
                  "<path d=\"M8 8V4.5C8 3.7 8.6 3 9.3 3s1.2.7 1.2 1.5V7M16 8V4.5c0-.8-.6-1.5-1.3-1.5s-1.2.7-1.2 "
                  "1.5V7\"/><path d=\"M6.5 21v-6.5C6.5 10.4 9 7.5 12 7.5s5.5 2.9 5.5 7V21\"/>"
                  "<circle cx=\"10\" cy=\"13\" r=\".6\" fill=\"currentColor\"/>"
                  "<circle cx=\"14\" cy=\"13\" r=\".6\" fill=\"currentColor\"/></svg>";
    m["openai"] = open + line24 +
                  "<path d=\"M12 3.2 19.6 7.6v8.8L12 20.8 4.4 16.4V7.6z\"/>"
                  "<path d=\"M12 8.2 15.3 10.1v3.8L12 15.8 8.7 13.9v-3.8z\"/>"
                  "<path d=\"M12 3.2v5M19.6 16.4l-4.3-2.5M4.4 16.4l4.3-2.5\"/></svg>";
    m["opencode"] = open + line24 +
                    "<rect x=\"3.75\" y=\"3.75\" width=\"16.5\" height=\"16.5\" rx=\"2\"/>"
                    "<path d=\"M10 9l-3 3 3 3M14 9l3 3-3 3\"/></svg>";
    m["qwen"] = open + line24 +
                "<path d=\"M12 2.75 20 7.4v9.2L12 21.25 4 16.6V7.4z\"/><path d=\"M12 7.5l3.9 6.75H8.1z\"/></svg>";
    m["telegram"] = open + line24 +
                    "<path d=\"M21 4 3 11.2l6.3 2.3L19 6.5l-7.7 8.3.1 5.2 3-3.6 4.4 3.1z\"/></svg>";
    m["vscode"] = open +
                  "viewBox=\"0 0 128 128\" fill=\"currentColor\">"
                  "<path d=\"M94 8 120 20v88l-26 12-56-50-20 16-10-6V48l10-6 20 16zM94 36 60 64l34 28z\"/></svg>";
    return m;
}

}  // namespace

const std::map<std::string, std::string>& JevSurfaceLogos::marks() {
    // A function-local static is initialised once, even when threads race to the first call, and
    // the returned reference stays valid while the program runs.
    static const std::map<std::string, std::string> table = buildMarks();
    return table;
}

const std::map<std::string, std::string>& JevSurfaceLogos::logoFor() {
    // Each value has to be a key of marks(); one that is not shows the fallback drawing and raises
    // no error. The build tool that writes logos.js walks this table, so a row added here reaches
    // the web UI as well.
    static const std::map<std::string, std::string> table = {
        {"claude-code", "claude"}, {"claude-desktop", "claude"}, {"claude-web", "claude"},
        {"codex", "openai"},       {"chatgpt", "openai"},        {"gemini", "gemini"},
        {"gemini-web", "gemini"},  {"cursor", "cursor"},         {"vscode", "vscode"},
        {"qwen", "qwen"},          {"ollama", "ollama"},         {"anythingllm", "anythingllm"},
        {"codewhale", "codewhale"}, {"opencode", "opencode"},    {"antigravity", "antigravity"},
        {"telegram", "telegram"},  {"browser", "browser"},       {"ui", "jev"},
        {"jev", "jev"},
    };
    return table;
}

// Takes a surface id, not a logo key: "codex" leads to "openai" and its mark, while "openai"
// itself has no row and gets the fallback.
std::string JevSurfaceLogos::svg(const std::string& surfaceID) {
    const auto& table = marks();
    const auto key = logoFor().find(surfaceID);
    if (key != logoFor().end()) {
        const auto mark = table.find(key->second);
        // A key without a mark does not return here but drops through to the fallback below, the
        // same way as an unknown id.
        if (mark != table.end()) return mark->second;
    }
    const auto fallback = table.find("fallback");
    return fallback == table.end() ? std::string() : fallback->second;
}

}  // namespace jev
