// The set-up shell's payload over the edge cases of its page value: the two step roads, the card's fragments in
// order, the back and primary controls, the script and the home form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/features/setup_page.h"
#include "pages/onboarding_shell.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using nlohmann::json;
using OnboardingShell::ShellContext;

// Stands for the app's state in each test. The display name holds an ampersand so that expected
// strings show the escaped form, as in "Use Ann &amp; Bo with", and the host is the text of the
// welcome page's site link.
ShellContext roadContext(const std::string& current = "welcome", bool restore = false) {
    ShellContext c;
    // This id is a plain string, separate from the page enum: values such as "api-key" and
    // "restore-preview" steer the restore road, yet "api-key" has no enum page of that raw name.
    c.currentSetupPage = current;
    c.restorePending = restore;
    c.displayName = "Ann & Bo";
    c.siteHost = "jev.example";
    return c;
}

// Sets only the page and a title, so any other fragment in a payload comes from a field the test
// sets itself or from a default. The eyebrow stays empty, which is why expected cards start with
// an empty eyebrow div.
SetupShellPage pageOf(SetupPage place) {
    SetupShellPage p;
    p.page = place;
    p.title = "Title";
    return p;
}

// Each step of a strip as "<state>:<label>" ("-" for no state).
std::vector<std::string> steps(const json& payload) {
    std::vector<std::string> out;
    // The payload is const here, so the key must exist: operator[] on a const json can't insert a
    // missing one. The conversion to string throws if the value has another type.
    const std::string scene = payload["scene"];
    std::size_t at = 0;
    while ((at = scene.find("<span class=\"scene ", at)) != std::string::npos) {
        // 19 is the length of the searched prefix, up to and including the space after "scene", so
        // at + 19 is where the state begins. For class="scene done" the text up to the quote is
        // "done"; for class="scene " it is empty and becomes "-".
        const auto stateEnd = scene.find('"', at + 19);
        const std::string state = scene.substr(at + 19, stateEnd - at - 19);
        const auto labelStart = scene.find('>', stateEnd) + 1;
        const auto labelEnd = scene.find("</span>", labelStart);
        out.push_back((state.empty() ? "-" : state) + ":" + scene.substr(labelStart, labelEnd - labelStart));
        // Moving on to the closing tag keeps the loop from finding the same span again.
        at = labelEnd;
    }
    return out;
}

TEST(OnboardingPayload, StepStripFollowsTheRoadAndThePageItLights) {
    struct Case {
        const char* name;
        SetupPage page;
        // When set, this page's step is marked active in place of the page's own; nullopt leaves
        // the choice to the page or, on the restore road, to the context's id.
        std::optional<SetupPage> lights;
        ShellContext context;
        std::vector<std::string> expected;
    };
    // On the set-up road, steps before the page's own are done, except the lit one. With page
    // model (step 4) lighting identity (step 1), steps 0, 2 and 3 are done, 1 is active and 4
    // stays without a state. In the last restore case indexing has step 6, but that road has steps
    // 0 to 5, so all six are done and none is active.
    const std::vector<Case> cases = {
        {"welcome lights the first step", SetupPage::welcome, std::nullopt, roadContext(),
         {"active:Welcome", "-:About you", "-:Getting ready", "-:Use Ann &amp; Bo with", "-:Your model",
          "-:Recovery key", "-:Getting to know you", "-:Hello"}},
        {"surfaces lights the fourth step", SetupPage::surfaces, std::nullopt, roadContext("surfaces"),
         {"done:Welcome", "done:About you", "done:Getting ready", "active:Use Ann &amp; Bo with", "-:Your model",
          "-:Recovery key", "-:Getting to know you", "-:Hello"}},
        {"lights before the page: steps up to the page are done", SetupPage::model, SetupPage::identity,
         roadContext("api-key"),
         {"done:Welcome", "active:About you", "done:Getting ready", "done:Use Ann &amp; Bo with", "-:Your model",
          "-:Recovery key", "-:Getting to know you", "-:Hello"}},
        {"restore road: the model step lights Your model", SetupPage::model, std::nullopt, roadContext("api-key", true),
         {"done:Welcome", "done:Your backup", "done:Your account", "active:Your model", "-:Use Ann &amp; Bo with",
          "-:Hello again"}},
        {"restore road whatever the page, from the preview id", SetupPage::welcome, std::nullopt,
         roadContext("restore-preview"),
         {"done:Welcome", "active:Your backup", "-:Your account", "-:Your model", "-:Use Ann &amp; Bo with",
          "-:Hello again"}},
        {"restore road: an id outside its map lights the page's own step", SetupPage::indexing, std::nullopt,
         roadContext("indexing", true),
         {"done:Welcome", "done:Your backup", "done:Your account", "done:Your model", "done:Use Ann &amp; Bo with",
          "done:Hello again"}},
    };
    for (const auto& c : cases) {
        SetupShellPage p = pageOf(c.page);
        p.lights = c.lights;
        EXPECT_EQ(steps(OnboardingShell::onboardingPayload(p, c.context)), c.expected) << c.name;
    }
}

// Pins the raw markup that the steps helper skips over: the separator, the data-step index and the
// space kept after "scene" when a step has no state.
TEST(OnboardingPayload, StripSpansAreJoinedByLineFeedsWithTheirIndex) {
    const json p = OnboardingShell::onboardingPayload(pageOf(SetupPage::identity), roadContext("introduce"));
    const std::string scene = p["scene"];
    // Cuts the strip just before its third span. If the separator or index changed, find would
    // give npos, substr would return the whole strip and the comparison would fail.
    EXPECT_EQ(scene.substr(0, scene.find("\n<span class=\"scene \" data-step=\"2\">")),
              "<span class=\"scene done\" data-step=\"0\">Welcome</span>\n"
              "<span class=\"scene active\" data-step=\"1\">About you</span>");
}

TEST(OnboardingPayload, NoStripOffTheRoadOrInTheHomeForm) {
    SetupShellPage offRoad = pageOf(SetupPage::install);
    offRoad.strip = false;
    SetupShellPage home = pageOf(SetupPage::ready);
    home.home = true;
    // Both roads are tried, since the restore road builds its strip from other labels and must be
    // suppressed too. The key has to hold an empty string: a missing one would read as null and
    // not match.
    for (const auto& context : {roadContext(), roadContext("api-key", true)}) {
        EXPECT_EQ(OnboardingShell::onboardingPayload(offRoad, context)["scene"], "");
        EXPECT_EQ(OnboardingShell::onboardingPayload(home, context)["scene"], "");
    }
}

TEST(OnboardingPayload, CardHoldsItsFragmentsInOrder) {
    struct Case {
        const char* name;
        SetupShellPage page;
        std::string card;
    };
    SetupShellPage empty = pageOf(SetupPage::identity);
    empty.title = "";
    SetupShellPage blankBody = pageOf(SetupPage::identity);
    blankBody.eyebrow = "Step";
    blankBody.lead = "Lead";
    // U+3000 is the ideographic space, so the blank check has to know whitespace beyond ASCII.
    // Otherwise a body div would show up between the lead and the end of the card.
    blankBody.body = " \n\t\u3000";
    SetupShellPage full = pageOf(SetupPage::install);
    full.eyebrow = "Setup";
    full.lead = "L";
    // The body is markup and goes in as it stands, tags and outer spaces included, while the log
    // below is plain text whose <, & and quotes must come out as entities.
    full.body = " <b>B</b> ";
    full.detail = "D";
    full.log = "a < b & \"c\"";
    SetupShellPage detailDiv = pageOf(SetupPage::surfaces);
    detailDiv.detail = "D";
    // Together the cases fix the order eyebrow, title, lead, body, detail, log. The first two give
    // an element even when empty; the others give none when unset.
    const std::vector<Case> cases = {
        {"empty title and eyebrow still give their elements", empty, "<div class=\"eyebrow\"></div><h1></h1>"},
        {"a blank body gives no body element", blankBody,
         "<div class=\"eyebrow\">Step</div><h1>Title</h1><p class=\"lead\">Lead</p>"},
        {"install: detail as a note, the log escaped and folded away", full,
         "<div class=\"eyebrow\">Setup</div><h1>Title</h1><p class=\"lead\">L</p><div class=\"body\"> <b>B</b> </div>"
         "<p class=\"note\">D</p><details style=\"margin-top:16px\">\n  <summary style=\"cursor:pointer;color:#8b95af;"
         "font-size:12px;font-weight:500;user-select:none\">More info</summary>\n  <pre style=\"margin-top:10px\">"
         "a &lt; b &amp; &quot;c&quot;</pre>\n</details>"},
        {"other pages: detail in a div", detailDiv, "<div class=\"eyebrow\"></div><h1>Title</h1><div class=\"detail\">D</div>"},
    };
    for (const auto& c : cases) EXPECT_EQ(OnboardingShell::onboardingPayload(c.page, roadContext())["card"], c.card) << c.name;
}

TEST(OnboardingPayload, GlyphOnlyOnTheWelcomePageUnlessAsked) {
    // The glyph has three settings: nullopt lets the page decide, while true and false override it
    // in either direction.
    const auto card = [](SetupPage place, std::optional<bool> glyph) {
        SetupShellPage p = pageOf(place);
        p.glyph = glyph;
        return OnboardingShell::onboardingPayload(p, roadContext()).at("card").get<std::string>();
    };
    const std::string glyphStart = "<div class=\"jev-glyph breathing\" aria-hidden=\"true\"><svg viewBox=\"0 0 100 100\"";
    // rfind with position 0 can only match at the very start, so a result of 0 means the card
    // begins with the glyph; find elsewhere checks that it is nowhere in the card.
    EXPECT_EQ(card(SetupPage::welcome, std::nullopt).rfind(glyphStart, 0), 0u);
    EXPECT_EQ(card(SetupPage::model, std::nullopt).find("jev-glyph"), std::string::npos);
    EXPECT_EQ(card(SetupPage::model, true).rfind(glyphStart, 0), 0u);
    EXPECT_EQ(card(SetupPage::welcome, false).find("jev-glyph"), std::string::npos);
}

TEST(OnboardingPayload, HomeFormTakesTheOrbAndItsFieldsOverTheComputedOnes) {
    test::TempDir resources("orb");
    resources.write("home-orb.html", "<div class=\"orb\"></div>");
    ShellContext context = roadContext();
    context.resourcesDir = resources.path();
    // Install is chosen because its computed values are distinct: outside the home form it has
    // energy 0.9 and a page-install class, so 0.5 and the home class can only come from the
    // override.
    SetupShellPage home = pageOf(SetupPage::install);
    home.home = true;
    // Asking for the glyph as well shows that the orb takes its place: the card must go straight
    // from the orb's markup to the eyebrow.
    home.glyph = true;
    // Values are JSON text that gets parsed, so "0.5" arrives as a number and the second as an
    // object. A lone brace doesn't parse, and its key is dropped without failing the payload.
    home.homeFields = {{"energy", "0.5"}, {"films", "{\"a\":1}"}, {"broken", "{"}};
    const json p = OnboardingShell::onboardingPayload(home, context);
    EXPECT_EQ(p["shellClass"], "shell open-shell woken home");
    EXPECT_EQ(p["energy"], 0.5);
    EXPECT_EQ(p["films"], json({{"a", 1}}));
    EXPECT_FALSE(p.contains("broken")) << "a value that is not JSON is left out";
    EXPECT_EQ(p["card"].get<std::string>().rfind("<div class=\"orb\"></div><div class=\"eyebrow\">", 0), 0u);
}

TEST(OnboardingPayload, ShellClassAndEnergyFollowThePage) {
    struct Case {
        SetupPage page;
        const char* shellClass;
        double energy;
    };
    // The ob5 suffix goes with the pages for which isFiveScreen is true in the SetupRoad table:
    // install and ready have it, areas and recoveryKey don't. Only install has the higher energy
    // here.
    const std::vector<Case> cases = {
        {SetupPage::install, "shell open-shell page-install ob5", 0.9},
        {SetupPage::areas, "shell open-shell page-areas", 0.18},
        {SetupPage::recoveryKey, "shell open-shell page-recoveryKey", 0.18},
        {SetupPage::ready, "shell open-shell page-ready ob5", 0.18},
    };
    for (const auto& c : cases) {
        const json p = OnboardingShell::onboardingPayload(pageOf(c.page), roadContext());
        EXPECT_EQ(p["shellClass"], c.shellClass);
        EXPECT_EQ(p["energy"], c.energy);
        // The seven keys are scene, card, shellClass, energy, back, primary and wiring. Adding a
        // key to the payload means raising this count.
        EXPECT_EQ(p.size(), 7u);
    }
}

TEST(OnboardingPayload, BackAndPrimaryControls) {
    struct Case {
        const char* name;
        SetupShellPage page;
        const char* back;
        const char* primary;
    };
    SetupShellPage link = pageOf(SetupPage::identity);
    link.backURL = "jevdomo://intro";
    link.primaryTitle = "Next";
    link.primaryURL = "jevdomo://soul";
    // Copies the link case, so the addresses and primary stay the same and only the back control's
    // form and title differ. The button form carries no data-nav attribute.
    SetupShellPage button = link;
    button.backIsButton = true;
    button.backTitle = "Not now";
    SetupShellPage busy = pageOf(SetupPage::install);
    busy.primaryTitle = "Install";  // no address: not an active button
    // The disabled title wins over primaryTitle and gives a span without an address, with the
    // spinner element in front of the text.
    busy.primaryDisabledTitle = "Installing";
    // With neither an address nor a disabled title there is nothing to show, so the control falls
    // back to the empty span that also stands for a missing back link.
    SetupShellPage titleOnly = pageOf(SetupPage::install);
    titleOnly.primaryTitle = "Install";
    SetupShellPage welcome = pageOf(SetupPage::welcome);
    const std::vector<Case> cases = {
        {"back link and primary", link, "<a class=\"back\" href=\"jevdomo://intro\" data-nav=\"back\">Back</a>",
         "<a class=\"jev-btn primary\" href=\"jevdomo://soul\">Next</a>"},
        {"back as a button", button, "<a class=\"jev-btn secondary\" href=\"jevdomo://intro\">Not now</a>",
         "<a class=\"jev-btn primary\" href=\"jevdomo://soul\">Next</a>"},
        {"busy primary", busy, "<span></span>",
         "<span class=\"jev-btn neutral is-disabled\"><i class=\"jev-orbit\"></i>Installing</span>"},
        {"a primary title without an address", titleOnly, "<span></span>", "<span></span>"},
        {"welcome without a back link: the site link", welcome,
         "<a class=\"welcome-link\" href=\"jevdomo://site\">jev.example</a>", "<span></span>"},
    };
    for (const auto& c : cases) {
        const json p = OnboardingShell::onboardingPayload(c.page, roadContext());
        EXPECT_EQ(p["back"], c.back) << c.name;
        EXPECT_EQ(p["primary"], c.primary) << c.name;
    }
}

TEST(OnboardingPayload, ScriptTagsAreTakenOutOfTheWiring) {
    SetupShellPage p = pageOf(SetupPage::model);
    // Only the exact lower-case tags are removed, wherever they occur; the code and line feeds
    // between them stay. The upper-case tag is there to show that matching is case-sensitive.
    p.script = "<script>\nvar a = 1;</script><script>b();</script>\n<SCRIPT>c()";
    EXPECT_EQ(OnboardingShell::onboardingPayload(p, roadContext())["wiring"], "\nvar a = 1;b();\n<SCRIPT>c()");
}

TEST(OnboardingPayload, MessageBox) {
    // An empty message gives no markup at all, so a caller can insert the result without checking
    // first.
    EXPECT_EQ(OnboardingShell::onboardingMessageHTML(""), "");
    const std::string box = OnboardingShell::onboardingMessageHTML("Use <b> & \"it's\"");
    EXPECT_EQ(box.rfind("<p class=\"choice-error show full\" role=\"alert\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
                        "viewBox=\"0 0 16 16\" fill=\"none\"",
                        0),
              0u);
    EXPECT_NE(box.find("<circle cx=\"8\" cy=\"4.6\" r=\"0.9\" fill=\"currentColor\"/>"), std::string::npos);
    // Looks only at what follows the icon; 6 is the length of "</svg>". The double quotes become
    // entities while the apostrophe stays as it is.
    EXPECT_EQ(box.substr(box.find("</svg>") + 6), "<span>Use &lt;b&gt; &amp; &quot;it's&quot;</span></p>");
}

TEST(SetupRoad, PlacesStepsAndLabels) {
    struct Case {
        const char* raw;
        SetupPage page;
        // Several pages can share a step: areas, sources, surfaces and telegram all count as step
        // 3, so an index doesn't identify a page.
        int step;
        bool fiveScreen;
    };
    const std::vector<Case> cases = {
        {"welcome", SetupPage::welcome, 0, true},   {"identity", SetupPage::identity, 1, true},
        {"install", SetupPage::install, 2, true},   {"areas", SetupPage::areas, 3, false},
        {"sources", SetupPage::sources, 3, true},   {"surfaces", SetupPage::surfaces, 3, true},
        {"telegram", SetupPage::telegram, 3, false}, {"model", SetupPage::model, 4, true},
        {"recoveryKey", SetupPage::recoveryKey, 5, false}, {"indexing", SetupPage::indexing, 6, true},
        {"ready", SetupPage::ready, 7, true},
    };
    for (const auto& c : cases) {
        // The lookup gives an optional, and an empty one equals no page, so an unknown name fails
        // here too. With the next line this proves the round trip between raw name and page.
        EXPECT_EQ(setupPageFromRaw(c.raw), c.page) << c.raw;
        EXPECT_EQ(rawValue(c.page), c.raw);
        EXPECT_EQ(setupStepIndex(c.page), c.step) << c.raw;
        EXPECT_EQ(isFiveScreen(c.page), c.fiveScreen) << c.raw;
    }
    // Names must match exactly, including case: "Welcome" and the hyphenated "recovery-key" are
    // refused, as is "api-key", which is only a context id.
    for (const char* other : {"", "api-key", "Welcome", "recovery-key", "intro"}) EXPECT_FALSE(setupPageFromRaw(other)) << other;
    EXPECT_EQ(setupStepLabels("Jo"), (std::vector<std::string>{"Welcome", "About you", "Getting ready", "Use Jo with",
                                                              "Your model", "Recovery key", "Getting to know you", "Hello"}));
    EXPECT_EQ(restoreStepLabels("Jo"), (std::vector<std::string>{"Welcome", "Your backup", "Your account", "Your model",
                                                                 "Use Jo with", "Hello again"}));
    // The road holds one page per step, in step order, so its position and the step index must
    // agree. Only one of the pages sharing step 3 can therefore be on it.
    for (std::size_t i = 0; i < setupRoad().size(); ++i) EXPECT_EQ(setupStepIndex(setupRoad()[i]), static_cast<int>(i));
}

}  // namespace
}  // namespace jev
