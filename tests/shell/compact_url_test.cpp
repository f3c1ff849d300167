// The compact page's address: the order of its query items, which items each situation adds, what the
// address remembers (the last opening, the set-up card owed), and that no value can split or forge an item.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "platform/defaults.h"
#include "shell/compact_url.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "surfaces/surfaces.h"

namespace jev {
namespace {

using namespace std::chrono_literals;
using CompactURL::Facts;

// A fixed clock passed in as now, so that stored openings and snooze ends can be compared to the
// exact second.
const auto kNow = *parseIso8601("2026-12-16T10:00:00Z");

// Holds what an address is built from, and keeps it between calls: a second url() in the same test
// sees the defaults and the citation as the first one left them. dir must stay declared before
// defaults, whose file lies inside it.
struct UrlFixture {
    test::TempDir dir{"compacturl"};
    Defaults defaults{dir / "defaults.json"};
    Facts facts;
    std::optional<std::string> cite;

    // Not a pure query: building an address can record the opening, mark the set-up card as owed
    // and take the citation, so the order of calls within a test matters.
    std::string url(const std::string& view, std::optional<std::string> reason = std::nullopt, bool greet = false,
                    std::optional<LanternEntry> entry = std::nullopt, std::chrono::system_clock::time_point now = kNow) {
        return CompactURL::compactURL(view, reason, greet, entry, facts, defaults, cite, now);
    }
};

// The first address has an entry and the second has none, and they differ by more than that item.
// The name and version appear only in the first, and tools stands before setupcard there but after
// it in the second. The second call also relies on the owed flag that the first one stored.
TEST(CompactURL, EveryItemInItsOrder) {
    UrlFixture f;
    f.facts.apiPort = "9123";
    f.facts.uiToken = "tok_1";
    // The surrounding blanks and the newline are trimmed, giving jev=Nova.
    f.facts.jevName = "  Nova \n";
    f.facts.onboardingComplete = true;
    // The install entry leaves claude-desktop out of its tools item; the call without an entry
    // lists all three.
    f.facts.connectedToolNames = {{"claude-code", "Claude Code"}, {"claude-desktop", "Claude"}, {"codex", "Codex"}};
    f.defaults.setString("jevLanternLastSection", "recent");
    f.defaults.setString("jevLanternLastViews", "memories:recent,chat");
    f.defaults.setString("jevLanternLastOpenedAt", "2026-12-15T09:51:51Z");
    f.cite = "#m/Jev:7";
    EXPECT_EQ(f.url("settings", std::string("no session"), true, LanternEntry{"install", "1.2"}),
              "http://127.0.0.1:9123/ui/?compact=settings&chrome=jev&section=recent&views=memories:recent,chat"
              "&greet=1&entry=install&v=1.2&jev=Nova&tools=claude-code%7CClaude%20Code,codex%7CCodex&setupcard=1"
              "&since=2026%2D12%2D15T09%3A51%3A51Z&authReason=no%20session&telegram=1&uit=tok_1#m/Jev:7");
    EXPECT_FALSE(f.cite) << "the citation is taken";
    // The set-up card goes first: no model card while it is owed.
    EXPECT_EQ(f.defaults.boolValue("jevSetUpCardOwed"), std::optional<bool>(true));
    // The stored opening now equals kNow, which is why the next address, built for the same
    // instant, has no since item.
    EXPECT_EQ(f.defaults.string("jevLanternLastOpenedAt"), std::optional<std::string>("2026-12-16T10:00:00Z"));

    // Without an entry the owed card lists every tool, the Claude desktop app among them.
    EXPECT_EQ(f.url("memories"), "http://127.0.0.1:9123/ui/?compact=memories&chrome=jev&section=recent"
                                 "&views=memories:recent,chat&setupcard=1&tools=claude-code%7CClaude%20Code,"
                                 "claude-desktop%7CClaude,codex%7CCodex&uit=tok_1");
}

// This view has its own page, so the section, greeting, entry and model card are all left out
// although the test supplies what they need. With apiPort untouched the address uses port 8111.
TEST(CompactURL, DreamingCarriesOnlyTheReasonAndTheToken) {
    UrlFixture f;
    f.facts.uiToken = "tok";
    f.facts.onboardingComplete = true;
    f.defaults.setString("jevLanternLastSection", "recent");
    f.cite = "#m/7";
    EXPECT_EQ(f.url("dreaming", std::string("why"), true, LanternEntry{"dream", ""}),
              "http://127.0.0.1:8111/ui/static/dreaming.html?v=1&authReason=why&uit=tok");
    EXPECT_EQ(f.url("dreaming"), "http://127.0.0.1:8111/ui/static/dreaming.html?v=1&uit=tok");
    EXPECT_EQ(f.cite, std::optional<std::string>("#m/7")) << "a citation waits for a real view";
    // Neither call counted as an opening, so the next since item still refers to the last real
    // view.
    EXPECT_FALSE(f.defaults.contains("jevLanternLastOpenedAt"));
}

// An unset value counts as enabled, while a set one must be exactly 1: yes is treated like 0. The
// memories row shows that being enabled is not enough outside settings.
TEST(CompactURL, TelegramIsOfferedOnlyInSettings) {
    struct Row {
        std::optional<std::string> enabled;
        std::string view;
        bool offered;
    } rows[] = {{std::nullopt, "settings", true}, {std::string("1"), "settings", true},
                {std::string("0"), "settings", false}, {std::string("yes"), "settings", false},
                {std::nullopt, "memories", false}};
    for (const auto& r : rows) {
        UrlFixture f;
        f.facts.telegramEnabled = r.enabled;
        EXPECT_EQ(f.url(r.view).find("&telegram=1") != std::string::npos, r.offered) << r.view << " " << r.enabled.value_or("-");
    }
}

// The three calls form a chain through the stored opening. The first stores 10:00:00; the second,
// 90 seconds later, reports that time and stores 10:01:30; the third runs at 10:00:00 again and
// finds a stored time that lies ahead of it.
TEST(CompactURL, SinceNamesThePreviousOpening) {
    UrlFixture f;
    EXPECT_EQ(f.url("memories").find("since"), std::string::npos) << "the very first opening";
    EXPECT_NE(f.url("memories", {}, false, {}, kNow + 90s).find("&since=2026%2D12%2D16T10%3A00%3A00Z"),
              std::string::npos);
    // A stored opening that is not earlier (a clock set back) gives no item, and is replaced all the same.
    EXPECT_EQ(f.url("memories", {}, false, {}, kNow).find("since"), std::string::npos);
    // Moved back from 10:01:30, so a clock set back spoils one since item and not the ones after
    // it.
    EXPECT_EQ(f.defaults.string("jevLanternLastOpenedAt"), std::optional<std::string>("2026-12-16T10:00:00Z"));
}

// Each row that expects no card changes one condition of the first row, which does get it, so a
// failure points at a single rule.
TEST(CompactURL, ModelCardRules) {
    struct Row {
        const char* name;
        bool complete;
        std::optional<std::string> modelState;
        bool waitlist, placeReady, owed;
        // Zero stores no snooze at all; -1 stores one that ended a second before kNow and so no
        // longer holds the card back.
        double snoozedFor;  // seconds from now
        bool card;
    } rows[] = {
        {"state never read", true, std::nullopt, false, false, false, 0, true},
        {"no model", true, std::string("none"), false, false, false, -1, true},
        {"a model connected", true, std::string("ok"), false, false, false, 0, false},
        {"set-up not complete", false, std::nullopt, false, false, false, 0, false},
        {"set-up card owed", true, std::nullopt, false, false, true, 0, false},
        {"waitlist, no place", true, std::nullopt, true, false, false, 0, false},
        {"waitlist, place ready", true, std::nullopt, true, true, false, 0, true},
        {"snoozed", true, std::nullopt, false, false, false, 60, false},
    };
    for (const auto& r : rows) {
        // A new fixture for each row, because the flags set below and the opening that url()
        // records would otherwise carry over into the next one.
        UrlFixture f;
        f.facts.onboardingComplete = r.complete;
        f.facts.modelState = r.modelState;
        f.facts.freePlaceReady = r.placeReady;
        if (r.waitlist) f.defaults.set("jevFreeWaitlist", nlohmann::json::object({{"state", "waiting"}}));
        if (r.owed) f.defaults.setBool("jevSetUpCardOwed", true);
        // The snooze end is stored as seconds since the epoch, so kNow is converted to the same
        // unit before the offset is added.
        const double now = std::chrono::duration<double>(kNow.time_since_epoch()).count();
        if (r.snoozedFor != 0) f.defaults.setNumber("jevModelCardSnoozedUntil", now + r.snoozedFor);
        EXPECT_EQ(f.url("memories").find("&modelcard=1") != std::string::npos, r.card) << r.name;
    }
}

// Values from outside the application's own vocabulary cannot end their item or add one.
TEST(CompactURL, ValuesCannotSplitOrForgeItems) {
    // Each outside value carries a separator that would matter in a raw address: & would start an
    // item, = would split one, + can be read as a space and # would begin the fragment. They must
    // come out as %26, %3D, %2B and %23, leaving one uit item and no added setupcard or modelcard.
    UrlFixture f;
    f.facts.jevName = "A&compact=x+y#z";
    f.facts.uiToken = "t&uit=forged#x";
    f.facts.connectedToolNames = {{"codex", "Co=dex&setupcard=1"}};
    const std::string url = f.url("memories", std::string("a=b&modelcard=1+#frag"), false, LanternEntry{"update", "1&v=9"});
    EXPECT_EQ(url, "http://127.0.0.1:8111/ui/?compact=memories&chrome=jev&entry=update&v=1%26v%3D9"
                   "&jev=A%26compact%3Dx%2By%23z&tools=codex%7CCo%3Ddex%26setupcard%3D1"
                   "&authReason=a%3Db%26modelcard%3D1%2B%23frag&uit=t%26uit%3Dforged%23x");
    // No citation was set, so a bare # could only have come from one of the values, and it would
    // cut off the items after it.
    EXPECT_EQ(url.find('#'), std::string::npos);
}

// What the product's compact window reads for the address: the connected tools from their configuration files and
// the model connector's state as the runtime last answered it.
TEST(CompactWindowFacts, TheConnectedToolsAndTheModelStateComeFromTheirOwners) {
    // Runs against the whole application instead of hand-filled facts, to show that facts()
    // follows its sources.
    test::AppFixture f;
    f.make();
    auto& compact = dynamic_cast<Shell&>(f.app->shell()).compact();
    EXPECT_TRUE(compact.facts().connectedToolNames.empty());
    EXPECT_EQ(compact.facts().modelState, std::nullopt) << "not read yet";

    dynamic_cast<Surfaces&>(f.app->surfaces()).files().applySurfaceConfigurator("codex", "tool-key");
    f.app->models().noteModelState("ok");
    // Asked for again after both changes; the earlier answers were an empty list and no state.
    const Facts facts = compact.facts();
    EXPECT_EQ(facts.connectedToolNames, (std::vector<std::pair<std::string, std::string>>{{"codex", "Codex"}}));
    EXPECT_EQ(facts.modelState, std::optional<std::string>("ok"));
    // A connected model owes no model card.
    f.app->supportFiles().setOnboardingComplete(true);
    // Set-up is marked complete first, so the absent model card cannot be put down to unfinished
    // set-up.
    const std::string url = compact.compactURL("memories", std::nullopt, false, LanternEntry{"update", "1.2"});
    EXPECT_NE(url.find("&tools=codex%7CCodex"), std::string::npos) << url;
    EXPECT_EQ(url.find("modelcard"), std::string::npos) << url;
}

}  // namespace
}  // namespace jev
