// The first three set-up pages in the shell's real web view: each is drawn (pictures kept for the reader of the
// run), the introduction shows the wizard's refusal in its message box and checks its fields in the page before
// anything is posted, and a valid form posts "introduce", which the wizard takes in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/paths.h"
#include "app/terms.h"
#include "gtk_world.h"
#include "platform/gtk/gtk_gui.h"
#include "platform/web_view.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/page_driver.h"
#include "windowed_app.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev::test {
namespace {

// Reads an object of facts from the page (the script returns it through JSON.stringify).
Json pageFacts(WindowedApp& w, const std::string& object) {
    const ScriptResult r = w.eval("JSON.stringify(" + object + ")");
    if (!r.ok) return Json();
    return Json::parse(Json::parse(r.json).get<std::string>());
}

std::string primaryHref(WindowedApp& w) {
    const Json facts = pageFacts(w, "{href: (document.querySelector('#primary a') || {getAttribute: function () "
                                    "{ return ''; }}).getAttribute('href')}");
    return facts.is_object() ? facts.value("href", "") : "";
}

bool waitForPrimary(WindowedApp& w, const std::string& href) {
    return pumpMainUntil([&] { return w.shell->webView() && primaryHref(w) == href; });
}

void setField(WindowedApp& w, const std::string& id, const std::string& value) {
    ASSERT_TRUE(w.eval("document.getElementById(" + Json(id).dump() + ").value = " + Json(value).dump() + "; true").ok);
}

TEST(GtkIntroPages, TheThreePagesAreDrawnAndTheIntroductionPostsOnlyAValidForm) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    auto& wizard = dynamic_cast<SetupWizard&>(w.app->setup());
    const int status = w.run([&] {
        w.shell->showWindow();

        wizard.loadJevWelcomePage();
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://welcome"));
        EXPECT_EQ(wizard.currentSetupPage(), "intro");
        // Its film is asked for once the page has been drawn.
        EXPECT_TRUE(pumpMainUntil([&] {
            const Json film = pageFacts(w, "{src: document.getElementById('welcomeVideo').getAttribute('src') || ''}");
            return film.is_object() && film["src"].get<std::string>().ends_with(".mp4");
        }));
        w.keepPicture("setup-intro-page.png");

        wizard.loadWelcomePage("");
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://soul"));
        const Json welcome = pageFacts(w, "{title: document.querySelector('#card h1').textContent}");
        EXPECT_EQ(welcome["title"], "This is " + w.app->displayName());
        w.keepPicture("setup-welcome-page.png");

        // The wizard's refusal stands in the page's message box, as text.
        wizard.loadIntroducePage("Keep the Jev name to 10 characters or fewer. <b>");
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://introduce"));
        const Json refused = pageFacts(w, R"({
            box: (document.querySelector('.choice-error.show span') || {}).textContent || null,
            bold: document.querySelectorAll('.choice-error.show b').length,
            terms: document.querySelector('.terms-row a').getAttribute('href')
        })");
        EXPECT_EQ(refused["box"], "Keep the Jev name to 10 characters or fewer. <b>");
        EXPECT_EQ(refused["bold"], 0);
        EXPECT_EQ(refused["terms"], "jevdomo://terms");
        w.keepPicture("setup-introduce-refused.png");

        // A field that fails its check is marked in the page and nothing reaches the wizard.
        setField(w, "operatorName", "Ann Example");
        setField(w, "jevName", "Atlas");
        setField(w, "adminEmail", "not an address");
        setField(w, "adminPassword", "long enough");
        ASSERT_TRUE(w.eval("document.querySelector('#primary a').click(); true").ok);
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
        const Json marked = pageFacts(w, R"({
            invalid: Array.prototype.map.call(document.querySelectorAll('.field.invalid input'), function (e) { return e.id; }),
            msg: (document.querySelector('.field.invalid .field-msg span') || {}).textContent || null
        })");
        EXPECT_EQ(marked["invalid"], Json::array({"adminEmail"}));
        EXPECT_EQ(marked["msg"], "Add a valid email address.");
        EXPECT_EQ(wizard.session().operatorName, "") << "a form that failed its check was posted";
        w.keepPicture("setup-introduce-field-check.png");

        // Put right and with the terms ticked, the form is posted and taken in.
        setField(w, "adminEmail", "ann@example.org");
        ASSERT_TRUE(w.eval("document.getElementById('termsAccepted').checked = true; "
                           "document.querySelector('#primary a').click(); true")
                        .ok);
        ASSERT_TRUE(pumpMainUntil([&] { return wizard.session().operatorName == "Ann Example"; }));
        EXPECT_EQ(wizard.session().jevName, "Atlas");
        EXPECT_EQ(wizard.session().adminAccountEmail, "ann@example.org");
        EXPECT_EQ(wizard.session().adminAccountPassword, "long enough");
        EXPECT_TRUE(w.app->terms().termsCurrentAccepted());
        EXPECT_EQ(wizard.personaChoice(), std::optional<bool>(false)) << "an unmade persona choice becomes memory";
    });
    EXPECT_EQ(status, 0);
}

// The welcome film is asked for only once the card has come in: bringing up the media player takes the page's
// thread for most of a second, which asked sooner holds back the window's first picture and stops the card on its
// way in. A script of the test's own notes how the card stood when the film's source was first set. A card whose
// entrance is held back (a busy computer starves the page of frames) gets the film anyway once its entrance and one
// more second have passed since it was let in: that is the page's own limit, not a film asked too soon.
TEST(GtkIntroPages, TheWelcomeFilmIsAskedForOnlyOnceTheCardHasComeIn) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    auto& wizard = dynamic_cast<SetupWizard&>(w.app->setup());
    const int status = w.run([&] {
        w.shell->showWindow();
        ASSERT_NE(w.shell->webView(), nullptr);
        UserScript watch;
        watch.id = "film-watch";
        watch.source = R"((function () {
            new MutationObserver(function (changes, observer) {
                changes.forEach(function (c) {
                    if (c.target.id === 'card' && c.target.hasAttribute('data-ready') && window.__cardLetIn === undefined)
                        window.__cardLetIn = performance.now();
                    if (c.target.id !== 'welcomeVideo' || !c.target.getAttribute('src') || window.__filmAsked) return;
                    var card = document.getElementById('card');
                    var style = getComputedStyle(card);
                    window.__filmAsked = {opacity: style.opacity, ready: card.hasAttribute('data-ready'),
                                          afterLetIn: performance.now() - window.__cardLetIn,
                                          limit: (parseFloat(style.transitionDuration) || 0) * 1000 + 1000};
                    observer.disconnect();
                });
            }).observe(document, {subtree: true, attributes: true, attributeFilter: ['src', 'data-ready']});
        })();)";
        w.shell->webView()->addUserScript(watch);

        wizard.loadJevWelcomePage();
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://welcome"));
        Json asked;
        ASSERT_TRUE(pumpMainUntil([&] {
            asked = pageFacts(w, "window.__filmAsked || null");
            return asked.is_object();
        })) << "the film was never asked for";
        EXPECT_EQ(asked["ready"], true) << "the film was asked for before the card was let in";
        if (asked["opacity"] != "1") {
            // Still coming in: only the page's own limit may have asked for the film.
            ASSERT_TRUE(asked["afterLetIn"].is_number()) << asked.dump();
            EXPECT_GE(asked["afterLetIn"].get<double>(), asked["limit"].get<double>() - 50)
                << "the film was asked for while the card was still coming in: " << asked.dump();
        }
        const Json film = pageFacts(w, "{src: document.getElementById('welcomeVideo').getAttribute('src') || ''}");
        EXPECT_TRUE(film["src"].get<std::string>().ends_with(".mp4"));
    });
    EXPECT_EQ(status, 0);
}

// A field's message stays while the field is as it was and goes once the operator types in it.
TEST(GtkIntroPages, AFieldsMessageGoesOnceTheFieldIsTypedIn) {
    JEV_REQUIRE_DISPLAY();
    WindowedApp w;
    PageDriver page([&] { return w.shell->webView(); });
    auto& wizard = dynamic_cast<SetupWizard&>(w.app->setup());
    const std::string shownFieldMessages =
        "Array.prototype.filter.call(document.querySelectorAll('.field-msg'), "
        "function (m) { return getComputedStyle(m).display !== 'none'; }).map(function (m) { return m.textContent; }).join('|')";
    const int status = w.run([&] {
        w.shell->showWindow();
        wizard.loadIntroducePage("");
        ASSERT_TRUE(waitForPrimary(w, "jevdomo://introduce"));
        ASSERT_TRUE(page.click("#primary a"));
        ASSERT_TRUE(page.waitFor("document.querySelector('.field.invalid')"));
        EXPECT_EQ(page.text(shownFieldMessages), "Add your name.");
        ASSERT_TRUE(page.type("#jevName", "Atlas"));
        EXPECT_EQ(page.text(shownFieldMessages), "Add your name.") << "another field's typing leaves it";
        ASSERT_TRUE(page.type("#operatorName", "Ann Example"));
        EXPECT_EQ(page.text(shownFieldMessages), "");
        EXPECT_EQ(wizard.session().operatorName, "") << "nothing was posted";
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
