/*
 * Tests how bundled templates become pages and what the component style sheet may contain. The
 * first groups fill small templates in a temporary directory, or the bundled message page, and
 * check the order of filling, the escaping, and the fallback page with its log line when a
 * resource cannot be used. The component sheet's tests read the bundled sheet as text and pull out
 * names with regular expressions, then compare them with the token declarations and with fixed
 * lists. Those lists and counts are exact, so a deliberate change to the sheet usually needs a
 * matching change here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/log.h"
#include "pages/design_tokens.h"
#include "pages/page_assembly.h"
#include "support/style_readers.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev {
namespace {

using test::TempDir;

// Counts matches that do not overlap, as each search resumes after the previous match. The part
// must not be empty: the position would then never advance and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Spells the fallback page out in full instead of asking PageAssembly for it, so a change to its
// wording or markup is noticed here.
std::string expectedIncompletePage(const std::string& file) {
    return "<!doctype html><meta charset=\"utf-8\"><body style=\"font:14px -apple-system;padding:2rem\">"
           "<h2>This build is incomplete.</h2><p>The bundled resource <code>" +
           file + "</code> is missing, so this screen cannot render. Rebuild the app with ./run.</p>";
}

TEST(BundledText, FillsEveryStyleSheetPlaceholder) {
    TempDir dir("shellres");
    dir.write("twice.html", "<head>__JEV_TOKENS__|__JEV_COMPONENTS__|__JEV_TOKENS__</head>__JEV_TITLE__");
    dir.write("components.css", ".jev { color: var(--jev-text-primary); }");
    const std::string page = PageAssembly::bundledText(dir.path(), "twice", "html");
    // One tokens placeholder stands for two elements: the token sheet, followed by the local
    // fonts.
    const std::string tokens = DesignTokens::styleElement() + DesignTokens::localFontsElement();
    const std::string components = "<style>.jev { color: var(--jev-text-primary); }</style>";
    EXPECT_EQ(ComponentSheet::styleElement(dir.path()), components);
    // The title placeholder survives because bundledText fills in the style sheets and leaves the
    // page's own placeholders to its caller.
    EXPECT_EQ(page, "<head>" + tokens + "|" + components + "|" + tokens + "</head>__JEV_TITLE__");
}

TEST(BundledText, TemplateWithoutPlaceholdersComesBackUnchanged) {
    TempDir dir("shellres");
    // Near misses that must not be taken for placeholders: a bare prefix, and a tokens name with
    // one closing underscore instead of two. The accented letter and the final newline check that
    // the bytes are kept.
    const std::string text = "<p>caf\xc3\xa9 __JEV_ OTHER __JEV_TOKENS_ no sheet here</p>\n";
    dir.write("plain.html", text);
    EXPECT_EQ(PageAssembly::bundledText(dir.path(), "plain", "html"), text);
}

struct MissingCase {
    const char* label;
    const char* name;
    const char* write;     // file to create, or null
    const char* contents;  // its contents
};

TEST(BundledText, MissingOrUnreadableResourceGivesTheIncompleteBuildPage) {
    // In the last two cases the file exists and is readable, so it is the name with a path in it
    // that gets refused. In the folder case, writing a file inside folder.html turns that name
    // into a directory.
    const MissingCase cases[] = {
        {"absent", "nowhere", nullptr, nullptr},
        {"not UTF-8", "latin1", "latin1.html", "caf\xe9 __JEV_TOKENS__"},
        {"a folder", "folder", "folder.html/inside", "x"},
        {"outside the bundle", "../escape", "../escape.html", "__JEV_TOKENS__"},
        {"in a subfolder", "sub/page", "sub/page.html", "__JEV_TOKENS__"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir outer("shellouter");
        // The bundle sits one level down so that "../escape.html" still lands inside the outer
        // temporary directory.
        const auto dir = outer.path() / "bundle";
        // Created explicitly because the first case writes no file, and the others may put theirs
        // elsewhere.
        std::filesystem::create_directories(dir);
        if (c.write) outer.write(std::filesystem::path("bundle") / c.write, c.contents);
        LogCapture log;
        const std::string page = PageAssembly::bundledText(dir, c.name, "html");
        const std::string file = std::string(c.name) + ".html";
        EXPECT_EQ(page, expectedIncompletePage(file));
        // Exactly one message per failed load, naming the file with its extension.
        EXPECT_EQ(log.count("[resources] missing bundled resource " + file + "; the app bundle is incomplete"), 1u);
        EXPECT_EQ(page.find("--jev-"), std::string::npos) << "no style sheets in the fallback page";
    }
}

TEST(LoadHTML, FillsTheBundledMessagePage) {
    const std::filesystem::path resources = JEV_TEST_RESOURCES_DIR;
    LogCapture log;
    // The arguments are title, body, detail and actions. All but the detail are inserted as HTML,
    // so a caller has to escape any plain text it puts into those three.
    const std::string page = PageAssembly::loadHTMLDocument(resources, "Install <em>failed</em>", "<p>Body text</p>",
                                                           "step 3 of 5", "<a href=\"jevdomo://retry\">Retry</a>");
    EXPECT_EQ(log.count("[resources]"), 0u);
    // Counting, instead of just finding, also catches a sheet inserted twice.
    EXPECT_EQ(occurrences(page, DesignTokens::styleElement()), 1u);
    EXPECT_EQ(occurrences(page, ComponentSheet::styleElement(resources)), 1u);
    EXPECT_NE(page.find("Install <em>failed</em>"), std::string::npos) << "the title is HTML";
    EXPECT_NE(page.find("<p>Body text</p>"), std::string::npos) << "the body is HTML";
    EXPECT_NE(page.find("<div class=\"actions\"><a href=\"jevdomo://retry\">Retry</a></div>"), std::string::npos);
    EXPECT_NE(page.find("<details><summary>Details for support</summary><pre>step 3 of 5</pre></details>"),
              std::string::npos);
    EXPECT_EQ(page.find("__JEV_"), std::string::npos) << "every placeholder of the page is filled";
    EXPECT_NE(page.find("class=\"jev\""), std::string::npos) << "the page root carries the style root class";
}

TEST(LoadHTML, DetailIsPlainTextEscapedOnce) {
    const std::filesystem::path resources = JEV_TEST_RESOURCES_DIR;
    const std::string page =
        PageAssembly::loadHTMLDocument(resources, "T", "B", "if a < b && c > d then </pre><script>x()</script>", "");
    // The ampersand has to be escaped before the angle brackets. In the other order "<" would
    // first become "&lt;" and then "&amp;lt;", which is what the next check looks for.
    EXPECT_NE(page.find("<pre>if a &lt; b &amp;&amp; c &gt; d then &lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;"
                        "</pre>"),
              std::string::npos);
    EXPECT_EQ(page.find("&amp;lt;"), std::string::npos) << "escaped once, not twice";
    EXPECT_EQ(page.find("<script>x()"), std::string::npos);
}

// An empty detail or empty actions remove the surrounding block as well, so no empty disclosure or
// row of buttons is left, and the placeholders themselves disappear too.
TEST(LoadHTML, EmptyDetailAndActionsLeaveNoBlock) {
    const std::filesystem::path resources = JEV_TEST_RESOURCES_DIR;
    const std::string page = PageAssembly::loadHTMLDocument(resources, "Title", "Body", "", "");
    EXPECT_EQ(page.find("<details>"), std::string::npos);
    EXPECT_EQ(page.find("class=\"actions\""), std::string::npos);
    EXPECT_EQ(page.find("__JEV_DETAIL_BLOCK__"), std::string::npos);
    EXPECT_EQ(page.find("__JEV_ACTIONS_BLOCK__"), std::string::npos);
}

TEST(LoadHTML, TitleIsFilledLastAndNotExpandedAgain) {
    TempDir dir("shellres");
    dir.write("load-html.html", "<h1>__JEV_TITLE__</h1><div>__JEV_BODY__</div>__JEV_DETAIL_BLOCK__"
                                "__JEV_ACTIONS_BLOCK__");
    // Filling the title any earlier would expand the names inside it: the heading would read
    // "About body and " because the body is "body" and the detail block is empty.
    const std::string page =
        PageAssembly::loadHTMLDocument(dir.path(), "About __JEV_BODY__ and __JEV_DETAIL_BLOCK__", "body", "", "");
    EXPECT_EQ(page, "<h1>About __JEV_BODY__ and __JEV_DETAIL_BLOCK__</h1><div>body</div>");
}

TEST(LoadHTML, MissingTemplateStillGivesAPage) {
    TempDir dir("shellres");
    LogCapture log;
    const std::string page = PageAssembly::loadHTMLDocument(dir.path(), "T", "B", "d", "a");
    // The fallback is the whole result: title, body, detail and actions are dropped when there is
    // no template to hold them.
    EXPECT_EQ(page, expectedIncompletePage("load-html.html"));
    EXPECT_TRUE(log.contains("[resources] missing bundled resource load-html.html; the app bundle is incomplete"));
}

// Every custom property the component sheet reads is defined by the token sheet or by the component sheet
// itself; a typo would otherwise silently drop a colour or a size.
TEST(ComponentSheet, ReadsOnlyDefinedProperties) {
    std::set<std::string> defined;
    // Names must carry their leading dashes here, since the patterns below capture them in that
    // form.
    for (const auto& [name, value] : DesignTokens::declarations()) defined.insert(name);
    const std::string sheet = ComponentSheet::styleElement(JEV_TEST_RESOURCES_DIR);
    const std::regex definition("(--[a-z0-9-]+)\\s*:");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), definition); it != std::sregex_iterator(); ++it) {
        defined.insert((*it)[1].str());
    }
    // A registered property's name is followed by a brace and not by a colon, so the pattern for
    // plain definitions does not see it.
    const std::regex registered("@property (--[a-z0-9-]+)");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), registered); it != std::sregex_iterator(); ++it) {
        defined.insert((*it)[1].str());
    }
    // Matches a name directly after the opening bracket. A fallback that is itself a var() is
    // found as a use of its own, so both names must be defined.
    const std::regex use("var\\((--[a-z0-9-]+)");
    std::set<std::string> undefined;
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), use); it != std::sregex_iterator(); ++it) {
        if (!defined.count((*it)[1].str())) undefined.insert((*it)[1].str());
    }
    EXPECT_TRUE(undefined.empty()) << "first undefined: " << (undefined.empty() ? "" : *undefined.begin());
}

TEST(ComponentSheet, IsOneSelfContainedStyleElement) {
    const std::string sheet = ComponentSheet::styleElement(JEV_TEST_RESOURCES_DIR);
    // A search from the back limited to position 0 is a test for a prefix. The next line compares
    // the last 8 characters, the length of the closing tag.
    EXPECT_EQ(sheet.rfind("<style>", 0), 0u);
    EXPECT_EQ(sheet.substr(sheet.size() - 8), "</style>");
    EXPECT_EQ(occurrences(sheet, "<style"), 1u);
    EXPECT_EQ(occurrences(sheet, "</style"), 1u);
    // These are the ways in which a sheet could pull in something from outside itself or carry its
    // own fonts.
    EXPECT_EQ(sheet.find("url("), std::string::npos);
    EXPECT_EQ(sheet.find("@font-face"), std::string::npos);
    EXPECT_EQ(sheet.find("@import"), std::string::npos);
    EXPECT_EQ(sheet.find("<script"), std::string::npos);
    // Any "#" followed by 3 to 8 hexadecimal digits up to a word boundary counts as a colour, so
    // an id selector such as "#add" would fail here as well.
    EXPECT_FALSE(std::regex_search(sheet, std::regex("#[0-9a-fA-F]{3,8}\\b"))) << "colours come from the tokens";
    // Compared as literal text, so even a change of spacing in these rules needs a change here.
    EXPECT_NE(sheet.find(".jev { font: var(--jev-type-body); color: var(--jev-text-primary);"), std::string::npos);
    EXPECT_NE(sheet.find("@property --jev-night-progress { syntax: '<percentage>'; inherits: false; "
                         "initial-value: 100%; }"),
              std::string::npos);
    EXPECT_NE(sheet.find("@property --jev-glint-angle { syntax: '<angle>'; inherits: false; initial-value: 0deg; }"),
              std::string::npos);
    // Braces balance, so no rule swallows the ones after it.
    EXPECT_EQ(occurrences(sheet, "{"), occurrences(sheet, "}"));
}

// The sheet's frame: its component classes belong to the design's families (each family present), every
// animation the components name is defined, and the motion, width, pointer and container rules are there.
TEST(ComponentSheet, FollowsTheDesignsFrame) {
    const std::string sheet = ComponentSheet::styleElement(JEV_TEST_RESOURCES_DIR);
    std::istringstream familyWords(
        "answer appbar ask atwork backdrop badge blk btn bulkbar card changes chat chatlist check chip choices code "
        "composer daybars daynights daystack dialog disclosure dot drag drawer dwell early empty evidence field "
        "filter flow fold gather glide health hit hue info ink inline input inset keys labelbars lead ledger link "
        "list live lookups mark mem memory mention menu metric model moments more msg nav night nights notch "
        "notches note orb orbit page partkey pause progress prose provider providers radial radio range ready "
        "record reveal review ring row run scrim seg settings shell sidenav skeleton spark squares starters step "
        "steps suggestion surface table tabs telepathy tile timeline toast toggle tool tooltip transcript tree "
        "trend turn type versions wait wake who");
    std::set<std::string> families{std::istream_iterator<std::string>(familyWords), std::istream_iterator<std::string>()};
    // The set drops duplicates, so this count notices a repeated word, and also two words run
    // together where one string piece ends without its space.
    ASSERT_EQ(families.size(), 118u);
    // Finds the family a class belongs to, or an empty string. The family must end at the class
    // name's end or at a hyphen: "jev-night-x" belongs to night, while "jev-nights" belongs to
    // nights. No family listed has a hyphen, so at most one fits; the longest would win if one
    // were added.
    auto familyOf = [&](const std::string& cls) {
        std::string best;
        for (const auto& f : families)
            if ((cls == "jev-" + f || cls.rfind("jev-" + f + "-", 0) == 0) && f.size() > best.size()) best = f;
        return best;
    };
    std::set<std::string> classes, seen;
    // Requires a hyphen after "jev", so the root class .jev is not counted among the component
    // classes.
    const std::regex cls("\\.(jev-[a-z0-9-]+)");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), cls); it != std::sregex_iterator(); ++it)
        classes.insert((*it)[1].str());
    // Checked in both directions: a class without a family fails here, and a family without a
    // class fails in the loop after the count.
    for (const auto& c : classes) {
        const std::string f = familyOf(c);
        EXPECT_FALSE(f.empty()) << c << " belongs to no family";
        seen.insert(f);
    }
    // Counts distinct class names, so a new class changes this number even when its family is
    // already listed.
    EXPECT_EQ(classes.size(), 221u);
    for (const auto& f : families) EXPECT_TRUE(seen.count(f)) << "no class of the family jev-" << f;

    std::set<std::string> keyframes;
    // The pattern takes letters and hyphens only; a name with a digit in it would be cut off at
    // the digit.
    const std::regex frames("@keyframes ([a-z-]+)");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), frames); it != std::sregex_iterator(); ++it)
        keyframes.insert((*it)[1].str());
    // Compared as a whole set, so a new animation and a removed one both fail.
    EXPECT_EQ(keyframes, (std::set<std::string>{
                             "jev-pulse", "jev-pulse-danger", "jev-spin", "jev-pip", "jev-head-pulse",
                             "jev-progress-travel", "jev-stage-creep", "jev-drift", "jev-bob", "jev-glide",
                             "jev-glide-dot", "jev-pass", "jev-gather-arrive", "jev-night-breathe", "jev-ready-draw",
                             "jev-ready-tick", "jev-radial-bloom", "jev-radial-ring", "jev-card-breath",
                             "jev-backdrop-in", "jev-rise", "jev-grow", "jev-send-glint", "jev-send-breathe",
                             "jev-spark-rise", "jev-composer-breath", "jev-mark-awake", "jev-health-tick-draw"}));
    // Every animation a rule runs is one of those.
    const std::regex uses("animation: (jev-[a-z-]+)");
    // Looks at the name that comes straight after "animation: ", so in a comma-separated list just
    // the first entry is checked.
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), uses); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(keyframes.count((*it)[1].str())) << (*it)[1].str();

    // Counts the blocks, not the rules in them: merging two reduced-motion blocks changes the
    // number although the styling stays the same.
    EXPECT_EQ(occurrences(sheet, "@media (prefers-reduced-motion: reduce)"), 16u);
    EXPECT_EQ(occurrences(sheet, "@media (pointer: coarse)"), 2u);
    std::set<std::string> widths;
    const std::regex width("@media \\(max-width: (\\d+)px\\)");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), width); it != std::sregex_iterator(); ++it)
        widths.insert((*it)[1].str());
    // Each distinct breakpoint counts once, however many blocks use it. The values are compared as
    // text, so the order in which they are written does not matter.
    EXPECT_EQ(widths, (std::set<std::string>{"900", "760", "720", "640", "560", "520", "480"}));
    EXPECT_NE(sheet.find("@container (max-width: 440px)"), std::string::npos);
    EXPECT_NE(sheet.find("@container (min-width: 700px)"), std::string::npos);
    // Container size queries like the two above apply only inside an element declared as a
    // container, so without this declaration they would never match.
    EXPECT_NE(sheet.find("container-type: inline-size"), std::string::npos);
}

// A bundle without the component sheet's file still gets its pages, unstyled, and says so once.
TEST(ComponentSheet, MissingFileGivesAnEmptySheetAndOneLogLine) {
    TempDir dir("shellres");
    LogCapture log;
    // The empty result is still a complete style element, so a page can insert it like any other
    // sheet.
    EXPECT_EQ(ComponentSheet::styleElement(dir.path()), "<style></style>");
    EXPECT_EQ(log.count("[resources] missing bundled resource components.css; the app bundle is incomplete"), 1u);
}

}  // namespace
}  // namespace jev
