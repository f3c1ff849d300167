// Navigation trust: which addresses load in the web view, what the navigation decision does with each action,
// which chrome houses a page, and the rules of the last-view memory and the way into the lantern.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/iso_time.h"
#include "platform/defaults.h"
#include "shell/last_view.h"
#include "shell/navigation_trust.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

const fs::path kRoot = "/opt/jevdomo/share/jevdomo";

TEST(NavigationTrust, TrustRules) {
    struct Row {
        std::string url;
        std::string apiPort;
        // False passes no root at all. A file address that is trusted with the root must then be
        // refused, because there is no folder it could lie in.
        bool hasRoot;
        bool trusted;
    } rows[] = {
        {"http://127.0.0.1:8111/ui/", "8111", true, true},
        {"http://localhost:8111/api", "8111", true, true},
        {"HTTP://127.0.0.1:8111/ui/", "8111", true, true},     // the scheme in any case
        {"http://LOCALHOST:8111/api", "8111", true, false},    // hosts are compared as written
        {"http://127.0.0.2:8111/", "8111", true, false},
        {"http://[::1]:8111/", "8111", true, false},
        {"http://example.com:8111/", "8111", true, false},
        {"http:///ui/", "8111", true, false},                   // no host
        {"https://127.0.0.1:8111/", "8111", true, false},      // only http is the runtime's UI
        {"http://127.0.0.1/x", "80", true, true},               // no port is 80
        {"http://127.0.0.1/x", "8111", true, false},
        {"http://127.0.0.1:8111/", "9000", true, false},        // .env moved the port on
        {"http://127.0.0.1:9000/", "9000", true, true},
        {"about:blank", "8111", true, true},
        {"ABOUT:blank", "8111", true, true},
        {"blob:http://127.0.0.1:8111/5e6c", "8111", true, true},
        {"file://" + kRoot.string(), "8111", true, true},       // the folder itself
        {"file://" + kRoot.string() + "/", "8111", true, true},
        {"file://" + kRoot.string() + "/pages/a.html", "8111", true, true},
        {"file://" + kRoot.string() + "/pages/../b.html", "8111", true, true},     // ".." that stays inside
        {"file://" + kRoot.string() + "/../jevdomo/c.html", "8111", true, true},
        {"file://" + kRoot.string() + "/../other/c.html", "8111", true, false},    // ".." that leaves
        {"file://" + kRoot.string() + "/%2E%2E/%2E%2E/etc/passwd", "8111", true, false},
        {"file://" + kRoot.string() + "extra/d.html", "8111", true, false},        // a sibling with a longer name
        {"file://" + kRoot.string() + "/pages/a.html", "8111", false, false},      // no bundle root
        {"file:///etc/passwd", "8111", true, false},
        {"jevdomo://start", "8111", true, false},
        {"data:text/html,hi", "8111", true, false},
        {"mailto:someone@example.com", "8111", true, false},
        {"javascript:alert(1)", "8111", true, false},
        {"", "8111", true, false},
        {"pages/a.html", "8111", true, false},                  // no scheme
    };
    for (const auto& r : rows) {
        // The trace names the inputs of the row, since the loop makes all rows fail at the same
        // source line.
        SCOPED_TRACE(r.url + " api=" + r.apiPort + (r.hasRoot ? "" : " no root"));
        // File paths are judged after percent-decoding and after ".." is resolved.
        // "/%2E%2E/%2E%2E/etc/passwd" below the root becomes /opt/jevdomo/etc/passwd, which is
        // outside. "/../jevdomo/c.html" comes back to /opt/jevdomo/share/jevdomo/c.html, which is
        // inside. A plain prefix test on the text would get both wrong, and would also let
        // "jevdomoextra" through.
        EXPECT_EQ(BridgePolicy::navigationIsTrusted(r.url, r.apiPort,
                                                    r.hasRoot ? std::optional<fs::path>(kRoot) : std::nullopt),
                  r.trusted);
    }
}

// A short aggregate form of a navigation action, so that a table row can give its values in
// braces. The order of the fields matters: rows fill them by position as address, gesture, main
// frame, new window, download, and leave out the tail they don't need.
struct Action {
    std::string uri;
    bool gesture = false;
    // Three states: main frame, sub-frame, and no value when the frame is not known. A row that
    // stops before this field tests the unknown case.
    std::optional<bool> mainFrame;
    bool newWindow = false;
    bool download = false;
};

// Copies the row's fields by name into the real action type, so a change in the member order of
// NavigationAction does not silently shift the values in the tables.
NavigationAction actionOf(const Action& a) {
    NavigationAction action;
    action.uri = a.uri;
    action.isUserGesture = a.gesture;
    action.isMainFrame = a.mainFrame;
    action.isNewWindow = a.newWindow;
    action.isDownload = a.download;
    return action;
}

TEST(NavigationTrust, NavigationDecisions) {
    using D = NavigationDecision;
    // No chrome means that the navigation leaves the window's present housing alone, which is a
    // different result from asking for the classic one.
    const std::optional<WindowChrome> none;
    // Held as optionals so that the expected column has the same type as the chrome of the verdict
    // and can also hold no value.
    const std::optional<WindowChrome> lantern = WindowChrome::lantern, classic = WindowChrome::classic;
    struct Row {
        Action action;
        D decision;
        // The link and browser flags accompany a cancel: the web view drops the load and the
        // caller is told to take the address elsewhere. No row sets both.
        bool link;
        bool browser;
        std::optional<WindowChrome> chrome;
        std::string log;  // the line's beginning; empty: no line
    } rows[] = {
        // Downloads first, whatever the address.
        {{"https://example.com/a.zip", false, true, false, true}, D::download, false, false, none, ""},
        {{"jevdomo://start", true, true, false, true}, D::download, false, false, none, ""},
        {{""}, D::cancel, false, false, none, "[nav] refused a navigation with no URL"},
        // The application's links: cancelled and routed, from any frame (the router judges the page).
        {{"jevdomo://copy-mcp", true, true}, D::cancel, true, false, none, ""},
        {{"jevdomo:welcome"}, D::cancel, true, false, none, ""},
        {{"jevdomo://reset", false, false}, D::cancel, true, false, none, ""},
        {{"JEVDOMO://start", true, true}, D::cancel, false, false, none, "[nav] refused a navigation to JEVDOMO://start"},
        // Trusted: allowed; a known main-frame load under /ui switches the chrome.
        {{"http://127.0.0.1:8111/ui/", false, true}, D::allow, false, false, classic, ""},
        {{"http://127.0.0.1:8111/ui/?compact=memories", false, true}, D::allow, false, false, lantern, ""},
        {{"http://127.0.0.1:8111/ui/static/dreaming.html?v=1", false, true}, D::allow, false, false, lantern, ""},
        {{"http://127.0.0.1:8111/uiextra", false, true}, D::allow, false, false, classic, ""},
        {{"http://127.0.0.1:8111/api/state", false, true}, D::allow, false, false, none, ""},
        {{"http://127.0.0.1:8111/ui/?compact=", false, false}, D::allow, false, false, none, ""},   // a sub-frame
        {{"http://127.0.0.1:8111/ui/?compact=", false, std::nullopt}, D::allow, false, false, none, ""},  // unknown
        {{"http://127.0.0.1:8111/ui/?compact=", true, true, true}, D::allow, false, false, none, ""},  // new window
        {{"about:blank", false, true}, D::allow, false, false, none, ""},
        {{"blob:http://127.0.0.1:8111/x", false, false}, D::allow, false, false, none, ""},
        {{"file://" + kRoot.string() + "/a.html", false, true}, D::allow, false, false, none, ""},
        // Outside web addresses: the browser, only when the operator started the navigation.
        {{"https://example.com/", true, std::nullopt}, D::cancel, false, true, none, ""},
        {{"https://example.com/", true, true, true}, D::cancel, false, true, none, ""},
        {{"http://example.com/", true, true}, D::cancel, false, true, none, ""},
        {{"https://127.0.0.1:8111/", true, true}, D::cancel, false, true, none, ""},
        {{"http://127.0.0.1:9000/ui/", true, true}, D::cancel, false, true, none, ""},
        {{"https://example.com/", false, true}, D::cancel, false, false, none,
         "[nav] kept a navigation the operator did not start out of the browser: https://example.com/"},
        {{"https://example.com/", false, std::nullopt, true}, D::cancel, false, false, none, "[nav] kept"},
        {{"https://example.com/frame", true, false}, D::cancel, false, false, none, "[nav] kept"},
        // Everything else: refused and logged.
        {{"mailto:someone@example.com", true, true}, D::cancel, false, false, none,
         "[nav] refused a navigation to mailto:someone@example.com"},
        {{"data:text/html,%25s%25n", true, true}, D::cancel, false, false, none,
         "[nav] refused a navigation to data:text/html,%25s%25n"},
        {{"file:///etc/passwd", true, true}, D::cancel, false, false, none, "[nav] refused a navigation to file:///etc/passwd"},
        {{"ftp://example.com/", true, true}, D::cancel, false, false, none, "[nav] refused a navigation to ftp:"},
    };
    for (const auto& r : rows) {
        // The trace spells out gesture, frame and window as well, because several rows share one
        // address and differ only in these flags. "frame?" marks the unknown frame.
        SCOPED_TRACE(r.action.uri + (r.action.gesture ? " click" : "") +
                     (r.action.mainFrame ? (*r.action.mainFrame ? " main" : " sub") : " frame?") +
                     (r.action.newWindow ? " new-window" : ""));
        // The last argument is the user id that holds the API port. No value means that no other
        // user holds it, so runtime addresses follow the ordinary rules.
        const auto v = decideNavigation(actionOf(r.action), "8111", kRoot, std::nullopt);
        EXPECT_EQ(v.decision, r.decision);
        EXPECT_EQ(v.followLink, r.link);
        EXPECT_EQ(v.openInBrowser, r.browser);
        // The chrome is given only for a known main-frame load in the same window under /ui. The
        // "?compact=" address gives lantern in such a load, but none with a sub-frame, an unknown
        // frame or a new window.
        EXPECT_EQ(v.chrome, r.chrome);
        // An empty expectation demands that no line is written at all. Otherwise only the start of
        // the line is compared: rfind with position 0 can match nowhere but at the beginning and
        // returns 0 there. That lets rows shorten the text to "[nav] kept".
        if (r.log.empty())
            EXPECT_EQ(v.logLine, "");
        else
            EXPECT_EQ(v.logLine.rfind(r.log, 0), 0u) << v.logLine;
    }
}

// While a program of another user holds the API port, no address of the runtime's origin loads or downloads, from
// any frame or road, and the refusal asks for the page that says so; its log line leaves the address (and its UI token)
// out. Everything else is decided as ever.
TEST(NavigationTrust, NoRuntimePageLoadsWhileAnotherUserHoldsThePort) {
    using D = NavigationDecision;
    // This line is compared in full, unlike the prefixes of the previous table. Any part of the
    // address added to it, such as the uit value in the first row, would fail the test.
    const std::string line = "[nav] did not load the runtime's page: port 8111 is held by another user (uid 65534)";
    struct Row {
        Action action;
        D decision;
        // True means that the refusal must also set portHeld, which tells this cancel apart from
        // the other cancels in the table, such as the followed link and the address for the
        // browser.
        bool held;
        bool link = false;
        bool browser = false;
    } rows[] = {
        {{"http://127.0.0.1:8111/ui/?compact=memories&uit=ui-token", false, true}, D::cancel, true},
        {{"http://127.0.0.1:8111/ui/?uit=ui-token#settings/models", true, std::nullopt}, D::cancel, true},
        {{"http://localhost:8111/ui/", true, true}, D::cancel, true},
        {{"http://127.0.0.1:8111/api/state", false, false}, D::cancel, true},  // a sub-frame
        {{"http://127.0.0.1:8111/ui/", false, true, true}, D::cancel, true},   // a new window
        {{"http://127.0.0.1:8111/export", true, true, false, true}, D::cancel, true},  // a download
        {{"about:blank", false, true}, D::allow, false},
        {{"blob:http://127.0.0.1:8111/x", false, false}, D::allow, false},
        {{"file://" + kRoot.string() + "/a.html", false, true}, D::allow, false},
        {{"jevdomo://open-jev", true, true}, D::cancel, false, true},
        {{"http://127.0.0.1:9000/ui/", true, true}, D::cancel, false, false, true},
    };
    // The first six rows are loads of the runtime's own origin and the rest are not. The blob
    // address names that origin but keeps its ordinary answer, and port 9000 is another origin, so
    // it still goes to the browser.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.action.uri);
        // The held port takes precedence even over a download: the /export row has the download
        // flag set and is cancelled, where the previous test lets a download win over everything
        // else.
        const auto v = decideNavigation(actionOf(r.action), "8111", kRoot, uid_t{65534});
        EXPECT_EQ(v.decision, r.decision);
        EXPECT_EQ(v.portHeld, r.held);
        EXPECT_EQ(v.followLink, r.link);
        EXPECT_EQ(v.openInBrowser, r.browser);
        // Rows that are not held must log nothing, so the notice about the port cannot leak into
        // decisions it has no part in.
        EXPECT_EQ(v.logLine, r.held ? line : "");
        // A refused page must not switch the housing either. The first row would give lantern if
        // the port were free, and the window would then change its frame for a page that never
        // loads.
        if (r.held) EXPECT_EQ(v.chrome, std::nullopt);
    }
}

// The action may come with an unknown frame, and then no chrome is decided. The response is the
// second chance: it takes the same address, port and root, and answers once the frame is known.
TEST(NavigationTrust, ResponsesOfTheMainFrameCarryTheChromeWhenTheActionCouldNotTell) {
    NavigationResponse r;
    r.uri = "http://127.0.0.1:8111/ui/?compact=chat";
    // The frame is not set before this check, so it relies on a new NavigationResponse counting as
    // the main frame.
    EXPECT_EQ(chromeForResponse(r, "8111", kRoot), WindowChrome::lantern);
    r.uri = "http://127.0.0.1:8111/ui/";
    EXPECT_EQ(chromeForResponse(r, "8111", kRoot), WindowChrome::classic);
    r.isMainFrame = false;
    // The address is still the classic one from the check before, so the frame alone turns the
    // answer into none.
    EXPECT_EQ(chromeForResponse(r, "8111", kRoot), std::nullopt);
    // The same object is reused throughout. Without setting the flag back, the next two checks
    // would pass because of the sub-frame and prove nothing about path and port.
    r.isMainFrame = true;
    r.uri = "http://127.0.0.1:8111/api/x?compact=1";
    // A compact item outside /ui does not count, and in the next check neither does one on a
    // foreign port. Both give no chrome instead of falling back to classic.
    EXPECT_EQ(chromeForResponse(r, "8111", kRoot), std::nullopt);
    r.uri = "http://127.0.0.1:9999/ui/?compact=1";
    EXPECT_EQ(chromeForResponse(r, "8111", kRoot), std::nullopt);
}

// The housing looks at the address alone and has an answer for any row, even for text that is no
// address. Trust and frame are settled by its callers, as the tests above show, which is why this
// expected value is not optional.
TEST(NavigationTrust, HousingOfPages) {
    struct Row {
        std::string url;
        WindowChrome chrome;
    } rows[] = {
        {"http://127.0.0.1:8111/ui/static/dreaming.html", WindowChrome::lantern},
        {"http://127.0.0.1:8111/ui/static/dreaming.html?v=1", WindowChrome::lantern},
        {"http://127.0.0.1:8111/ui/?compact=", WindowChrome::lantern},
        {"http://127.0.0.1:8111/ui/?compact", WindowChrome::lantern},
        {"http://127.0.0.1:8111/ui/?chrome=jev&compact=memories", WindowChrome::lantern},
        {"http://127.0.0.1:8111/ui/?compac%74=x", WindowChrome::lantern},  // the item's name decoded
        {"http://127.0.0.1:8111/ui/", WindowChrome::classic},             // the full UI
        {"http://127.0.0.1:8111/ui/?compacted=1", WindowChrome::classic},
        {"http://127.0.0.1:8111/ui/?COMPACT=1", WindowChrome::classic},
        {"http://127.0.0.1:8111/ui/#compact", WindowChrome::classic},
        {"not an address", WindowChrome::classic},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        // The presence of a query item named exactly "compact" decides, not its value. "?compact"
        // and "?compact=" both give lantern. "compac%74" decodes to "compact" and counts too,
        // while "compacted", "COMPACT" and a fragment "#compact" do not.
        EXPECT_EQ(LanternHousing::chrome(r.url), r.chrome);
    }
}

// An origin is scheme, host and port, and path and query play no part. The parts must come out in
// one normal form, since two origins are equal only if all three are.
TEST(NavigationTrust, OriginsOfPages) {
    EXPECT_EQ(originOfURL("http://127.0.0.1:8111/ui/"), (SecurityOrigin{"http", "127.0.0.1", 8111}));
    EXPECT_EQ(originOfURL("HTTP://localhost/ui/"), (SecurityOrigin{"http", "localhost", 80}));
    // Schemes without a host still yield an origin, with an empty host and port 0.
    EXPECT_EQ(originOfURL("file:///opt/x/"), (SecurityOrigin{"file", "", 0}));
    EXPECT_EQ(originOfURL("about:blank"), (SecurityOrigin{"about", "", 0}));
    // An empty address gives the default origin and no error.
    EXPECT_EQ(originOfURL(""), SecurityOrigin{});
}

// ---- Last view memory -----------------------------------------------------------------------------------

struct DefaultsFixture : ::testing::Test {
    // The folder is declared before the store because members are initialised in that order and
    // the store's path is built from it. Each test gets a new fixture, so no key carries over from
    // one test to the next.
    test::TempDir dir{"lastview"};
    Defaults defaults{dir / "defaults.json"};
};

// Remembering and restoring answer differently for the same view. Remembering may refuse, which is
// no value here, but restoring must name a view to open and falls back to "memories".
TEST(LanternLastView, ViewsToRestoreAndToRemember) {
    struct Row {
        std::optional<std::string> view;
        // No value means that nothing is to be stored. That holds for dialog views, for the moment
        // "dreaming" and for names with nothing left after cleaning.
        std::optional<std::string> remembered;
        std::string restored;
    } rows[] = {
        {std::nullopt, std::nullopt, "memories"},
        {"", std::nullopt, "memories"},
        {"Settings", std::nullopt, "memories"},  // a dialog view, whatever its case
        {"where-jev-lives", std::nullopt, "memories"},
        {"chat", std::nullopt, "memories"},
        {"dreaming", std::nullopt, "memories"},  // a moment
        {"DREAMING", std::nullopt, "memories"},
        {"Timeline", "timeline", "timeline"},
        {"memories!", "memories", "memories"},
        {"?!.", std::nullopt, "memories"},        // only punctuation
        {"time line_2", "timeline", "timeline"},
        {"people-and-places", "people-and-places", "people-and-places"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.view.value_or("(none)"));
        // Skipped when the row has no view, because toRemember takes a plain string and reading an
        // empty optional would be undefined. Restoring accepts the missing view itself.
        if (r.view) EXPECT_EQ(LanternLastView::toRemember(*r.view), r.remembered);
        EXPECT_EQ(LanternLastView::toRestore(r.view), r.restored);
    }
    // Cleaning lowers capitals and drops what is not a plain letter or a hyphen. The umlaut, the
    // space and the 9 go, and "Chat" becomes "chat". The same rule turns "time line_2" into
    // "timeline" in the table.
    EXPECT_EQ(LanternLastView::clean("Über-Chat 9"), "ber-chat");
}

TEST_F(DefaultsFixture, RememberingAViewSectionAndSubViews) {
    LanternLastView::remember("Timeline", defaults);
    // The cleaned name is stored, not the one given.
    EXPECT_EQ(defaults.string("jevLanternLastView"), std::optional<std::string>("timeline"));
    LanternLastView::remember("settings", defaults);  // a dialog view leaves the last real view
    // Nothing is left of this name after cleaning, so it must not overwrite the stored view.
    LanternLastView::remember("!!", defaults);
    EXPECT_EQ(defaults.string("jevLanternLastView"), std::optional<std::string>("timeline"));

    struct Section {
        std::optional<std::string> given;
        std::optional<std::string> stored;
    } sections[] = {
        {"recent", "recent"},
        {"Recent", "ecent"},  // capitals are dropped, not lowered
        {"", "ecent"},        // nothing: the last value stays
        {std::nullopt, "ecent"},
        {"?!", ""},           // stored empty
        {"by-date", "by-date"},
    };
    // The rows share one store and run in order. The stored value of a row may come from an
    // earlier one: "ecent" is written by the second row and still expected in the next two. Moving
    // rows changes what they expect.
    for (const auto& s : sections) {
        SCOPED_TRACE(s.given.value_or("(none)"));
        LanternLastView::rememberSection(s.given, defaults);
        // An empty section and one that filters down to empty are different cases. The first
        // leaves the old value, the second replaces it with an empty string.
        EXPECT_EQ(defaults.string("jevLanternLastSection"), s.stored);
    }

    // 500 characters that all pass the filter, so that only the length limit can shorten them. The
    // first 400 are 250 letters and 150 colons.
    const std::string valid500 = std::string(250, 'a') + std::string(250, ':');
    struct Views {
        std::optional<std::string> given;
        std::optional<std::string> stored;
    } views[] = {
        {"Memories:Chat,Timeline", "memories:chat,timeline"},
        {"!!", "memories:chat,timeline"},        // empty once filtered: nothing stored
        {std::nullopt, "memories:chat,timeline"},
        {valid500, valid500.substr(0, 400)},
        {"a b;c", "abc"},
    };
    // These rows also build on one another. Unlike a section, a list that filters down to nothing
    // leaves the old value in place, and capitals are lowered here, not dropped.
    for (const auto& v : views) {
        SCOPED_TRACE(v.given.value_or("(none)").substr(0, 30));
        LanternLastView::rememberLastViews(v.given, defaults);
        EXPECT_EQ(defaults.string("jevLanternLastViews"), v.stored);
    }
}

// Two calls work together: wayIn looks and leaves a valid entry in place, takeWayIn returns the
// same entry and uses it up. The steps share one store and one pending entry, so each block starts
// from the state the last one left.
TEST_F(DefaultsFixture, WayIntoTheLantern) {
    using namespace std::chrono;
    // One moment is taken once and passed to each call, so the marks and the check refer to the
    // same time.
    const auto now = system_clock::now();
    std::optional<LanternEntry> pending;

    // Nothing known: no entry.
    EXPECT_EQ(LanternWayIn::wayIn(pending, defaults, now), std::nullopt);

    // A night that ended earlier today gives the dream entry until it is taken.
    defaults.setString("jevNightEndedAt", iso8601(now - seconds(1)));
    EXPECT_EQ(LanternWayIn::wayIn(pending, defaults, now), (LanternEntry{"dream", ""}));
    // Looking must not use up the mark, or the entry would be lost if the window asked twice
    // before opening.
    EXPECT_TRUE(defaults.contains("jevNightEndedAt"));
    EXPECT_EQ(LanternWayIn::takeWayIn(pending, defaults, now), (LanternEntry{"dream", ""}));
    EXPECT_FALSE(defaults.contains("jevNightEndedAt"));
    EXPECT_EQ(LanternWayIn::wayIn(pending, defaults, now), std::nullopt);

    // A mark from yesterday gives nothing and is removed.
    defaults.setString("jevNightEndedAt", iso8601(now - hours(48)));
    EXPECT_EQ(LanternWayIn::wayIn(pending, defaults, now), std::nullopt);
    // A mark that is too old is removed by looking alone, in contrast to a valid one.
    EXPECT_FALSE(defaults.contains("jevNightEndedAt"));

    // A pending entry comes first and stays until taken; taking it also removes the night mark.
    pending = LanternEntry{"update", "2.4.0"};
    // Both sources are set at once to show which wins. The night mark would give the dream entry
    // if nothing were pending.
    defaults.setString("jevNightEndedAt", iso8601(now));
    EXPECT_EQ(LanternWayIn::wayIn(pending, defaults, now), (LanternEntry{"update", "2.4.0"}));
    EXPECT_TRUE(pending.has_value());
    EXPECT_EQ(LanternWayIn::takeWayIn(pending, defaults, now), (LanternEntry{"update", "2.4.0"}));
    EXPECT_FALSE(pending.has_value());
    // The mark goes too, although it was not the entry returned. Otherwise the next way in would
    // show the dream after the update.
    EXPECT_FALSE(defaults.contains("jevNightEndedAt"));
}

// The four rows are all the combinations of the two flags, and only the one with both false leaves
// a mark.
TEST_F(DefaultsFixture, NightEndIsMarkedOnlyWhileTheOperatorIsAway) {
    const auto now = std::chrono::system_clock::now();
    struct Row {
        bool firstDream;
        bool watching;
        bool marked;
    } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.firstDream) + std::to_string(r.watching));
        // Cleared before each row, because a mark left by the first would make the later rows see
        // a mark they did not set.
        defaults.remove("jevNightEndedAt");
        LanternWayIn::noteNightEnded({r.firstDream, r.watching}, defaults, now);
        EXPECT_EQ(defaults.contains("jevNightEndedAt"), r.marked);
        // The stored text is the given time in the form of iso8601, which is also the form the
        // previous test writes for wayIn to read.
        if (r.marked) EXPECT_EQ(defaults.string("jevNightEndedAt"), std::optional<std::string>(iso8601(now)));
    }
}

}  // namespace
}  // namespace jev
