// The update pages as the set-up shell receives them: the whole payload, byte for byte.
#include "pages/updates/update_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pages/onboarding_shell.h"

namespace jev {
namespace {

using Json = nlohmann::json;

// Both tests compare what the shell builds from a page, not the page's own fields, so a change in
// the shell's wrapping shows up here too. The second argument stays empty in every case.
Json payloadOf(const SetupShellPage& page) { return OnboardingShell::onboardingPayload(page, {}); }

// The name and version carry characters that HTML reserves, so the card shows whether they are
// escaped wherever they appear: R&D <Owl> must arrive as R&amp;D &lt;Owl&gt; in the heading and
// the lead, and the quote in 2.0"b as &quot;.
TEST(UpdatePages, TheWaitingPayload) {
    const Json payload = payloadOf(Pages::updateWaitingPage({"R&D <Owl>", "2.0\"b"}));
    // Compared as a whole object: an extra or missing key fails like a changed value, while the
    // order of the keys does not matter.
    const Json expected = {
        {"shellClass", "shell open-shell page-install ob5"},
        {"scene", ""},
        {"card",
         "<div class=\"eyebrow\">Update</div>"
         "<h1>R&amp;D &lt;Owl&gt; updates once its dream or import is done.</h1>"
         "<p class=\"lead\">The app is on 2.0&quot;b. R&amp;D &lt;Owl&gt; itself moves to it as soon as the dream or "
         "import it is in the middle of finishes, so that work is not lost. Nothing is needed from you, and R&amp;D "
         "&lt;Owl&gt; keeps working meanwhile.</p>"
         "<div class=\"body\"><div class=\"signal\"><span>It waits three hours at most, then updates anyway.</span>"
         "</div>\n<div class=\"signal\"><span>Update now starts straight away. A dream stopped halfway starts again "
         "from the top next time; an import picks up where it stopped.</span></div></div>"},
        {"back", "<a class=\"back\" href=\"jevdomo://close\" data-nav=\"back\">Close</a>"},
        {"primary", "<a class=\"jev-btn primary\" href=\"jevdomo://update-now\">Update now</a>"},
        {"wiring", ""},
        {"energy", 0.9},
    };
    EXPECT_EQ(payload, expected) << payload.dump(1);
}

TEST(UpdatePages, TheSkewPayloadByRuntimeMode) {
    // Ends inside an open span that rows3 closes, so a case's keepOpen must be bare text. The
    // newline between two rows is part of the payload.
    const std::string rows1 =
        "<div class=\"signal\"><span>Update now rebuilds Owl from the version the app is carrying. It takes a few "
        "minutes and keeps every memory.</span></div>\n<div class=\"signal\"><span>";
    const std::string rows3 =
        "</span></div>\n<div class=\"signal\"><span>If it does not work, the details below are the whole story. Send "
        "them to us and we will read them.</span></div>";
    // Leaves the body div open; the expected card closes it after the third row, ahead of the
    // details.
    const std::string head =
        "<div class=\"eyebrow\">Update</div><h1>Owl is running an older version than the app.</h1>"
        "<p class=\"lead\">The app updated to 2.0.0, but Owl itself is still running 1.9&lt;b&gt;. Nothing is lost, "
        "and Owl keeps working. It just has not picked up the newer version yet.</p><div class=\"body\">";
    // The log's angle brackets are escaped but its line break is kept as it is, since pre shows
    // it.
    const std::string details =
        "<details style=\"margin-top:16px\">\n  <summary style=\"cursor:pointer;color:#8b95af;font-size:12px;"
        "font-weight:500;user-select:none\">More info</summary>\n  <pre style=\"margin-top:10px\">step 4 &lt;failed&gt;"
        "\nexit 1</pre>\n</details>";
    struct Case {
        const char* name;
        // Picks the middle row's sentence: the window for true, the Docker engine for false.
        bool native;
        std::string log;
        std::string keepOpen;
        std::string detail;
    };
    // The last case differs from the first only in its empty log, which must drop the whole
    // details element rather than leave an empty one.
    const std::vector<Case> cases = {
        {"native", true, "step 4 <failed>\nexit 1", "Keep this window open while it runs.", details},
        {"docker", false, "step 4 <failed>\nexit 1", "Keep the Docker engine running while it runs.", details},
        {"no log yet", true, "", "Keep this window open while it runs.", ""},
    };
    for (const auto& c : cases) {
        // The app's version comes before the running one; both are strings, so a swap would
        // compile and only the lead would show it.
        const Json payload = payloadOf(Pages::stackSkewPage({"Owl", "2.0.0", "1.9<b>", c.native, c.log}));
        const Json expected = {
            {"shellClass", "shell open-shell page-install ob5"},
            {"scene", ""},
            {"card", head + rows1 + c.keepOpen + rows3 + "</div>" + c.detail},
            {"back", "<a class=\"back\" href=\"jevdomo://ready\" data-nav=\"back\">Not now</a>"},
            {"primary", "<a class=\"jev-btn primary\" href=\"jevdomo://force-update\">Update now</a>"},
            {"wiring", ""},
            {"energy", 0.9},
        };
        EXPECT_EQ(payload, expected) << c.name << "\n" << payload.dump(1);
    }
}

}  // namespace
}  // namespace jev
