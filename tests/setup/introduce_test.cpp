// The introduction: its checks in order, what it keeps and refills, the persona and terms it records, and the
// names and account it hands to their owners once the runtime holds the account (against the real server).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/introduce.h"
#include "setup/setup_wizard.h"
#include "support/app_fixture.h"
#include "support/owned_state_seam.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "wiring/app_setup_host.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// Repeats whole sequences, so the piece can be several bytes long; an n of zero gives an empty
// string.
std::string times(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Passes every rule, with a password of exactly 8 characters, the least allowed. Tests change one
// field of it to reach one particular message.
Json validBody() {
    return Json{{"operatorName", "Sam"},
                {"jevName", "Ada"},
                {"adminEmail", "sam@jev.test"},
                {"adminPassword", "password"},
                {"termsAccepted", true}};
}

// Lengths are counted in characters as a reader sees them, not in bytes or code points. An "e"
// with a combining accent is two code points and three bytes, yet 80 of them are allowed and 81
// are not. Ten family emoji, each joined from several code points, fit the limit of 10. Values are
// trimmed before they are measured, so seven digits between spaces are still too short.
TEST(Introduce, TheFirstBrokenRuleGivesTheMessage) {
    const std::string nameMsg = "Add your name so Jev knows who it's talking to.";
    const std::string longMsg = "That name's a little long. Keep it under 80 characters.";
    const std::string jevMsg = "Keep the Jev name to 10 characters or fewer.";
    const std::string mailMsg = "Add the email address you want to use when signing into Jev.";
    const std::string pwMsg = "Choose a Jev password with at least 8 characters.";
    const std::string termsMsg = "Please agree to the Jev terms to continue.";
    // Each row replaces one field of the valid body. A null value means that the key is removed,
    // which plays a form that never sent it.
    struct Row {
        const char* why;
        const char* key;
        Json value;
        std::optional<std::string> problem;
    } rows[] = {
        {"all valid", "operatorName", "Sam", std::nullopt},
        {"an empty name", "operatorName", " \n ", nameMsg},
        {"a name that is not a string", "operatorName", 5, nameMsg},
        {"80 characters with combining marks", "operatorName", times("e\xCC\x81", 80), std::nullopt},
        {"81 characters with combining marks", "operatorName", times("e\xCC\x81", 81), longMsg},
        {"80 emoji with skin tones", "operatorName", times("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD", 80), std::nullopt},
        {"81 emoji", "operatorName", times("\xF0\x9F\x91\x8B", 81), longMsg},
        {"an empty assistant name becomes Jev", "jevName", "", std::nullopt},
        {"10 characters", "jevName", "abcdefghij", std::nullopt},
        {"11 characters", "jevName", "abcdefghijk", jevMsg},
        {"10 family emoji", "jevName", times("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 10),
         std::nullopt},
        {"a plain address", "adminEmail", " a@b.co ", std::nullopt},
        {"no dot after the at-sign", "adminEmail", "a@bco", mailMsg},
        {"a dot only before the at-sign", "adminEmail", "a.b@co", mailMsg},
        {"a space inside", "adminEmail", "a b@c.co", mailMsg},
        {"two at-signs", "adminEmail", "a@b@c.co", mailMsg},
        {"nothing before the at-sign", "adminEmail", "@b.co", mailMsg},
        {"7 characters after trimming", "adminPassword", "  1234567  ", pwMsg},
        {"8 characters after trimming", "adminPassword", " 12345678 ", std::nullopt},
        {"the terms as the string true", "termsAccepted", "true", termsMsg},
        {"the terms unticked", "termsAccepted", false, termsMsg},
        {"the terms missing", "termsAccepted", nullptr, termsMsg},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Json body = validBody();
        if (r.value.is_null())
            body.erase(r.key);
        else
            body[r.key] = r.value;
        // Acceptance needs a real boolean true. The type is tested before the value is read, since
        // asking the library for a bool from a string would throw; the string "true" therefore
        // counts as not accepted.
        const auto terms = body.find("termsAccepted");
        const bool accepted = terms != body.end() && terms->is_boolean() && terms->get<bool>();
        // The last argument is the assistant's name as it appears in the message, which is why the
        // row messages say "Jev" and the check after the loop says "Ada".
        EXPECT_EQ(introduce::firstProblem(introduce::entriesOf(body), accepted, "Jev"), r.problem);
    }
    // The rules are checked in order: with everything wrong, the name speaks first.
    EXPECT_EQ(introduce::firstProblem(introduce::entriesOf(Json::object()), false, "Ada"),
              std::optional<std::string>("Add your name so Ada knows who it's talking to."));
    // The blank name is replaced while the entries are read, before any rule runs, so an empty
    // assistant name can never break one.
    EXPECT_EQ(introduce::entriesOf(Json{{"jevName", "  "}}).jevName, "Jev");
}

// The wizard of the product, with the payloads it draws kept for the test.
class DrawnWizard final : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    // Holds the payloads as they go to the page, with the markup in them. The list below holds the
    // typed views, where values are still plain.
    std::vector<Json> drawn;
    std::vector<Pages::SetupPageView> shown;
    void renderOnboarding(const Json& payload) override { drawn.push_back(payload); }
    void setupPageShown(const Pages::SetupPageView& view) override { shown.push_back(view); }
    // The start is recorded, not run: no installer runs in these tests.
    void startJev() override { logLine("[setup] starting Jev"); }
};

// The wizard pointer is borrowed from the application in the fixture, which is declared first and
// so destroyed last.
struct Intro {
    test::AppFixture f;
    JevDomoApp* app = nullptr;
    DrawnWizard* wizard = nullptr;
    Intro() {
        app = &f.make([this](JevDomoApp& a, Features& features) {
            auto w = std::make_unique<DrawnWizard>(wiredSetupParts(a));
            wizard = w.get();
            features.setup = std::move(w);
        });
        // The deploy folder has to exist before the application is pointed at it, because the
        // terms are recorded in a state file inside.
        f.stageDeploy("JEV_UI_TOKEN=t\n");
        app->supportFiles().setDeployDir(f.deploy());
    }
    // The last page's view, which must be a V.
    template <class V>
    V view() {
        // EXPECT is used because the fatal ASSERT macros need a function that returns void. After
        // a failure an empty V keeps the test running; a last page of another type makes std::get
        // throw, which also fails the test.
        EXPECT_FALSE(wizard->shown.empty());
        return wizard->shown.empty() ? V{} : std::get<V>(wizard->shown.back());
    }
    // Reads the file anew on each call, so it shows what was written and not what the application
    // remembers.
    Json state() { return Json::parse(test::readText(f.deploy() / ".jev-domo-state.json"), nullptr, false); }
};

// The name is valid, though full of markup characters, and the password has 5 characters, so the
// check stops at the password. What was typed stays in the session and in the view exactly as
// entered.
TEST(Introduce, AFailedCheckKeepsTheValuesAndRefillsThemEscaped) {
    Intro i;
    Json body = validBody();
    body["operatorName"] = "<b>Sam & \"Co\"</b>";
    body["adminPassword"] = "short";
    // Must exist before the submission, or the lines written during it would be missed and the
    // password check would prove nothing.
    LogCapture log;
    i.app->setup().introduceSubmitted(body);
    EXPECT_EQ(i.app->setup().currentSetupPage(), "introduce");
    EXPECT_EQ(i.app->setup().session().operatorName, "<b>Sam & \"Co\"</b>");
    EXPECT_EQ(i.app->setup().session().adminAccountPassword, "short");
    const auto view = i.view<Pages::IntroduceView>();
    EXPECT_EQ(view.operatorName, "<b>Sam & \"Co\"</b>") << "the entry comes back to its field";
    EXPECT_EQ(view.message, "Choose a Jev password with at least 8 characters.");
    EXPECT_FALSE(log.contains("short")) << "the password never reaches the log";
    // An empty optional means the key was never written. A stored false would be a recorded
    // choice, which the next test expects after a valid introduction.
    EXPECT_EQ(i.app->defaults().boolValue("personaEnabled"), std::nullopt) << "nothing recorded on a failure";
    EXPECT_FALSE(i.app->terms().termsCurrentAccepted());
}

// Persona and install-ready are both stored as false, not left unset. The first run must write the
// acceptance, and the second must leave alone both the acceptance and the persona chosen in
// between.
TEST(Introduce, AValidIntroductionRecordsPersonaAndTermsOnceThenInstalls) {
    Intro i;
    LogCapture log;
    i.app->setup().introduceSubmitted(validBody());
    EXPECT_EQ(i.app->defaults().boolValue("personaEnabled"), std::optional<bool>(false));
    EXPECT_EQ(i.app->defaults().boolValue("jevUseWithInstallReady"), std::optional<bool>(false));
    EXPECT_TRUE(log.contains("[setup] starting Jev"));
    EXPECT_TRUE(i.app->terms().termsCurrentAccepted());
    // A snapshot taken before the file is emptied further down.
    const Json first = i.state();
    EXPECT_EQ(first["terms_accepted_version"], i.app->terms().version());
    ASSERT_TRUE(first["terms_accepted_at"].is_string());
    EXPECT_EQ(i.app->setup().session().jevName, "Ada");

    // A second introduction of the same version writes no terms keys, and a chosen persona stays.
    i.app->setup().setPersonaChoice(true);
    // Emptying the file makes any later write visible: had the second submission recorded the
    // terms again, the state would no longer equal an empty object.
    std::ofstream(i.f.deploy() / ".jev-domo-state.json") << "{}";
    i.app->setup().introduceSubmitted(validBody());
    EXPECT_EQ(i.state(), Json::object());
    EXPECT_EQ(i.app->defaults().boolValue("personaEnabled"), std::optional<bool>(true));
}

// Only the exact value "1" ticks the box; "yes" leaves it clear. Both the introduction and the
// welcome page must follow the variable.
TEST(Introduce, TheRigVariableTicksTheTermsBox) {
    for (const char* rig : {"1", "yes"}) {
        // Set before the application is built and kept for the whole pass, so it applies whether
        // the variable is read at the start or when a page loads.
        test::ScopedEnv env("JEV_DOMO_RIG_ACCEPT_TERMS", std::string(rig));
        Intro i;
        i.app->setup().loadIntroducePage("");
        // This accessor gives the attribute's text, "checked" or nothing, while the views carry a
        // bool.
        EXPECT_EQ(i.app->setup().introduceTermsChecked(), std::string(rig) == "1" ? "checked" : "") << rig;
        EXPECT_EQ(i.view<Pages::IntroduceView>().termsChecked, std::string(rig) == "1") << rig;
        i.app->setup().loadWelcomePage("");
        EXPECT_EQ(i.view<Pages::WelcomeView>().termsChecked, std::string(rig) == "1") << rig;
    }
}

// With a token and an account present, a submission changes an existing installation: the new
// names and address go to the server, and the next page is "use-with" instead of an install.
TEST(Introduce, OnceInstalledTheNamesAndAddressReachTheRuntime) {
    test::RuntimeServer server;
    Intro i;
    // Replaces the staged folder from the Intro constructor, so that the application and the
    // server share one environment file.
    i.app->supportFiles().setDeployDir(server.deployDir());
    // One login serves twice: as the application's session, and as the cookie for the test's own
    // requests below.
    const std::string session = server.login();
    i.app->session().setSessionCookieHeader(session);
    i.app->supportFiles().setMcpToken("token");
    // The old names differ from the submitted ones, so Nova and Samantha can only come from this
    // introduction.
    SetupIdentity before;
    before.jevName = "Jev";
    before.operatorName = "Sam";
    i.app->setup().setIdentity(before);
    // The address is the server's own account, and no password is kept on the application's side.
    i.app->setup().setAccount(server.adminEmail(), "");

    // The password field shows as set and read-only; its rule is passed over.
    i.app->setup().loadIntroducePage("");
    EXPECT_TRUE(i.view<Pages::IntroduceView>().passwordHeld);
    Json body = validBody();
    body["jevName"] = "Nova";
    body["operatorName"] = "Samantha";
    body["adminEmail"] = "samantha@jev.test";
    // An empty password would break the rule of 8 characters in a first introduction. Here it must
    // pass, because the account's password is already held.
    body["adminPassword"] = "";
    i.app->setup().introduceSubmitted(body);
    // The address changes in the session only after an answer from the server. If the wait runs
    // out, the expectations below report what is missing.
    pumpMainUntil([&] { return i.app->setup().session().adminAccountEmail == "samantha@jev.test"; });
    EXPECT_EQ(i.app->setup().currentSetupPage(), "use-with");
    EXPECT_EQ(i.app->setup().session().jevName, "Nova");
    EXPECT_EQ(i.app->setup().session().operatorName, "Samantha");
    EXPECT_EQ(i.app->setup().session().adminAccountEmail, "samantha@jev.test");
    const test::HeaderList cookie{{"Cookie", session}};
    // Each turn sends a new request, because the name reaches the server separately from the
    // address and may arrive later.
    pumpMainUntil([&] { return server.request("GET", "/jev-config", "", cookie).json().value("display_name", "") == "Nova"; });
    EXPECT_EQ(server.request("GET", "/jev-config", "", cookie).json()["display_name"], "Nova")
        << "the next name of record keeps the new name";
    const std::string env = test::readText(server.envFile());
    // The line break belongs to the search: without it, a longer value that merely begins with
    // "Nova" would match as well.
    EXPECT_NE(env.find("JEV_DISPLAY_NAME=Nova\n"), std::string::npos) << env;
    EXPECT_NE(env.find("JEV_OPERATOR_NAME=Samantha\n"), std::string::npos) << env;
}

// The same page is loaded twice, before and after a restore is waiting, and its button changes
// from "Begin" to "Next".
TEST(IntroPages, TheWhatItIsPageSaysNextWhileARestoreWaits) {
    Intro i;
    i.app->setup().loadWelcomePage("Try again");
    EXPECT_EQ(i.app->setup().currentSetupPage(), "welcome");
    const auto first = i.view<Pages::WelcomeView>();
    EXPECT_EQ(first.message, "Try again");
    EXPECT_FALSE(first.restorePending);
    EXPECT_NE(i.wizard->drawn.back().dump().find("Begin"), std::string::npos);
    // Only the path is set, and no archive is written; a pending path is enough for the page to
    // change.
    test::presetRestore(i.app->restore(), [&](RestoreState& s) { s.pendingRestoreArchive = i.f.root / "backup.zip"; });
    i.app->setup().loadWelcomePage("");
    EXPECT_TRUE(i.view<Pages::WelcomeView>().restorePending);
    // The angle brackets tie the match to the button's whole label, so the word "Next" inside a
    // longer text would not count. A payload without a "primary" entry gives an empty string, and
    // the check fails.
    EXPECT_NE(i.wizard->drawn.back().value("primary", "").find(">Next<"), std::string::npos);
    i.app->setup().loadJevWelcomePage();
    EXPECT_EQ(i.app->setup().currentSetupPage(), "intro");
    // No persona has been chosen in this application, and the page must say so instead of showing
    // a default as a choice.
    EXPECT_FALSE(i.view<Pages::JevWelcomeView>().personaChosen);
    i.app->setup().loadUnfinishedSetupPage();
    // Compares the whole view; the name is "Jev" because no introduction has set another.
    EXPECT_EQ(i.view<Pages::UnfinishedSetupView>(), Pages::UnfinishedSetupView{"Jev"});
}

}  // namespace
}  // namespace jev
