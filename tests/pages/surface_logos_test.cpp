/*
 * Checks the SVG marks and the table that maps a surface id to a mark key. The first two tests
 * hold the tables together: lookups must return the expected entry, the set of marks must match a
 * fixed list, and a mapped key must exist. The later tests parse single marks with svgElements and
 * compare attributes as strings, so even an equal number written differently fails. Where elements
 * are indexed, their document order counts too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pages/surface_logos.h"
#include "support/style_readers.h"

namespace jev {
namespace {

using test::base64Decode;
using test::svgElements;

// Uses at(), which throws on an unknown key, so a misspelt key fails the test instead of being
// compared as an empty text.
const std::string& mark(const std::string& key) { return JevSurfaceLogos::marks().at(key); }

TEST(SurfaceLogos, SvgForLooksUpTheLogoKey) {
    struct Case {
        const char* surface;
        const char* key;
    };
    // Lookups are exact and case sensitive: "Claude-Code" gets the fallback although "claude-code"
    // has a mark. "openai" gets it too, because it is the key of a mark and not the id of a
    // surface.
    const Case cases[] = {
        {"claude-code", "claude"}, {"claude-desktop", "claude"}, {"claude-web", "claude"}, {"codex", "openai"},
        {"chatgpt", "openai"},     {"gemini", "gemini"},         {"gemini-web", "gemini"}, {"cursor", "cursor"},
        {"vscode", "vscode"},      {"qwen", "qwen"},             {"ollama", "ollama"},     {"anythingllm", "anythingllm"},
        {"codewhale", "codewhale"}, {"opencode", "opencode"},    {"antigravity", "antigravity"},
        {"telegram", "telegram"},  {"browser", "browser"},       {"ui", "jev"},            {"jev", "jev"},
        // No row: the terminal glyph.
        {"kilo", "fallback"},      {"", "fallback"},             {"Claude-Code", "fallback"}, {"openai", "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        EXPECT_EQ(JevSurfaceLogos::svg(c.surface), mark(c.key));
    }
    // Matches the nineteen cases above that expect a real row, so a surface added to the table
    // fails here until the cases and this count are extended.
    EXPECT_EQ(JevSurfaceLogos::logoFor().size(), 19u);
}

TEST(SurfaceLogos, EveryMarkIsAnSvgInTheCurrentColourWithItsViewBox) {
    const std::map<std::string, std::string> viewBoxes = {
        {"antigravity", "0 0 100 100"}, {"anythingllm", "0 0 200 200"}, {"browser", "0 0 24 24"},
        {"claude", "0 0 24 24"},        {"codewhale", "0 0 36 36"},     {"cursor", "0 0 24 24"},
        {"fallback", "0 0 24 24"},      {"gemini", "0 0 24 24"},        {"jev", "0 0 100 100"},
        {"ollama", "0 0 24 24"},        {"openai", "0 0 24 24"},        {"opencode", "0 0 24 24"},
        {"qwen", "0 0 24 24"},          {"telegram", "0 0 24 24"},      {"vscode", "0 0 128 128"}};
    std::set<std::string> keys;
    for (const auto& [key, svg] : JevSurfaceLogos::marks()) keys.insert(key);
    std::set<std::string> expectedKeys;
    for (const auto& [key, box] : viewBoxes) expectedKeys.insert(key);
    // Comparing whole sets catches a mark that was added as well as one that is gone. The loop
    // below walks the expected list only and would not notice an extra mark.
    EXPECT_EQ(keys, expectedKeys);
    for (const auto& [key, box] : viewBoxes) {
        SCOPED_TRACE(key);
        const std::string& svg = mark(key);
        const auto roots = svgElements(svg, "svg");
        // Must stop the test rather than go on, since the next lines index the first root.
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0].at("xmlns"), "http://www.w3.org/2000/svg");
        EXPECT_EQ(roots[0].at("viewBox"), box);
        // In inline SVG this keyword resolves to the CSS text colour of the surrounding element.
        EXPECT_NE(svg.find("currentColor"), std::string::npos);
        // No fixed colour anywhere: the mark takes the colour of the text around it.
        EXPECT_EQ(svg.find("fill=\"#"), std::string::npos);
        EXPECT_EQ(svg.find("stroke=\"#"), std::string::npos);
        // Six is the length of the closing tag, so the mark must end right there, without a
        // trailing newline.
        EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
    }
    // Goes the other way from the lookup cases: a key in the table without a mark behind it is
    // reported together with its surface.
    for (const auto& [surface, key] : JevSurfaceLogos::logoFor()) {
        EXPECT_TRUE(JevSurfaceLogos::marks().count(key)) << surface << " points at a missing mark " << key;
    }
}

TEST(SurfaceLogos, ProductMarkGeometry) {
    const std::string& svg = mark("jev");
    EXPECT_EQ(svgElements(svg, "svg").at(0).at("fill"), "currentColor");
    const auto group = svgElements(svg, "g");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].at("stroke-width"), "3.4");
    EXPECT_EQ(group[0].at("stroke-linecap"), "round");
    const auto lines = svgElements(svg, "line");
    ASSERT_EQ(lines.size(), 3u);
    // The end points of three lines that all start at (49, 52). They are the centres of the last
    // three circles in the table below, and the shared start is the centre of the first. Moving a
    // dot therefore means changing both tables, or the line no longer meets it.
    const char* ends[3][2] = {{"77", "31"}, {"22", "62"}, {"62", "80"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].at("x1"), "49");
        EXPECT_EQ(lines[i].at("y1"), "52");
        EXPECT_EQ(lines[i].at("x2"), ends[i][0]);
        EXPECT_EQ(lines[i].at("y2"), ends[i][1]);
    }
    const auto circles = svgElements(svg, "circle");
    ASSERT_EQ(circles.size(), 4u);
    // Each row holds cx, cy and r. The hub comes first and the outer dots follow in the order of
    // the lines.
    const char* dots[4][3] = {{"49", "52", "12"}, {"77", "31", "7.43"}, {"22", "62", "6.08"}, {"62", "80", "5.4"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(circles[i].at("cx"), dots[i][0]);
        EXPECT_EQ(circles[i].at("cy"), dots[i][1]);
        EXPECT_EQ(circles[i].at("r"), dots[i][2]);
    }
}

TEST(SurfaceLogos, GlobeAndTerminalGeometry) {
    // These two marks are outlines: the root turns filling off and sets the stroke, so the shapes
    // inside can take both from it.
    for (const char* key : {"browser", "fallback"}) {
        SCOPED_TRACE(key);
        const auto root = svgElements(mark(key), "svg").at(0);
        EXPECT_EQ(root.at("fill"), "none");
        EXPECT_EQ(root.at("stroke"), "currentColor");
        EXPECT_EQ(root.at("stroke-width"), "1.6");
        EXPECT_EQ(root.at("stroke-linecap"), "round");
        EXPECT_EQ(root.at("stroke-linejoin"), "round");
    }
    const std::string& globe = mark("browser");
    const auto circle = svgElements(globe, "circle");
    ASSERT_EQ(circle.size(), 1u);
    EXPECT_EQ(circle[0].at("cx"), "12");
    EXPECT_EQ(circle[0].at("cy"), "12");
    // The radius fixes the other numbers of the globe: 12 - 9.25 = 2.75 and 12 + 9.25 = 21.25. The
    // equator therefore starts at x 2.75 and runs 18.5, and the poles lie at y 2.75 and y 21.25.
    EXPECT_EQ(circle[0].at("r"), "9.25");
    const auto globePaths = svgElements(globe, "path");
    ASSERT_EQ(globePaths.size(), 2u);
    EXPECT_EQ(globePaths[0].at("d"), "M2.75 12h18.5");
    // The meridian lens runs from the top pole to the bottom pole and back.
    const std::string lens = globePaths[1].at("d");
    // A reverse search limited to position 0 is a starts-with test.
    EXPECT_EQ(lens.rfind("M12 2.75", 0), 0u);
    EXPECT_NE(lens.find("12 21.25"), std::string::npos);

    const std::string& terminal = mark("fallback");
    const auto rect = svgElements(terminal, "rect");
    ASSERT_EQ(rect.size(), 1u);
    // The frame is centred in the 24 unit box: 2.75 + 18.5 leaves 2.75 on the right, and 3.75 +
    // 16.5 leaves 3.75 at the bottom.
    EXPECT_EQ(rect[0].at("x"), "2.75");
    EXPECT_EQ(rect[0].at("y"), "3.75");
    EXPECT_EQ(rect[0].at("width"), "18.5");
    EXPECT_EQ(rect[0].at("height"), "16.5");
    EXPECT_EQ(rect[0].at("rx"), "3.2");
    const auto paths = svgElements(terminal, "path");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].at("d"), "M7.4 9.6l2.9 2.4-2.9 2.4");  // (7.4, 9.6) (10.3, 12) (7.4, 14.4)
    EXPECT_EQ(paths[1].at("d"), "M12.9 14.9h3.7");           // (12.9, 14.9) to (16.6, 14.9)
}

TEST(SurfaceLogos, AntigravityIsAnAlphaMaskOverAnEmbeddedPicture) {
    const std::string& svg = mark("antigravity");
    const auto masks = svgElements(svg, "mask");
    ASSERT_EQ(masks.size(), 1u);
    // The rectangle at the end refers to this id through url(), so the two must change together.
    // Ids of inline SVG are shared by the whole HTML document, so another element with the same id
    // could be picked up instead.
    EXPECT_EQ(masks[0].at("id"), "jev-mark-antigravity");
    // An alpha mask takes its shape from the transparency of the picture and not from its
    // brightness, which is why the colour type is checked below.
    EXPECT_EQ(masks[0].at("mask-type"), "alpha");
    const auto images = svgElements(svg, "image");
    ASSERT_EQ(images.size(), 1u);
    const std::string head = "data:image/png;base64,";
    const std::string href = images[0].at("href");
    ASSERT_EQ(href.rfind(head, 0), 0u);
    const std::string png = base64Decode(href.substr(head.size()));
    // A PNG signature takes 8 bytes and the header chunk 25 (length 4, type 4, data 13, checksum
    // 4), 33 together. Passing this keeps the fixed offsets below in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The header data starts at byte 16 with width and height, 4 bytes each. Bit depth follows at
    // 24 and colour type at 25. Type 4 is grey with alpha and type 6 is RGB with alpha.
    const int colourType = static_cast<unsigned char>(png[25]);
    EXPECT_TRUE(colourType == 4 || colourType == 6) << "the picture carries an alpha channel";
    // The closing chunk has no data, so it is 12 bytes long and its type starts 8 bytes before the
    // end. A picture cut short would fail here.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    const auto rects = svgElements(svg, "rect");
    ASSERT_EQ(rects.size(), 1u);
    // The visible colour comes from this rectangle and the picture only shapes it, so the mark
    // follows the text colour like the others.
    EXPECT_EQ(rects[0].at("fill"), "currentColor");
    EXPECT_EQ(rects[0].at("mask"), "url(#jev-mark-antigravity)");
}

}  // namespace
}  // namespace jev
