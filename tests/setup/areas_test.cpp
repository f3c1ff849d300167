// The areas step: its five fields refilled from what was typed, and the areas created in the real runtime server
// in field order after the sign-in ladder, whatever the runtime answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/resident_session.h"
#include "drawn_wizard.h"
#include "platform/main_loop.h"
#include "pages/setup/areas_page.h"
#include "support/runtime_server.h"

namespace jev {
namespace {

using Json = nlohmann::json;
using Labels = std::vector<std::string>;

// Builds the markup expected for one input. The index counts from zero, so the five fields are
// area0 to area4. The value goes in exactly as given, so a row whose text holds markup must pass
// the escaped form here.
std::string field(int i, const std::string& value, const std::string& placeholder) {
    return "<input name=\"area" + std::to_string(i) + "\" value=\"" + value + "\" placeholder=\"" + placeholder + "\">";
}

TEST(AreasPage, TheFiveFieldsShowWhatWasTyped) {
    const struct {
        const char* why;
        Labels entered;
        std::string inputs;
    } rows[] = {
        {"Work, an empty field, Health",
         {"Work", "", "Health"},
         field(0, "Work", "e.g. Work") + "\n" + field(1, "", "e.g. Writing") + "\n" + field(2, "Health", "e.g. People") +
             "\n" + field(3, "", "e.g. Health") + "\n" + field(4, "", "e.g. Ideas")},
        {"markup and a double quote are shown as typed, the apostrophe left alone",
         {"Say \"hi\" & <b>it's</b>"},
         field(0, "Say &quot;hi&quot; &amp; &lt;b&gt;it's&lt;/b&gt;", "e.g. Work") + "\n" + field(1, "", "e.g. Writing") +
             "\n" + field(2, "", "e.g. People") + "\n" + field(3, "", "e.g. Health") + "\n" + field(4, "", "e.g. Ideas")},
        {"six entries still draw five fields",
         {"a", "b", "c", "d", "e", "f"},
         field(0, "a", "e.g. Work") + "\n" + field(1, "b", "e.g. Writing") + "\n" + field(2, "c", "e.g. People") + "\n" +
             field(3, "d", "e.g. Health") + "\n" + field(4, "e", "e.g. Ideas")},
        {"nothing typed yet",
         {},
         field(0, "", "e.g. Work") + "\n" + field(1, "", "e.g. Writing") + "\n" + field(2, "", "e.g. People") + "\n" +
             field(3, "", "e.g. Health") + "\n" + field(4, "", "e.g. Ideas")},
    };
    // Each row is checked twice, once against the function that builds the inputs and once against
    // the card the wizard draws. The text typed earlier has to survive the trip through the setup
    // state as well as the formatting.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(Pages::areaInputsHTML(r.entered), r.inputs);
        test::WizardApp<test::DrawnWizard> w;
        // The labels go in before the page is loaded because the load draws the card from them.
        w.app->setup().setEnteredAreas(r.entered);
        w.app->setup().loadAreasPage();
        EXPECT_EQ(w.app->setup().currentSetupPage(), "areas");
        // This is one substring search over all five inputs joined by newlines, so it also fixes
        // their order and the separator between them.
        EXPECT_NE(w.wizard->card().find(r.inputs), std::string::npos) << w.wizard->card();
    }
}

TEST(AreasPage, TheStepIsDrawnWithItsWordsAndItsLink) {
    test::WizardApp<test::DrawnWizard> w;
    SetupIdentity identity;
    // Spaces and a newline surround the name and a < sits inside it. The card must show "Ada
    // &lt;3", so the name is trimmed at both ends and escaped before it enters a sentence.
    identity.jevName = "  Ada <3 \n";
    w.app->setup().setIdentity(identity);
    w.app->setup().loadAreasPage();
    const std::string card = w.wizard->card();
    EXPECT_NE(card.find("Organise your memory."), std::string::npos);
    EXPECT_NE(card.find("Areas"), std::string::npos);
    EXPECT_NE(card.find("Name up to five areas Ada &lt;3 should sort knowledge into. Leave them blank and everything "
                        "goes to one default area, you can split it later."),
              std::string::npos)
        << card;
    EXPECT_NE(card.find("Knowledge areas of Ada &lt;3"), std::string::npos) << "the body's name is escaped";
    EXPECT_NE(w.wizard->primary().find("jevdomo://sources"), std::string::npos) << w.wizard->primary();
    EXPECT_NE(w.wizard->primary().find("Continue"), std::string::npos);
    EXPECT_NE(w.wizard->script().find("draftAreas"), std::string::npos);
}

// ---- Creating the areas against the real runtime server ----------------------------------------------------

struct Areas {
    // Points the app at the server's deploy directory, then clears the request log so that a test
    // counts only what it causes itself.
    explicit Areas(test::RuntimeServer::Options options = {}) : server(options) {
        w.app->supportFiles().setDeployDir(server.deployDir());
        server.control(Json{{"clear_requests", true}});
    }
    // The requests the runtime received, as "METHOD path body" (the sign-in bodies left out).
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const Json& r : server.requests()) {
            const std::string path = r.value("path", "");
            std::string line = r.value("method", "") + " " + path;
            // Only area requests carry their body. A sign-in is listed by method and path alone,
            // which keeps credentials out of the expected values.
            if (path == "/knowledge-areas") line += " " + r.value("body", "");
            out.push_back(line);
        }
        return out;
    }
    // The count covers every recorded request, sign-ins included, and the wait gives up after 20
    // seconds. A true result means at least that many arrived, so tests call settle() before
    // comparing exact lists.
    bool settledAfter(std::size_t count) {
        return pumpMainUntil([&] { return server.requests().size() >= count; }, std::chrono::seconds(20));
    }
    // The condition is never true, so the main loop runs for the full 400 ms. That gives a surplus
    // request time to arrive and be seen.
    void settle() { pumpMainUntil([] { return false; }, std::chrono::milliseconds(400)); }

    // Declared before the app, so the server is constructed first and destroyed last, and the app
    // has a server for its whole life.
    test::RuntimeServer server;
    test::WizardApp<test::DrawnWizard> w;
};

TEST(KnowledgeAreas, EachLabelIsSentInFieldOrderWhateverTheReplies) {
    Areas a;
    a.w.app->session().setSessionCookieHeader(a.server.login());
    // The login above was itself a request, so the log is cleared after it. The fault answers one
    // area request with 500. "Work" meets it, and the two labels after it get the runtime's own
    // reply.
    a.server.control(Json{{"clear_requests", true},
                          {"faults", Json::array({{{"path", "/knowledge-areas"}, {"status", 500}, {"times", 1}}})}});
    LogCapture log;
    a.w.app->setup().createKnowledgeAreas({"Work", "Health", "Ideas"});
    ASSERT_TRUE(a.settledAfter(3));
    // A retry of the refused label would show up here as a fourth request and break the exact
    // comparison below.
    a.settle();
    EXPECT_EQ(a.requests(), (std::vector<std::string>{R"(POST /knowledge-areas {"label":"Work"})",
                                                      R"(POST /knowledge-areas {"label":"Health"})",
                                                      R"(POST /knowledge-areas {"label":"Ideas"})"}));
    EXPECT_TRUE(log.contains("[setup] knowledge area \"Work\" was not created: ")) << "the refused one is dropped";
    EXPECT_FALSE(log.contains("\"Health\" was not created"));
}

TEST(KnowledgeAreas, AnEmptyListSendsNothingAndDoesNotSignIn) {
    Areas a;
    // With a token stored, the sign-in ladder would have something to send. An empty request list
    // therefore shows that an empty set of labels ends the work before the ladder starts.
    a.w.app->supportFiles().setMcpToken("any-token");
    a.w.app->setup().createKnowledgeAreas({});
    // Checking at once would pass merely because nothing had been sent yet.
    a.settle();
    EXPECT_EQ(a.requests(), std::vector<std::string>{});
}

TEST(KnowledgeAreas, TheSignInLadderComesFirstAndTheAreasGoWhateverItAnswers) {
    enum class Held { cookie, token, password, nothing };
    const struct {
        const char* why;
        Held held;
        std::vector<std::string> first;  // what the runtime receives before the area
        int areaStatus;
    } rows[] = {
        {"a session is held: straight to the area", Held::cookie, {}, 200},
        {"the application's key is exchanged for a session", Held::token, {"POST /auth/session-from-key"}, 200},
        {"the account's password signs in", Held::password, {"POST /auth/login"}, 200},
        {"no way to sign in: the area still goes, and is refused", Held::nothing, {}, 401},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        test::RuntimeServer::Options options;
        // The account's credentials are written in every row except the last. The cookie and token
        // rows hold them too, so those rows also show that an earlier rung wins: the token row
        // expects the key exchange and no password login.
        options.writeAdmin = r.held != Held::nothing;
        Areas a(options);
        if (r.held == Held::cookie) a.w.app->session().setSessionCookieHeader(a.server.login());
        // Issuing a key needs a session of its own, which adds requests to the log. The clear
        // below must therefore come after both of these lines.
        if (r.held == Held::token) a.w.app->supportFiles().setMcpToken(a.server.issueOwnerKey(a.server.login()));
        a.server.control(Json{{"clear_requests", true}});
        LogCapture log;
        a.w.app->setup().createKnowledgeAreas({"Work"});
        // Waits for the area's path instead of a number of requests, because the count before it
        // differs by row: none with a cookie, one with a token or a password.
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                for (const Json& q : a.server.requests())
                    if (q.value("path", "") == "/knowledge-areas") return true;
                return false;
            },
            std::chrono::seconds(20)));
        a.settle();
        std::vector<std::string> expected = r.first;
        // Without a session the runtime refuses the area from its head: its body is never read.
        expected.push_back(r.areaStatus == 401 ? "POST /knowledge-areas " : R"(POST /knowledge-areas {"label":"Work"})");
        std::vector<std::string> got = a.requests();
        // Only the start of the list is compared, up to and including the area request. Taking the
        // smaller size keeps a short list short, so a missing request still fails the comparison
        // and is not padded with empty text.
        got.resize(std::min(got.size(), expected.size()));
        EXPECT_EQ(got, expected);
        for (const Json& q : a.server.requests())
            if (q.value("path", "") == "/knowledge-areas") {
                EXPECT_EQ(q.value("status", 0), r.areaStatus);
                // The default is true, so a record that lacks the field fails the check instead of
                // passing unnoticed.
                EXPECT_EQ(q.value("has_authorization", true), false) << "no key goes with an area";
                // Only the first area request is judged.
                break;
            }
        const bool noCredentials = r.held == Held::nothing;
        // Compares both ways: the line must be logged when no credentials exist and must be absent
        // in the other three rows.
        EXPECT_EQ(log.contains("[compact-auth] no admin credentials stored; cannot log in"), noCredentials);
        if (noCredentials)
            EXPECT_EQ(a.w.app->session().lastAuthFailureReason(),
                      std::optional<std::string>("the app has no stored account credentials"));
    }
}

}  // namespace
}  // namespace jev
