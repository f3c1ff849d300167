/*
 * Checks the design token sheet against a written copy of the palette, its images by decoding
 * them, and the native colours and font lists that go with it. The later half follows fonts
 * through whole pages: it takes the style elements out of the HTML, resolves the :root properties
 * in cascade order, substitutes var() references and reads the family names that remain. Those
 * names are then compared with what fc-list reports, so these tests need fontconfig's lister and
 * at least one font on the computer.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/features/page_models.h"
#include "pages/design_tokens.h"
#include "pages/pages.h"
#include "support/style_readers.h"
#include "support/test_paths.h"

namespace jev {
namespace {

using test::cssDeclarations;
using test::decodeDataURL;
using test::svgElements;

// The palette as designed, written out in full (shorthands expanded), one declaration per line in sheet order.
// "<image>" marks the image tokens, whose decoded pictures are checked on their own below.
const char* const kExpectedTokens = R"(color-scheme: dark
--jev-font-display: 'Plus Jakarta Sans', 'Avenir Next', Avenir, system-ui, -apple-system, 'Segoe UI', sans-serif
--jev-font-body: 'Plus Jakarta Sans', 'Avenir Next', Avenir, system-ui, -apple-system, 'Segoe UI', sans-serif
--jev-font-mono: 'JetBrains Mono', ui-monospace, Menlo, monospace
--font-display: var(--jev-font-display)
--font-body: var(--jev-font-body)
--font-mono: var(--jev-font-mono)
--jev-bg-980: 2, 6, 23
--jev-bg-950: 10, 15, 26
--jev-bg-900: 15, 23, 42
--jev-bg-850: 30, 41, 59
--jev-black: 0, 0, 0
--jev-white: 255, 255, 255
--jev-ink: 241, 245, 249
--jev-ink-soft: 203, 213, 225
--jev-ink-muted: var(--jev-slate)
--jev-ink-faint: 100, 116, 139
--jev-ink-on-amber: 26, 18, 7
--jev-warm-white: 255, 243, 223
--jev-amber: 177, 97, 9
--jev-amber-50: 253, 245, 234
--jev-amber-100: 251, 233, 210
--jev-amber-200: 245, 208, 163
--jev-amber-300: 240, 189, 130
--jev-amber-400: var(--jev-amber)
--jev-amber-500: 150, 82, 8
--jev-amber-600: 121, 66, 6
--jev-amber-700: 92, 51, 5
--jev-amber-800: 74, 42, 6
--jev-amber-900: 63, 35, 3
--jev-firefly: 255, 196, 107
--jev-purple: 126, 85, 248
--jev-violet: 106, 59, 247
--jev-emerald-soft: 113, 224, 184
--jev-red-soft: 250, 156, 156
--jev-blue-soft: 144, 192, 252
--jev-teal-soft: 142, 240, 225
--jev-rose-soft: 247, 156, 204
--jev-purple-soft: 196, 181, 253
--jev-emerald: 52, 211, 153
--jev-teal: 94, 234, 212
--jev-rose: 244, 114, 182
--jev-blue: 96, 165, 250
--jev-red: 248, 113, 113
--jev-yellow: 252, 211, 77
--jev-orange: 251, 146, 60
--jev-slate: 148, 163, 184
--jev-slate-deep: 71, 85, 105
--jev-tint: 0.06
--jev-faint: 0.10
--jev-soft: 0.18
--jev-fill: 0.40
--jev-strong: 0.60
--jev-solid: 0.92
--jev-surface-page: rgb(var(--jev-bg-980))
--jev-surface-panel: rgba(var(--jev-bg-950), var(--jev-strong))
--jev-surface-raised: rgba(var(--jev-bg-900), var(--jev-strong))
--jev-surface-overlay: rgba(var(--jev-bg-900), var(--jev-solid))
--jev-surface-sunken: rgba(var(--jev-bg-980), var(--jev-strong))
--jev-surface-hover: rgba(var(--jev-bg-850), var(--jev-strong))
--jev-scrim: rgba(var(--jev-bg-980), var(--jev-strong))
--jev-scrim-heavy: rgba(var(--jev-bg-980), var(--jev-solid))
--jev-blur-card: 12px
--jev-blur-sheet: 20px
--jev-text-primary: rgb(var(--jev-ink))
--jev-text-secondary: rgb(var(--jev-ink-soft))
--jev-text-tertiary: rgb(var(--jev-ink-muted))
--jev-text-placeholder: rgb(var(--jev-ink-muted))
--jev-text-on-primary: rgb(var(--jev-white))
--jev-text-on-tile: rgb(var(--jev-white))
--jev-text-accent: rgb(var(--jev-amber-300))
--jev-text-link: rgb(var(--jev-amber-300))
--jev-text-link-hover: rgb(var(--jev-amber-200))
--jev-link-underline: rgba(var(--jev-amber), var(--jev-fill))
--jev-link-underline-hover: rgba(var(--jev-amber), var(--jev-solid))
--jev-measure: 65ch
--jev-border-subtle: rgba(var(--jev-slate), var(--jev-faint))
--jev-border-default: rgba(var(--jev-slate), var(--jev-soft))
--jev-border-strong: rgba(var(--jev-slate), var(--jev-strong))
--jev-border-control: rgba(var(--jev-slate), var(--jev-strong))
--jev-border-focus: rgba(var(--jev-amber-300), var(--jev-strong))
--jev-border-accent: rgba(var(--jev-amber), var(--jev-soft))
--jev-accent-primary: rgb(var(--jev-amber))
--jev-accent-primary-tint: rgba(var(--jev-amber), var(--jev-faint))
--jev-accent-primary-soft: rgba(var(--jev-amber), var(--jev-soft))
--jev-accent-primary-rgb: var(--jev-amber)
--jev-accent-primary-hover: rgb(var(--jev-amber-500))
--jev-accent-primary-pressed: rgb(var(--jev-amber-600))
--jev-accent-primary-disabled: rgba(var(--jev-amber), var(--jev-fill))
--jev-accent-secondary: rgb(var(--jev-purple))
--jev-accent-secondary-rgb: var(--jev-purple)
--jev-accent-secondary-fill: rgba(var(--jev-violet), var(--jev-fill))
--jev-accent-secondary-text: rgb(var(--jev-purple-soft))
--jev-accent-tertiary: rgb(var(--jev-emerald))
--jev-accent-tertiary-rgb: var(--jev-emerald)
--jev-accent-danger: rgb(var(--jev-red))
--jev-accent-danger-rgb: var(--jev-red)
--jev-accent-warning: rgb(var(--jev-orange))
--jev-accent-warning-rgb: var(--jev-orange)
--jev-accent-info: rgb(var(--jev-blue))
--jev-accent-info-rgb: var(--jev-blue)
--jev-light-halo: rgb(var(--jev-firefly))
--jev-light-halo-rgb: var(--jev-firefly)
--jev-light-core: rgb(var(--jev-warm-white))
--jev-state-live: rgb(var(--jev-emerald))
--jev-state-live-rgb: var(--jev-emerald)
--jev-state-dreaming: rgb(var(--jev-purple))
--jev-state-dreaming-rgb: var(--jev-purple)
--jev-state-attention: rgb(var(--jev-amber))
--jev-state-attention-rgb: var(--jev-amber)
--jev-state-overdue: rgb(var(--jev-orange))
--jev-state-overdue-rgb: var(--jev-orange)
--jev-state-down: rgb(var(--jev-red))
--jev-state-down-rgb: var(--jev-red)
--jev-state-unknown: rgb(var(--jev-slate))
--jev-state-unknown-rgb: var(--jev-slate)
--jev-dot-size: 8px
--jev-space-1: 4px
--jev-space-2: 8px
--jev-space-3: 12px
--jev-space-4: 16px
--jev-space-5: 20px
--jev-space-6: 24px
--jev-space-7: 32px
--jev-space-8: 40px
--jev-space-9: 48px
--jev-space-10: 64px
--jev-inset-1: 2px
--jev-inset-2: 6px
--jev-inset-3: 10px
--jev-inset-4: 14px
--jev-radius-1: 6px
--jev-radius-2: 10px
--jev-radius-3: 14px
--jev-radius-4: 20px
--jev-radius-pill: 999px
--jev-shadow-ambient: 0 10px 30px rgba(var(--jev-black), var(--jev-fill))
--jev-shadow-ambient-sheet: 0 28px 90px rgba(var(--jev-black), var(--jev-fill))
--jev-sheen: linear-gradient(to bottom, rgba(var(--jev-white), var(--jev-tint)), transparent 32%)
--jev-motion-flip: 120ms
--jev-motion-hover: 200ms
--jev-motion-reveal: 320ms
--jev-motion-scene: 600ms
--jev-motion-mood: 1.8s
--jev-ease-standard: cubic-bezier(0.2, 0.8, 0.2, 1)
--jev-ease-loop: ease-in-out
--jev-ease-linear: linear
--jev-breath: 4.6s
--jev-breath-dot: 2.3s
--jev-motion-play: running
--jev-type-display-xl: 500 clamp(40px, 6.2vw, 74px)/1.02 var(--jev-font-display)
--jev-tracking-display-xl: -0.025em
--jev-type-display: 500 36px/40px var(--jev-font-display)
--jev-tracking-display: -0.025em
--jev-type-h1: 500 24px/32px var(--jev-font-display)
--jev-tracking-h1: -0.025em
--jev-type-h2: 500 20px/28px var(--jev-font-display)
--jev-tracking-h2: -0.025em
--jev-type-h3: 600 14px/20px var(--jev-font-body)
--jev-type-body-lg: 400 16px/1.6 var(--jev-font-body)
--jev-type-body: 400 14px/1.5 var(--jev-font-body)
--jev-type-body-sm: 400 12px/1.5 var(--jev-font-body)
--jev-type-caption: 500 11px/16px var(--jev-font-body)
--jev-tracking-caption: 0.01em
--jev-type-eyebrow: 600 10.5px/14px var(--jev-font-body)
--jev-tracking-eyebrow: 0.16em
--jev-type-mono: 400 12px/1.5 var(--jev-font-mono)
--jev-type-voice: 400 18px/1.45 var(--jev-font-display)
--jev-tracking-voice: 0.01em
--jev-type-stat: 600 36px/1 var(--jev-font-body)
--jev-tracking-stat: -0.01em
--jev-tracking-wordmark: -0.01em
--jev-entry-orb: 44%
--jev-entry-line: 63%
--jev-z-base: 0
--jev-z-raised: 1
--jev-z-sticky: 100
--jev-z-overlay: 200
--jev-z-modal: 300
--jev-z-toast: 400
--jev-z-tooltip: 500
--jev-z-scene: 600
--jev-hit-dense: 28px
--jev-hit-compact: 32px
--jev-hit-default: 36px
--jev-hit-touch: 44px
--jev-icon-sm: 16px
--jev-icon-md: 20px
--jev-icon-lg: 24px
--jev-icon-caret: 12px
--jev-icon-stroke: 2
--jev-select-caret: <image>
--jev-focus-width: 2px
--jev-focus-offset: 2px
--jev-focus-color: var(--jev-border-focus)
--jev-dot-live: <image>
--jev-dot-dreaming: <image>
--jev-dot-attention: <image>
--jev-dot-down: <image>
--jev-dot-unknown: <image>
)";

// Turns the text above into name and value pairs, keeping its order, so that a token is added or
// changed by editing one line there.
std::vector<std::pair<std::string, std::string>> expectedTokens() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(kExpectedTokens);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // Splits at the first colon followed by a space, which each line must have.
        // "--jev-space-1: 4px" becomes the name "--jev-space-1" and the value "4px".
        const auto colon = line.find(": ");
        out.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return out;
}

// The sheet as a page gets it: one <style> element holding one :root rule.
std::vector<std::pair<std::string, std::string>> parsedSheet() {
    const std::string& sheet = DesignTokens::styleElement();
    const std::string head = "<style>:root {";
    const std::string tail = "}</style>";
    // Uses EXPECT throughout, because gtest's fatal ASSERT can stand only in a function that
    // returns void.
    EXPECT_EQ(sheet.rfind(head, 0), 0u);
    EXPECT_EQ(sheet.substr(sheet.size() - tail.size()), tail);
    EXPECT_EQ(sheet[sheet.size() - tail.size() - 1], ';') << "every declaration ends with a semicolon";
    // Hands over the text between the opening and the closing parts, so the parser sees bare
    // declarations.
    return cssDeclarations(sheet.substr(head.size(), sheet.size() - head.size() - tail.size()));
}

// Gives the first declaration of that name, or an empty string when there is none. Callers then
// fail on the empty result, so a misspelt token does not pass unnoticed.
std::string value(const std::vector<std::pair<std::string, std::string>>& decls, const std::string& name) {
    for (const auto& [n, v] : decls) {
        if (n == name) return v;
    }
    return "";
}

TEST(DesignTokens, SheetHoldsEveryTokenInOrderWithItsValue) {
    const auto actual = parsedSheet();
    const auto expected = expectedTokens();
    // Fatal, since the loop indexes both lists with one counter; a missing or extra token stops
    // here.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("declaration " + std::to_string(i) + " " + expected[i].first);
        EXPECT_EQ(actual[i].first, expected[i].first);
        // The name and its place have been checked by now; just the value of an image is left to
        // the tests below.
        if (expected[i].second == "<image>") continue;
        EXPECT_EQ(actual[i].second, expected[i].second);
    }
}

// Compares the attributes of the decoded picture one by one, so a change in their order inside the
// SVG does not matter here.
TEST(DesignTokens, SelectCaretIsATwelvePixelDownChevron) {
    const std::string svg = decodeDataURL(value(parsedSheet(), "--jev-select-caret"), "image/svg+xml");
    ASSERT_FALSE(svg.empty());
    const auto root = svgElements(svg, "svg");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].at("width"), "12");
    EXPECT_EQ(root[0].at("height"), "12");
    EXPECT_EQ(root[0].at("viewBox"), "0 0 24 24");
    EXPECT_EQ(root[0].at("fill"), "none");
    // The same colour as the --jev-slate token, 148, 163, 184, in hexadecimal: 94, a3, b8. A
    // picture in a data URL cannot use the page's custom properties, so the value is repeated
    // there.
    EXPECT_EQ(root[0].at("stroke"), "#94a3b8");
    EXPECT_EQ(root[0].at("stroke-width"), "2");
    EXPECT_EQ(root[0].at("stroke-linecap"), "round");
    EXPECT_EQ(root[0].at("stroke-linejoin"), "round");
    const auto paths = svgElements(svg, "path");
    ASSERT_EQ(paths.size(), 1u);
    // (6, 9) to (12, 15) to (18, 9).
    EXPECT_EQ(paths[0].at("d"), "M6 9l6 6 6-6");
}

// One dot image and the two colours its gradients must use, as lower-case hex text.
struct DotCase {
    const char* token;
    const char* halo;
    const char* core;
};

// Takes each dot apart. Its first eleven gradient stops belong to the halo and the last three to
// the core, and both circles share one centre.
TEST(DesignTokens, StatusDotsAreHaloAndCoreInTheirColours) {
    const DotCase cases[] = {{"--jev-dot-live", "#71cf8b", "#a4e5c0"},
                             {"--jev-dot-dreaming", "#a576ce", "#c5acea"},
                             {"--jev-dot-attention", "#c87f26", "#dcb17f"},
                             {"--jev-dot-down", "#fa8a6f", "#fcb9ae"},
                             {"--jev-dot-unknown", "#b4ada1", "#cfcfcd"}};
    // The halo's fade from centre to edge, one entry for each tenth of the radius. Compared as
    // text, so the three decimals are part of what is expected.
    const std::vector<std::string> haloOpacities = {"1.000", "0.833", "0.637", "0.447", "0.289", "0.172",
                                                    "0.063", "0.013", "0.002", "0.000", "0.000"};
    const auto sheet = parsedSheet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const std::string svg = decodeDataURL(value(sheet, c.token), "image/svg+xml");
        ASSERT_FALSE(svg.empty());
        EXPECT_EQ(svgElements(svg, "svg").at(0).at("viewBox"), "0 0 21 21");

        const auto gradients = svgElements(svg, "radialGradient");
        ASSERT_EQ(gradients.size(), 2u);
        for (const auto& g : gradients) {
            EXPECT_EQ(g.at("cx"), "50%");
            EXPECT_EQ(g.at("cy"), "50%");
            EXPECT_EQ(g.at("r"), "50%");
        }
        const auto stops = svgElements(svg, "stop");
        // Eleven halo stops and three core stops. Fatal, because fixed indexes up to 13 follow.
        ASSERT_EQ(stops.size(), 14u);
        for (std::size_t i = 0; i < 11; ++i) {
            // Stop i lies at i / 10, so the eleven run from 0.0 to 1.0. Offsets are compared as
            // numbers, so "0" and "0.0" are both accepted.
            EXPECT_DOUBLE_EQ(std::stod(stops[i].at("offset")), static_cast<double>(i) / 10.0);
            EXPECT_EQ(stops[i].at("stop-color"), c.halo);
            EXPECT_EQ(stops[i].at("stop-opacity"), haloOpacities[i]);
        }
        EXPECT_DOUBLE_EQ(std::stod(stops[11].at("offset")), 0.0);
        EXPECT_EQ(stops[11].at("stop-color"), c.core);
        EXPECT_DOUBLE_EQ(std::stod(stops[11].at("stop-opacity")), 1.0);
        // The core stays almost solid up to 0.55 of its radius and from there fades to nothing in
        // the halo's colour, so the two blend without a hard edge.
        EXPECT_DOUBLE_EQ(std::stod(stops[12].at("offset")), 0.55);
        EXPECT_EQ(stops[12].at("stop-color"), c.core);
        EXPECT_DOUBLE_EQ(std::stod(stops[12].at("stop-opacity")), 0.95);
        EXPECT_DOUBLE_EQ(std::stod(stops[13].at("offset")), 1.0);
        EXPECT_EQ(stops[13].at("stop-color"), c.halo);
        EXPECT_DOUBLE_EQ(std::stod(stops[13].at("stop-opacity")), 0.0);

        // The halo fills the whole picture, the core sits at the same centre; each paints its own gradient.
        const auto circles = svgElements(svg, "circle");
        ASSERT_EQ(circles.size(), 2u);
        for (const auto& circle : circles) {
            EXPECT_EQ(circle.at("cx"), "10.5");
            EXPECT_EQ(circle.at("cy"), "10.5");
        }
        // A radius of 10.5 gives a diameter of 21, the full width of the 21 by 21 view box.
        EXPECT_EQ(circles[0].at("r"), "10.5");
        EXPECT_EQ(circles[1].at("r"), "4.6");
        EXPECT_EQ(circles[0].at("fill"), "url(#" + gradients[0].at("id") + ")");
        EXPECT_EQ(circles[1].at("fill"), "url(#" + gradients[1].at("id") + ")");
        // Ids must differ: with one id for both gradients, the two circles would resolve to the
        // same one.
        EXPECT_NE(gradients[0].at("id"), gradients[1].at("id"));
    }
}

// The application's native colours hold components from 0 to 1, while the tokens are written as 0
// to 255. The test scales the native ones up and so catches a colour changed in one place but not
// the other.
TEST(DesignTokens, NativeColoursMatchTheirTokens) {
    struct Case {
        const JevColor& colour;
        const char* token;
    };
    const Case cases[] = {{JevTokens::bg980(), "--jev-bg-980"},   {JevTokens::bg950(), "--jev-bg-950"},
                          {JevTokens::amber(), "--jev-amber"},    {JevTokens::purple(), "--jev-purple"},
                          {JevTokens::emerald(), "--jev-emerald"}, {JevTokens::red(), "--jev-red"}};
    const auto sheet = parsedSheet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        // Starting at -1, which no colour component can be, shows which numbers were never read.
        int r = -1, g = -1, b = -1;
        // Three numbers must be read. An absent token gives an empty string and a var() reference
        // gives no number, so both fail here. For amber the text "177, 97, 9" fills r, g and b.
        ASSERT_EQ(std::sscanf(value(sheet, c.token).c_str(), "%d, %d, %d", &r, &g, &b), 3);
        EXPECT_DOUBLE_EQ(c.colour.red * 255.0, r);
        EXPECT_DOUBLE_EQ(c.colour.green * 255.0, g);
        EXPECT_DOUBLE_EQ(c.colour.blue * 255.0, b);
        EXPECT_DOUBLE_EQ(c.colour.alpha, 1.0);
    }
}

// Drives the list builder with made-up lookups, so the result does not depend on this computer's
// fonts. Named families that are missing are dropped, those present come first in their designed
// order, and the generic ones follow. A family looked up for a generic name is added just when no
// named one is there.
TEST(DesignTokens, FontListsNameTheFamiliesThisComputerHasFirst) {
    const std::string sans = "'Plus Jakarta Sans', 'Avenir Next', Avenir, system-ui, -apple-system, 'Segoe UI', sans-serif";
    const std::string mono = "'JetBrains Mono', ui-monospace, Menlo, monospace";
    struct Case {
        const char* name;
        std::string designed;
        // Compared without quotes, even where the designed list writes the name with them.
        std::set<std::string> installed;
        std::map<std::string, std::string> generics;  // what the computer gives for a generic family
        std::string expected;
    };
    // "Wrong Pick" sits under system-ui as a trap: the sans list holds system-ui too, but its
    // lookup must go through sans-serif.
    const std::map<std::string, std::string> here = {
        {"sans-serif", "DejaVu Sans"}, {"monospace", "DejaVu Sans Mono"}, {"system-ui", "Wrong Pick"}};
    const Case cases[] = {
        {"none of the named ones: the family sans-serif comes to, first", sans, {}, here,
         "'DejaVu Sans', system-ui, sans-serif"},
        {"the first one there", sans, {"Plus Jakarta Sans"}, here, "'Plus Jakarta Sans', system-ui, sans-serif"},
        {"later ones there, in the designed order", sans, {"Segoe UI", "Avenir"}, here,
         "Avenir, 'Segoe UI', system-ui, sans-serif"},
        {"the mono list", mono, {}, here, "'DejaVu Sans Mono', ui-monospace, monospace"},
        {"the mono list with its family there", mono, {"Menlo"}, here, "Menlo, ui-monospace, monospace"},
        {"nothing given for the generic family", sans, {}, {}, "system-ui, sans-serif"},
        {"a given name that is not plain stays out", sans, {}, {{"sans-serif", "Evil'</style><script>"}},
         "system-ui, sans-serif"},
        {"a comma inside quotes", "\"Foo, Bar\", 'Baz', serif", {"Foo, Bar"}, here, "\"Foo, Bar\", serif"},
        {"a quoted generic name is a family name", "'sans-serif', monospace", {}, here,
         "'DejaVu Sans Mono', monospace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records the generic names that were looked up, so that their number can be checked at
        // the end.
        std::vector<std::string> asked;
        const std::string list = DesignTokens::installedFirstFontList(
            c.designed, [&](const std::string& family) { return c.installed.count(family) > 0; },
            [&](const std::string& generic) {
                asked.push_back(generic);
                const auto found = c.generics.find(generic);
                // An empty string tells the builder that the computer has nothing for this generic
                // family.
                return found == c.generics.end() ? std::string() : found->second;
            });
        EXPECT_EQ(list, c.expected);
        // One lookup is enough for a list; asking for each generic name in turn would fail here.
        EXPECT_LE(asked.size(), 1u);
    }
}

// Every family name fontconfig's own lister gives on this computer.
std::set<std::string> listedFamilies() {
    // Runs fc-list and splits each line at its commas, since one font may carry several family
    // names. If the command is missing or finds nothing the set is empty, and the callers treat
    // that as a failure, not as a pass.
    std::set<std::string> listed;
    if (FILE* pipe = popen("fc-list : family 2>/dev/null", "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
            // strcspn gives the position of the newline, or the full length when there is none, so
            // the last line is handled as well.
            std::istringstream names(std::string(line).substr(0, std::strcspn(line, "\n")));
            for (std::string name; std::getline(names, name, ',');) listed.insert(name);
        }
        pclose(pipe);
    }
    return listed;
}

// Through the real fonts of this computer: a page's font tokens, as the last :root rule leaves them, begin with a
// family that fontconfig's own lister names.
TEST(DesignTokens, APageMeetsAnInstalledFamilyFirstInEveryFontToken) {
    const std::set<std::string> listed = listedFamilies();
    ASSERT_FALSE(listed.empty()) << "fc-list lists no fonts on this computer";
    // A copy, because the local font rule is laid over it below.
    auto decls = parsedSheet();
    const std::string& local = DesignTokens::localFontsElement();
    // An empty element means there is no local rule, and the designed lists are then tested as
    // they stand.
    if (!local.empty()) {
        const std::string head = "<style>:root {", tail = "}</style>";
        ASSERT_EQ(local.rfind(head, 0), 0u);
        // Plays the cascade by hand: a declaration in the local rule replaces the value of the
        // same name in the main sheet. Names the main sheet does not have are ignored.
        for (const auto& [name, value] : cssDeclarations(local.substr(head.size(), local.size() - head.size() - tail.size())))
            for (auto& d : decls)
                if (d.first == name) d.second = value;
    }
    for (const char* token : {"--jev-font-display", "--jev-font-body", "--jev-font-mono"}) {
        SCOPED_TRACE(token);
        std::string first = value(decls, token);
        // Keeps the text before the first comma. That is enough as long as the first family has no
        // comma in its own name.
        first = first.substr(0, first.find(','));
        // Takes the quotes off, since the lister gives bare names.
        if (first.size() >= 2 && (first.front() == '\'' || first.front() == '"')) first = first.substr(1, first.size() - 2);
        EXPECT_TRUE(listed.count(first)) << value(decls, token);
    }
}

// ---- Whole pages: what the families their font declarations name come to, through the custom properties ----

std::string trimmed(const std::string& text) {
    // Strips spaces, tabs and newlines from both ends; a text of nothing else becomes empty, which
    // also keeps npos out of the arithmetic below.
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// One rule as it was read: the trimmed selector text and its declarations in order, duplicates not
// merged.
struct CssRule {
    std::string selector;
    std::vector<std::pair<std::string, std::string>> declarations;
};

// The rules of a style sheet without nesting (comments dropped), in order.
std::vector<CssRule> cssRules(std::string sheet) {
    // Comments are erased from the function's own copy before the search for braces, as a brace
    // inside a comment would otherwise be taken for a rule. An unclosed comment removes the rest
    // of the sheet.
    for (auto open = sheet.find("/*"); open != std::string::npos; open = sheet.find("/*", open)) {
        const auto close = sheet.find("*/", open + 2);
        sheet.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
    std::vector<CssRule> rules;
    std::size_t at = 0;
    for (auto open = sheet.find('{'); open != std::string::npos; open = sheet.find('{', at)) {
        // Takes the first closing brace after the opening one, which is why nested blocks such as
        // media queries do not fit here.
        const auto close = sheet.find('}', open);
        if (close == std::string::npos) break;
        // The selector is what lies between the end of the previous rule and this brace.
        rules.push_back({trimmed(sheet.substr(at, open - at)), cssDeclarations(sheet.substr(open + 1, close - open - 1))});
        at = close + 1;
    }
    return rules;
}

// The text of every <style> element of a page, in order.
std::vector<std::string> styleElements(const std::string& html) {
    std::vector<std::string> sheets;
    // Matches the bare tag alone, so a style element with attributes is passed over. The 7 below
    // is the length of "<style>".
    for (auto open = html.find("<style>"); open != std::string::npos; open = html.find("<style>", open + 1)) {
        const auto close = html.find("</style>", open);
        if (close == std::string::npos) break;
        sheets.push_back(html.substr(open + 7, close - open - 7));
    }
    return sheets;
}

// The :root custom properties that sheets in cascade order leave: a later declaration over an earlier one, one
// marked !important over any that is not.
std::map<std::string, std::string> rootProperties(const std::vector<std::string>& sheets) {
    // Holds for each property its value and whether that value was marked !important.
    std::map<std::string, std::pair<std::string, bool>> found;
    for (const auto& sheet : sheets)
        for (const auto& rule : cssRules(sheet)) {
            if (rule.selector != ":root") continue;
            // A copy of the pair, because the mark is cut off the value below.
            for (auto [name, value] : rule.declarations) {
                if (name.rfind("--", 0) != 0) continue;
                const std::string mark = "!important";
                // Looks for the mark at the very end. "Avenir !important" is stored as "Avenir"
                // with true.
                const bool important = value.size() >= mark.size() && value.substr(value.size() - mark.size()) == mark;
                if (important) value = trimmed(value.substr(0, value.size() - mark.size()));
                const auto held = found.find(name);
                // The one case in which a later declaration loses: the held one is important and
                // this one is not. Two important ones still go by order.
                if (held != found.end() && held->second.second && !important) continue;
                found[name] = {value, important};
            }
        }
    std::map<std::string, std::string> properties;
    for (const auto& [name, value] : found) properties[name] = value.first;
    return properties;
}

// `value` with every var(--name) replaced by the property's value, until none is left.
std::string substituted(std::string value, const std::map<std::string, std::string>& properties) {
    // Each round replaces the first reference left, and a value put in may bring another:
    // var(--font-body) becomes var(--jev-font-body) and then the list itself. The limit of ten
    // makes a property that refers to itself come to an end.
    for (int round = 0; round < 10; ++round) {
        const auto open = value.find("var(");
        if (open == std::string::npos) break;
        const auto close = value.find(')', open);
        if (close == std::string::npos) break;
        const auto known = properties.find(trimmed(value.substr(open + 4, close - open - 4)));
        // An unknown property becomes empty text, so a font declaration that rests on it ends up
        // naming no family and fails its check.
        value.replace(open, close + 1 - open, known == properties.end() ? std::string() : known->second);
    }
    return value;
}

// The family names a font-family value, or a font shorthand after its size, names by name (quotes taken off; the
// generic families left out).
std::vector<std::string> namedFamilies(const std::string& property, std::string value) {
    // A font-family value is a list already; the shorthand first has to lose its weight and size.
    // "500 clamp(40px, 6.2vw, 74px)/1.02 'Menlo'" passes over 500 as a bare number, takes the
    // clamp word as the size and keeps " 'Menlo'".
    if (property == "font") {
        // The list follows the size: the first word outside parentheses and quotes that is not a bare weight and
        // begins with a digit or holds a parenthesis ("15px/1.5", "clamp(...)/1.02").
        std::size_t depth = 0, start = 0;
        char quote = 0;
        for (std::size_t i = 0; i <= value.size(); ++i) {
            // One step past the end counts as a space, so that the last word is closed and
            // examined too.
            const char c = i < value.size() ? value[i] : ' ';
            if (quote) {
                if (c == quote) quote = 0;
                continue;
            }
            // Spaces inside quotes or parentheses do not end a word; otherwise the clamp above
            // would break at its first comma and space.
            if (c == '\'' || c == '"') quote = c;
            else if (c == '(') ++depth;
            else if (c == ')') --depth;
            else if (c == ' ' && depth == 0) {
                const std::string word = value.substr(start, i - start);
                // Digits alone mean a weight such as 500. A size has a unit or a slash after its
                // digits, so "36px/40px" is not caught here.
                const bool weight = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
                const bool size = !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.' ||
                                                    word.find('(') != std::string::npos);
                if (size && !weight) {
                    value = value.substr(i);
                    break;
                }
                start = i + 1;
            }
        }
    }
    // Names that CSS resolves by itself. They match no particular installed family, so looking
    // them up in the fc-list names would be wrong.
    static const std::set<std::string> generic = {"serif", "sans-serif", "monospace", "cursive", "fantasy",
                                                  "system-ui", "math", "emoji", "fangsong", "ui-serif",
                                                  "ui-sans-serif", "ui-monospace", "ui-rounded"};
    std::vector<std::string> names;
    std::string entry;
    char quote = 0;
    // Closes the current entry and clears it for the next. A quoted entry is kept even when it
    // spells a generic name, because in CSS quotes make it a family name.
    auto take = [&] {
        const std::string e = trimmed(entry);
        entry.clear();
        if (e.empty()) return;
        const bool quoted = e.size() >= 2 && (e.front() == '\'' || e.front() == '"') && e.back() == e.front();
        if (quoted) names.push_back(e.substr(1, e.size() - 2));
        else if (!generic.count(e)) names.push_back(e);
    };
    for (const char c : value) {
        // Quote characters stay in the entry for take() to see, and a comma between them does not
        // end it: "'Foo, Bar', serif" gives the single name Foo, Bar.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ',') {
            take();
            continue;
        }
        entry += c;
    }
    // The last entry has no comma after it, so it is taken here.
    take();
    return names;
}

// Each font declaration of `pageSheets` (its properties from `cascade`, the page's sheets and any over them) names
// only families this computer has, and there is at least one.
void expectOnlyInstalledFamilies(const std::vector<std::string>& pageSheets, const std::vector<std::string>& cascade) {
    // Returns void so that the fatal check below is allowed. The sheets to examine and the sheets
    // that supply the properties are separate, which lets a caller lay one more sheet over a page
    // without examining that sheet's own declarations.
    const std::set<std::string> listed = listedFamilies();
    ASSERT_FALSE(listed.empty()) << "fc-list lists no fonts on this computer";
    const auto properties = rootProperties(cascade);
    int fonts = 0;
    for (const auto& sheet : pageSheets)
        for (const auto& rule : cssRules(sheet))
            for (const auto& [name, value] : rule.declarations) {
                if (name != "font" && name != "font-family") continue;
                // These keywords name no family of their own, so there is nothing to look up.
                if (value == "inherit" || value == "initial" || value == "unset") continue;  // the parent's
                ++fonts;
                const std::string used = substituted(value, properties);
                const auto names = namedFamilies(name, used);
                // A list with generic names alone also fails: at least one real family must be
                // named.
                EXPECT_FALSE(names.empty()) << rule.selector << " { " << name << ": " << used << " }";
                for (const auto& family : names)
                    EXPECT_TRUE(listed.count(family)) << rule.selector << " { " << name << ": " << used << " }";
            }
    // Without this the test would pass on a page whose sheets were not found or not read.
    EXPECT_GT(fonts, 0) << "no font declarations were found";
}

std::string fileText(const std::filesystem::path& file) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened is reported with its
    // path and gives an empty string, so the caller goes on.
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The start-up page, drawn before anything else is ready, looks up no family this computer lacks: its fonts come
// from the tokens as this computer has them.
TEST(DesignTokens, TheStartingPageNamesOnlyFamiliesThisComputerHas) {
    const std::string page = Pages::startupDocument(JEV_TEST_RESOURCES_DIR, StartupPage{"{}"});
    // The page has no sheet from outside laid over it, so the same list serves as both the sheets
    // to examine and the cascade.
    const auto sheets = styleElements(page);
    expectOnlyInstalledFamilies(sheets, sheets);
}

// The runtime's web UI in the application's view: its own sheets (the token sheet the build wrote beside the
// server, and its views' sheet), under the user sheet the view is given, look up no family this computer lacks.
TEST(DesignTokens, TheRuntimePagesUnderTheUserSheetNameOnlyFamiliesThisComputerHas) {
    // One sheet comes from the build's output and the other from the source tree, so the build has
    // to have written sheet.css before this test runs.
    const std::vector<std::string> runtimeSheets = {
        fileText(std::filesystem::path(JEV_TEST_BIN_DIR) / "ui" / "static" / "sheet.css"),
        fileText(std::filesystem::path(JEV_TEST_SOURCE_DIR) / "payload" / "ui" / "static" / "ui.css")};
    std::vector<std::string> cascade = runtimeSheets;
    // Added last and to the cascade alone: its properties override those of the runtime's sheets,
    // by order or by !important.
    cascade.push_back(DesignTokens::localFontsUserSheet());
    expectOnlyInstalledFamilies(runtimeSheets, cascade);
    // The user sheet holds the same lists as the rule the application's own pages get.
    EXPECT_EQ(rootProperties({DesignTokens::localFontsUserSheet()}),
              rootProperties(styleElements(DesignTokens::localFontsElement())));
}

}  // namespace
}  // namespace jev
