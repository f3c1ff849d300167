// Where the ask panel opens and what the page is told when it opens, for every origin and act.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ask/ask_payload.h"

namespace jev {
namespace {

using Json = nlohmann::json;

// The two share the edge at x 1920, and their differences let the tests tell inputs apart. kLeft's
// work area starts 32 below its frame, so a card placed by the frame can be caught. kRight's
// origin is not zero, so a global x left unshifted shows up in the payload. Only kLeft is primary.
const Monitor kLeft{"left", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, true};
const Monitor kRight{"right", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false};

// A monitor's left edge is inside it and its right edge is not: x 1920 is kLeft's 0 + 1920, so it
// belongs to kRight. The cases that fall back to the primary list kRight first, so simply taking
// the first monitor would fail them.
TEST(AskScreen, TheMonitorUnderThePointerElseThePrimaryElseTheFirst) {
    const Monitor secondary{"other", {0, 0, 800, 600}, {0, 0, 800, 600}, false};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::optional<Point> pointer;
        std::optional<std::string> chosen;
    } cases[] = {
        {"pointer on the second monitor", {kLeft, kRight}, Point{2000, 10}, "right"},
        {"pointer on the first", {kLeft, kRight}, Point{5, 5}, "left"},
        {"the right edge belongs to the next monitor", {kLeft, kRight}, Point{1920, 500}, "right"},
        {"pointer off every monitor: the primary", {kRight, kLeft}, Point{-50, -50}, "left"},
        {"no pointer (Wayland): the primary", {kRight, kLeft}, std::nullopt, "left"},
        {"no primary: the first", {kRight, secondary}, std::nullopt, "right"},
        {"no monitor at all", {}, Point{1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = chooseMonitor(c.monitors, c.pointer);
        // An absent monitor is compared as an absent name, so the empty list goes through the same
        // check without a null being read.
        EXPECT_EQ(m ? std::optional<std::string>(m->name) : std::nullopt, c.chosen);
    }
}

TEST(AskScreen, TheWholeMonitorOverACompositorElseACardInItsWorkArea) {
    EXPECT_EQ(askPanelFrame(kRight, true), kRight.frame);
    const Rect card = askPanelFrame(kLeft, false);
    EXPECT_EQ(card.width, 640);
    EXPECT_EQ(card.height, 560);
    // Centred across the monitor: (1920 - 640) / 2 = 640. The height is only bounded, so any y
    // from 32 to 520 (1080 - 560) passes.
    EXPECT_EQ(card.x, (1920 - 640) / 2.0);
    EXPECT_GE(card.y, kLeft.workArea.y);  // below the top panel
    EXPECT_LE(card.y + card.height, kLeft.workArea.y + kLeft.workArea.height);
    // A small monitor: the card shrinks to fit inside it.
    const Monitor small{"small", {0, 0, 500, 400}, {0, 0, 500, 400}, true};
    // The usual 640 by 560 card exceeds this monitor both ways, so all four edges are checked
    // against 0, 500 and 400.
    const Rect fitted = askPanelFrame(small, false);
    EXPECT_LE(fitted.x + fitted.width, 500);
    EXPECT_LE(fitted.y + fitted.height, 400);
    EXPECT_GE(fitted.x, 0);
    EXPECT_GE(fitted.y, 0);
}

// The default pointer (2020, 30) is (100, 30) on a page whose monitor starts at x 1920. The file
// look is handed over for every origin, and the exact comparisons for the other origins prove that
// it stays out of their payloads.
Json payloadFor(const AskOrigin& origin, const Monitor& on = kRight, std::optional<Point> pointer = Point{2020, 30},
                std::optional<Rect> status = std::nullopt) {
    return openPayload(origin, "Ada", on, pointer, status, FileLook{"PDF document, 2 MB", "data:image/png;base64,AAAA"});
}

TEST(AskOpenPayload, EveryOriginInPageCoordinatesOfItsMonitor) {
    struct Case {
        const char* name;
        AskOrigin origin;
        Json expected;
    };
    // Whole objects are compared, so an extra key fails as surely as a missing one: menu and
    // shortcut carry no point although a pointer is given. The tray x becomes 2100 - 1920 = 180. A
    // selection without a source gets a general chip text but an empty label.
    const Case cases[] = {
        {"menu: from is the tray item's frame", AskOrigin::menu({2100, 0, 24, 24}),
         {{"name", "Ada"}, {"origin", "menu"}, {"from", {{"x", 180.0}, {"y", 0.0}, {"w", 24.0}, {"h", 24.0}}}}},
        {"shortcut: name and origin alone", AskOrigin::shortcut(), {{"name", "Ada"}, {"origin", "shortcut"}}},
        {"selection to ask about", AskOrigin::selection("the text", "Firefox", false),
         {{"name", "Ada"},
          {"origin", "selection"},
          {"point", {{"x", 100.0}, {"y", 30.0}}},
          {"chip", {{"source", "From Firefox"}, {"text", "the text"}}},
          {"about", {{"kind", "text"}, {"ref", "selection"}, {"label", "Selection in Firefox"}, {"text", "the text"}, {"source", "Firefox"}}},
          {"act", "ask"},
          {"prefill", "What should I do about this?"}}},
        {"selection without a source, to keep", AskOrigin::selection("keep me", "", true),
         {{"name", "Ada"},
          {"origin", "selection"},
          {"point", {{"x", 100.0}, {"y", 30.0}}},
          {"chip", {{"source", "Selected text"}, {"text", "keep me"}}},
          {"about", {{"kind", "text"}, {"ref", "selection"}, {"label", ""}, {"text", "keep me"}, {"source", ""}}},
          {"act", "keep"},
          {"keptText", "Keeping it, with where it came from."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(payloadFor(c.origin), c.expected);
    }
}

TEST(AskOpenPayload, AFilesActDecidesWhatThePageDoesFirst) {
    const std::string ask = "What\u2019s in this, and what does it need from me?";
    struct Case {
        const char* act;
        const char* sent;
        std::optional<std::string> prefill;
        std::optional<std::string> kept;
    } cases[] = {
        {"ask", "ask", ask, std::nullopt},
        {"keep", "keep", std::nullopt, "Keeping it. Jev reads this file and nothing else beside it."},
        {"confirmKeep", "confirmKeep", std::nullopt,
         "Keep \u201creport.pdf\u201d in Jev? Jev reads this file and nothing else beside it."},
        {"sum", "sum", "Summarise it for me", std::nullopt},
        {"sumHold", "hold", "Summarise it for me", std::nullopt},
        {"askHold", "hold", ask, std::nullopt},
        {"whatever", "whatever", ask, std::nullopt},
    };
    // The act passes through unchanged, even an unknown one, except that sumHold and askHold both
    // reach the page as hold. Their prefill is then what tells them apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        const Json p = payloadFor(AskOrigin::fileAct("/home/ada/Documents/report.pdf", c.act));
        EXPECT_EQ(p["origin"], "file");
        EXPECT_EQ(p["act"], c.sent);
        // On a const Json, operator[] with a missing key is undefined behaviour, so contains has
        // to be asked first.
        EXPECT_EQ(p.contains("prefill") ? std::optional<std::string>(p["prefill"]) : std::nullopt, c.prefill);
        EXPECT_EQ(p.contains("keptText") ? std::optional<std::string>(p["keptText"]) : std::nullopt, c.kept);
        EXPECT_EQ(p["chip"], (Json{{"source", "From the file manager"},
                                   {"file", {{"name", "report.pdf"}, {"meta", "PDF document, 2 MB"}, {"icon", "data:image/png;base64,AAAA"}}}}));
        // The label is the last part of the path and the source is its parent folder's name, while
        // ref keeps the full path.
        EXPECT_EQ(p["about"], (Json{{"kind", "file"}, {"ref", "/home/ada/Documents/report.pdf"}, {"label", "report.pdf"}, {"source", "Documents"}}));
        EXPECT_EQ(p["point"], (Json{{"x", 100.0}, {"y", 30.0}}));
    }
}

TEST(AskOpenPayload, TheTrayFrameGoesAlongOnlyWhenItIsOnTheChosenMonitor) {
    // kRight spans x 1920 to 3200, so 3000 lies on it and becomes 1080 on the page, while 100 lies
    // on kLeft.
    const Rect onRight{3000, 0, 24, 24}, onLeft{100, 0, 24, 24};
    EXPECT_EQ(payloadFor(AskOrigin::shortcut(), kRight, Point{2020, 30}, onRight)["from"],
              (Json{{"x", 1080.0}, {"y", 0.0}, {"w", 24.0}, {"h", 24.0}}));
    EXPECT_FALSE(payloadFor(AskOrigin::shortcut(), kRight, Point{2020, 30}, onLeft).contains("from"));
    EXPECT_FALSE(payloadFor(AskOrigin::shortcut(), kRight, Point{2020, 30}, Rect{}).contains("from"));
    // Without a pointer position (Wayland) a selection has no point.
    EXPECT_FALSE(payloadFor(AskOrigin::selection("t", "s", false), kLeft, std::nullopt).contains("point"));
}

}  // namespace
}  // namespace jev
