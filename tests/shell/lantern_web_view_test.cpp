// The lantern chrome's page-declared drag regions and the resize band at the window edges.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/lantern_web_view.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/test_paths.h"

namespace jev {
namespace {

const std::optional<std::string> kPage = std::string("http://127.0.0.1:8111/ui/compact?view=memories");

PointerPress at(double x, double y, int clicks = 1, int button = 1) {
    PointerPress p;
    p.point = {x, y};
    p.clickCount = clicks;
    p.button = button;
    return p;
}

TEST(LanternWebView, NothingDragsBeforeRegionsOrAfterTheyAreCleared) {
    LanternWebView view;
    EXPECT_FALSE(view.isDragPoint({100, 10}, kPage, 1.0));
    view.setDragRegions(Rect{0, 0, 1024, 40}, {}, kPage);
    EXPECT_TRUE(view.isDragPoint({100, 10}, kPage, 1.0));
    view.setDragRegions(std::nullopt, {}, kPage);
    EXPECT_FALSE(view.isDragPoint({100, 10}, kPage, 1.0));
}

TEST(LanternWebView, RegionsBelongToThePageThatDeclaredThem) {
    LanternWebView view;
    view.setDragRegions(Rect{0, 0, 1024, 40}, {}, kPage);
    for (const std::optional<std::string>& other :
         {std::optional<std::string>(*kPage + "#top"), std::optional<std::string>(*kPage + "&x=1"),
          std::optional<std::string>("http://127.0.0.1:8111/ui/"), std::optional<std::string>()}) {
        SCOPED_TRACE(other.value_or("(no page)"));
        EXPECT_FALSE(view.isDragPoint({100, 10}, other, 1.0));
    }
    // Declared with no page shown: they never match.
    view.setDragRegions(Rect{0, 0, 1024, 40}, {}, std::nullopt);
    EXPECT_FALSE(view.isDragPoint({100, 10}, std::nullopt, 1.0));
    // The new page declares its own: they work again.
    view.setDragRegions(Rect{0, 0, 1024, 40}, {}, *kPage + "#top");
    EXPECT_TRUE(view.isDragPoint({100, 10}, *kPage + "#top", 1.0));
}

TEST(LanternWebView, PointsAreScaledToCssPixelsAndExclusionsReachThePage) {
    LanternWebView view;
    view.setDragRegions(Rect{0, 0, 90, 18}, {Rect{60, 0, 10, 18}}, kPage);
    // At zoom 1.25 a press 100 points from the left and 20 from the top lies at CSS pixel (80, 16).
    EXPECT_TRUE(view.isDragPoint({100, 20}, kPage, 1.25));
    EXPECT_FALSE(view.isDragPoint({100, 20}, kPage, 1.0));
    // A zoom of 0 or below counts as 1.
    EXPECT_TRUE(view.isDragPoint({80, 16}, kPage, 0));
    // A button in the strip: its press is the page's.
    EXPECT_FALSE(view.isDragPoint({65, 5}, kPage, 1.0));
    EXPECT_TRUE(view.isDragPoint({75, 5}, kPage, 1.0));
}

TEST(LanternWebView, ResizeBandAtTheEdgesExceptTheWindowButtons) {
    const Size bounds{1024, 780};
    struct Case {
        Point p;
        bool resize;
    };
    const Case cases[] = {
        {{1021, 400}, true},  // 3 points from the right edge
        {{3, 400}, true},     // left edge
        {{500, 777}, true},   // bottom band
        {{40, 3}, false},     // top band over the window buttons
        {{100, 3}, true},     // top band right of them
        {{500, 400}, false},  // the page
        {{84, 3}, false},     // the buttons' area ends at 84
        {{1018, 400}, false}, // 6 points in
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
        EXPECT_EQ(LanternWebView::isResizeEdge(c.p, bounds), c.resize);
    }
    EXPECT_EQ(LanternWebView::edgeAt({1021, 400}, bounds), WindowEdge::east);
    EXPECT_EQ(LanternWebView::edgeAt({1021, 778}, bounds), WindowEdge::southEast);
    EXPECT_EQ(LanternWebView::edgeAt({2, 778}, bounds), WindowEdge::southWest);
    EXPECT_EQ(LanternWebView::edgeAt({500, 2}, bounds), WindowEdge::north);
}

TEST(LanternWebView, PressesDragZoomResizeOrReachThePage) {
    LanternWebView view;
    view.setDragRegions(Rect{0, 0, 1024, 40}, {Rect{900, 0, 124, 40}}, kPage);
    const Size bounds{1024, 780};
    using P = LanternWebView::Press;
    EXPECT_EQ(view.press(at(300, 20), kPage, 1.0, bounds), P::drag);
    EXPECT_EQ(view.press(at(300, 20, 2), kPage, 1.0, bounds), P::zoom);
    EXPECT_EQ(view.press(at(950, 20), kPage, 1.0, bounds), P::page);      // a control in the strip
    EXPECT_EQ(view.press(at(300, 20, 1, 3), kPage, 1.0, bounds), P::page);  // not the left button
    EXPECT_EQ(view.press(at(300, 400), kPage, 1.0, bounds), P::page);
    EXPECT_EQ(view.press(at(1022, 20), kPage, 1.0, bounds), P::resize);  // the band wins over the strip
}

// The main window wires it: presses the page declared as its strip move the window; the classic chrome
// clears the regions.
TEST(LanternWebView, MainWindowDragsByTheDeclaredStripUntilTheClassicChrome) {
    test::AppFixture f;
    test::ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    auto& app = f.make();
    auto& shell = static_cast<Shell&>(app.shell());
    app.supportFiles().setMcpToken("tok");
    shell.showWindow();
    shell.showPage(MessagePage{"compact"});
    ASSERT_TRUE(pumpMainUntil([&] { return !shell.webView()->currentURI().empty(); }));
    auto& window = dynamic_cast<HeadlessMainWindow&>(*shell.window());
    shell.applyLanternChrome();
    shell.setLanternDragRegions(Rect{0, 0, 1024, 40}, {});

    EXPECT_TRUE(window.press(at(300, 20)));
    EXPECT_TRUE(f.script.recorder.contains("beginMoveDrag 300,20"));
    EXPECT_TRUE(window.press(at(300, 20, 2)));
    EXPECT_TRUE(f.script.recorder.contains("toggleMaximize"));
    EXPECT_FALSE(window.press(at(300, 300)));

    shell.applyClassicChrome();
    f.script.recorder.clear();
    EXPECT_FALSE(window.press(at(300, 20)));
    EXPECT_FALSE(f.script.recorder.contains("beginMoveDrag"));
    // The edge band still resizes.
    EXPECT_TRUE(window.press(at(shell.window()->contentSize().width - 2, 300)));
    EXPECT_TRUE(f.script.recorder.contains("beginResizeDrag"));
}

TEST(LanternWebView, RegionsAreReadLenientlyFromThePagesMessage) {
    using nlohmann::json;
    auto r = LanternWebView::regionsFromMessage(
        json::parse(R"({"strip": [0, 0, 1024, 40.5], "exclude": [[900, 0, 124, 40], "x", [1, 2, 3], [1, 2, "3", 4], [5, 6, 7, 8]]})"));
    ASSERT_TRUE(r.strip.has_value());
    EXPECT_EQ(*r.strip, (Rect{0, 0, 1024, 40.5}));
    EXPECT_EQ(r.exclusions, (std::vector<Rect>{Rect{900, 0, 124, 40}, Rect{5, 6, 7, 8}}));
    for (const char* text : {R"({"strip": "top"})", R"({"strip": [0, 0, 10]})", R"({})", R"([1, 2, 3, 4])",
                             R"({"strip": null, "exclude": {"a": [1, 2, 3, 4]}})"}) {
        SCOPED_TRACE(text);
        auto none = LanternWebView::regionsFromMessage(json::parse(text));
        EXPECT_FALSE(none.strip.has_value());
        EXPECT_TRUE(none.exclusions.empty());
    }
}

}  // namespace
}  // namespace jev
