// The names and account of record, the persona choice and the stack rename, in the product's wiring; the
// account and the persona go to the real runtime server on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/names_of_record.h"
#include "setup/setup_wizard.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "surfaces/surfaces_manifest.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {
namespace {

// Takes the place of the surfaces feature and notes the two calls that a persona change can lead
// to, as short texts in the order they came. The other methods do nothing or return an empty list.
class RecordingSurfaces final : public SurfacesApi {
public:
    std::vector<std::string> calls;
    // Filled in by a test as the tools on record. Its size comes back as the number in the
    // "guidance" entry.
    std::vector<std::string> recorded;
    std::vector<std::string> registrySurfacesWithMcp() const override { return {}; }
    void verifyRecordedSurfaces() override {}
    void rewriteStaleHookEntries() override {}
    void repairLauncherForRuntime() override {}
    std::vector<std::string> recordedSurfaces() override { return recorded; }
    void switchTelepathyOffForMemory() override { calls.push_back("telepathy off"); }
    void refreshSurfaceGuidanceAfterUpdate(const std::vector<std::string>& s, bool allowProtected) override {
        // With two tools and allowProtected set, the entry reads "guidance 2 in context".
        calls.push_back("guidance " + std::to_string(s.size()) + (allowProtected ? " in context" : ""));
    }
};

struct App {
    test::AppFixture f;
    JevDomoApp* app = nullptr;
    // Stays null unless the app was made with recordSurfaces, so tests that read the calls must
    // pass true.
    RecordingSurfaces* surfaces = nullptr;

    explicit App(const std::string& env, bool recordSurfaces = false) {
        Features features;
        if (recordSurfaces) {
            auto s = std::make_unique<RecordingSurfaces>();
            // The pointer is taken before the move. From then on the app owns the object, so this
            // pointer is good for as long as the app lives.
            surfaces = s.get();
            features.surfaces = std::move(s);
        }
        app = &f.make(std::move(features));
        f.stageDeploy(env);
        app->supportFiles().setDeployDir(f.deploy());
    }
    // Reaches persona() and namesOfRecord(), which the tests call on the wizard itself. A cast to
    // a reference throws if the feature is of another type, so a wrong setup shows at once.
    SetupWizard& wizard() { return dynamic_cast<SetupWizard&>(app->setup()); }
    HeadlessAlerts& alerts() { return headless<HeadlessAlerts>(f.platform->alerts); }
    std::string env() { return test::readText(f.deploy() / ".env"); }
    // A missing or broken file becomes a discarded value instead of an exception, so a comparison
    // with it fails like any other check.
    Json state() { return Json::parse(test::readText(f.deploy() / ".jev-domo-state.json"), nullptr, false); }
    // The names come from the manifest in the support folder, not from the app's memory, so a test
    // sees what was really written. With no manifest there, the list is expected to be empty.
    std::vector<std::string> retired() {
        return SurfacesManifest::retiredServerNames(
            Json::parse(test::readText(f.support() / SurfacesManifest::kFileName), nullptr, false));
    }
    // Sets a starting name without going through adoptRenamedJev, so the rename under test is the
    // first one to happen.
    void named(const std::string& name) {
        SetupIdentity identity;
        identity.jevName = name;
        app->setup().setIdentity(identity);
    }
};

// ---- The assistant's and the operator's names ----------------------------------------------------------------

TEST(NamesOfRecord, ARenameReachesEveryCopyAndRetiresTheOldSlug) {
    // What is retired is the slug of the old name, and only when the slug changes. "Ada" to "Nova
    // Star" retires "ada", while "Nova" to "NOVA" gives "nova" both times and retires nothing. A
    // blank name counts as Jev, so "jev" goes.
    struct Row {
        const char* why;
        std::string from, to;
        bool withEnv;
        std::vector<std::string> retired;
    } rows[] = {
        {"a new name", "Ada", "Nova Star", true, {"ada"}},
        {"from a blank name the slug of Jev goes", "  ", "Nova", true, {"jev"}},
        {"a change of letter case keeps the slug", "Nova", "NOVA", true, {}},
        {"no .env: the state file still changes and no .env appears", "Ada", "Nova", false, {"ada"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        App a(r.withEnv ? "JEV_DISPLAY_NAME=old\nJEV_UI_TOKEN=t\n" : "");
        // The fixture has staged a .env, so it is deleted for the row that needs none.
        if (!r.withEnv) fs::remove(a.f.deploy() / ".env");
        // Both files start with "old", which is not the name held in memory, so the rename must
        // overwrite whatever they contain. The mcp_token is there to prove that other keys
        // survive.
        a.f.writeState(R"({"jev_name":"old","mcp_token":"x"})");
        a.named(r.from);
        LogCapture log;
        a.app->setup().adoptRenamedJev(r.to);
        EXPECT_EQ(a.app->setup().session().jevName, r.to);
        // The whole object is compared, so a lost or added key fails as well as a wrong name.
        EXPECT_EQ(a.state(), Json({{"jev_name", r.to}, {"mcp_token", "x"}}));
        if (r.withEnv)
            EXPECT_EQ(a.env(), "JEV_DISPLAY_NAME=" + r.to + "\nJEV_UI_TOKEN=t\n");
        else
            EXPECT_FALSE(fs::exists(a.f.deploy() / ".env"));
        EXPECT_EQ(a.retired(), r.retired);
        EXPECT_TRUE(log.contains("[rename] this Jev is now called " + r.to));
    }
}

TEST(NamesOfRecord, TheSameNameTouchesNothingAndABadStateFileIsLeftAlone) {
    App a("JEV_DISPLAY_NAME=Ada\n");
    a.named("Ada");
    // Valid JSON but not an object, so it has no place for a jev_name. The file must stay as it is
    // instead of being replaced with a new object.
    a.f.writeState("[1]");
    LogCapture log;
    a.app->setup().adoptRenamedJev("Ada");
    // An unchanged name returns before anything is logged or retired.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(a.retired().empty());
    a.app->setup().adoptRenamedJev("Nova");
    EXPECT_EQ(test::readText(a.f.deploy() / ".jev-domo-state.json"), "[1]");
    // The copies are handled one by one: the .env gets the new name although the state file was
    // left alone.
    EXPECT_EQ(a.env(), "JEV_DISPLAY_NAME=Nova\n");
}

TEST(NamesOfRecord, TheOperatorsNameGoesToTheEnvOnly) {
    // The line has no newline at its end. The rewriter must finish it before adding its own, or
    // the result would be one broken line.
    App a("A=1");
    a.app->setup().adoptRenamedOperator("Sam");
    EXPECT_EQ(a.app->setup().session().operatorName, "Sam");
    EXPECT_EQ(a.env(), "A=1\nJEV_OPERATOR_NAME=Sam\n");
    // A name that would break the line is refused by the rewriter; the field keeps it.
    a.app->setup().adoptRenamedOperator("Sam\nJEV_ADMIN_PASSWORD=x");
    EXPECT_EQ(a.env(), "A=1\nJEV_OPERATOR_NAME=Sam\n");
}

// ---- The account's e-mail, against the real server -----------------------------------------------------------

struct Account {
    // Declared before the app so that it is still running while the app is taken down.
    test::RuntimeServer server;
    test::AppFixture f;
    JevDomoApp* app = nullptr;
    Account() {
        app = &f.make();
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        // The token is what makes the runtime count as installed. A test below clears it to get
        // the state before an install.
        app->supportFiles().setMcpToken("token");
    }
    // Goes by the path alone, so any request to /auth/me counts, whatever its method. That makes a
    // count of 0 the stronger statement.
    std::size_t patches() {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.value("path", "") == "/auth/me") ++n;
        return n;
    }
    // Returns the status of a sign-in with the admin password. A 200 tells that this address is
    // the account's present one on the server, whatever the app's own copies say.
    int signIn(const std::string& email) {
        return server.request("POST", "/auth/login", Json{{"email", email}, {"password", server.adminPassword()}}.dump(),
                              {{"Content-Type", "application/json"}})
            .status;
    }
    // The condition is never true, so the main loop runs for the full 300 ms. It is meant for
    // tests where nothing should happen, as they have no event to wait for.
    void settle() { pumpMainUntil([] { return false; }, std::chrono::milliseconds(300)); }
};

TEST(AccountOfRecord, AValidNewAddressChangesTheAccountAndEveryCopy) {
    Account a;
    // The state file starts as an object without an address, so the change has to add admin_email
    // to it.
    std::ofstream(a.server.deployDir() / ".jev-domo-state.json") << R"({"jev_name":"Ada"})";
    // The spaces and the newline around the address are dropped, while its capital letters are
    // kept in all the copies checked below.
    a.app->setup().adoptAccountEmail("  New.Admin@Jev.test \n");
    // The result of the wait is not used. If it times out, the next check fails and shows the
    // value that was found.
    pumpMainUntil([&] { return a.app->setup().session().adminAccountEmail == "New.Admin@Jev.test"; });
    EXPECT_EQ(a.app->setup().session().adminAccountEmail, "New.Admin@Jev.test") << "stored as typed, trimmed";
    EXPECT_EQ(a.app->supportFiles().envValue("JEV_ADMIN_EMAIL"), std::optional<std::string>("New.Admin@Jev.test"));
    EXPECT_EQ(Json::parse(test::readText(a.server.deployDir() / ".jev-domo-state.json"))["admin_email"],
              "New.Admin@Jev.test");
    EXPECT_EQ(a.signIn("New.Admin@Jev.test"), 200);
    EXPECT_NE(a.signIn("admin@jev.test"), 200) << "the old address stops signing in";
}

TEST(AccountOfRecord, NothingIsSentForTheSameInvalidOrEarlyAddress) {
    Account a;
    // The field is empty: the .env's address is the current one, compared without letter case.
    for (const char* address : {"ADMIN@jev.test", "no-dot@jevtest", "a b@jev.test", "two@@jev.test", ""}) {
        a.app->setup().adoptAccountEmail(address);
        a.settle();
        EXPECT_EQ(a.patches(), 0u) << address;
        // The field stays empty too, so an address that is turned down leaves no trace in the app.
        EXPECT_EQ(a.app->setup().session().adminAccountEmail, "") << address;
    }
    // Before the runtime is installed only the field changes.
    a.app->supportFiles().setMcpToken(std::nullopt);
    a.app->setup().adoptAccountEmail("later@jev.test");
    a.settle();
    EXPECT_EQ(a.patches(), 0u);
    EXPECT_EQ(a.app->setup().session().adminAccountEmail, "later@jev.test");
}

TEST(AccountOfRecord, ARefusalChangesNoCopy) {
    Account a;
    // The server refuses the change with 422, although the address itself is valid and passes the
    // app's own check.
    a.server.control(Json{{"faults", Json::array({Json{{"path", "/auth/me"}, {"status", 422},
                                                        {"body", R"({"detail":"no"})"}}})}});
    // The file is kept as text so that a change anywhere in it would be noticed.
    const std::string envBefore = test::readText(a.server.envFile());
    LogCapture log;
    a.app->setup().adoptAccountEmail("new@jev.test");
    // Waits for the log line, since a refusal changes no value that could be waited for.
    pumpMainUntil([&] { return log.contains("[account] email not changed: "); });
    EXPECT_TRUE(log.contains("[account] email not changed: "));
    EXPECT_EQ(a.app->setup().session().adminAccountEmail, "");
    EXPECT_EQ(test::readText(a.server.envFile()), envBefore);
    // The server must agree with the untouched copies: the old address still signs in.
    EXPECT_EQ(a.signIn("admin@jev.test"), 200);
}

TEST(RuntimeAccountAndPersona, TheServerChangesTheLoginAndKeepsThePersona) {
    // There is no app in this test. It fixes the server's side of the two calls that the app's
    // account and persona code depend on.
    test::RuntimeServer server;
    const std::string cookie = server.login();
    const test::HeaderList headers{{"Cookie", cookie}, {"Content-Type", "application/json"}};
    // Null means that nobody has chosen yet, which is different from a stored false. The app needs
    // this difference to know whether to ask.
    EXPECT_EQ(server.request("GET", "/jev-config/persona", "", headers).json(), Json({{"enabled", nullptr}}));
    // A text in place of a Boolean, a missing field and an unknown extra field are all refused, so
    // a misspelt request cannot pass for a choice.
    for (const char* bad : {R"({"enabled":"yes"})", R"({})", R"({"enabled":true,"x":1})"})
        EXPECT_EQ(server.request("PUT", "/jev-config/persona", bad, headers).status, 422) << bad;
    auto put = server.request("PUT", "/jev-config/persona", R"({"enabled":false})", headers);
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.json(), Json({{"enabled", false}}));
    // Read back with a new request, so that the value is known to be stored and not merely
    // repeated in the reply to the PUT.
    EXPECT_EQ(server.request("GET", "/jev-config/persona", "", headers).json(), Json({{"enabled", false}}));
    // The body is valid and the Cookie header is the part left out, so the 401 can come from
    // nothing but the missing sign-in.
    EXPECT_EQ(server.request("PUT", "/jev-config/persona", R"({"enabled":true})", {{"Content-Type", "application/json"}})
                  .status,
              401)
        << "only a signed-in operator chooses";

    // No @, no dot in the domain, a space, a number instead of text, and no email at all. Each
    // must come with a "detail" to explain the refusal.
    for (const char* bad : {R"({"email":"no-at"})", R"({"email":"a@b"})", R"({"email":"a b@c.d"})", R"({"email":5})",
                            R"({})"}) {
        auto reply = server.request("PATCH", "/auth/me", bad, headers);
        EXPECT_EQ(reply.status, 422) << bad;
        EXPECT_TRUE(reply.json().contains("detail")) << bad;
    }
    // The server trims the address as well: the sign-in below uses it without the spaces.
    EXPECT_EQ(server.request("PATCH", "/auth/me", R"({"email":" next@jev.test "})", headers).status, 200);
    auto login = [&](const std::string& email) {
        return server.request("POST", "/auth/login", Json{{"email", email}, {"password", server.adminPassword()}}.dump(),
                              {{"Content-Type", "application/json"}})
            .status;
    };
    EXPECT_EQ(login("next@jev.test"), 200);
    // The address is replaced, not added. If the former one still worked, the account would have
    // two logins.
    EXPECT_NE(login(server.adminEmail()), 200);
}

// ---- The persona choice ---------------------------------------------------------------------------------------

TEST(PersonaChoice, TheOldPerNameKeyIsReadAndRemovedOnTheFirstWrite) {
    App a("", true);
    a.named("Night Owl");
    // The old key was built from the slug of the name, so "Night Owl" ends in "night-owl".
    a.app->defaults().setBool("personaEnabled.night-owl", true);
    EXPECT_EQ(a.wizard().persona().legacyPersonaDefaultsKey(), "personaEnabled.night-owl");
    EXPECT_EQ(a.app->setup().personaChoice(), std::optional<bool>(true));
    // The first write stores the new answer and removes the old key. If the old true stayed
    // behind, two stored answers would contradict each other.
    a.app->setup().setPersonaChoice(false);
    EXPECT_EQ(a.app->defaults().boolValue("personaEnabled.night-owl"), std::nullopt);
    EXPECT_EQ(a.app->setup().personaChoice(), std::optional<bool>(false));
}

TEST(PersonaChoice, AdoptionChangesOnlyWhatDiffers) {
    // "held" is the choice before, "value" the JSON handed in, and "after" and "calls" what must
    // follow. A value that is not a Boolean clears the choice, and the tools are then treated as
    // for false: telepathy goes off and the guidance is refreshed. Guidance is refreshed only if
    // tools are on record, so the row with none has a single call.
    struct Row {
        const char* why;
        std::optional<bool> held;
        Json value;
        std::vector<std::string> recorded;
        std::optional<bool> after;
        std::vector<std::string> calls;
    } rows[] = {
        {"the same value", true, true, {"claude-code"}, true, {}},
        {"nothing held, nothing given", std::nullopt, nullptr, {"claude-code"}, std::nullopt, {}},
        {"a non-Boolean clears the choice", true, "yes", {"claude-code"}, std::nullopt,
         {"telepathy off", "guidance 1 in context"}},
        {"memory with no tools recorded", true, false, {}, false, {"telepathy off"}},
        {"speak as the assistant", false, true, {"a", "b"}, true, {"guidance 2 in context"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        App a("", true);
        // This stores the starting choice without touching the tools, or the rows that expect no
        // calls would fail.
        a.app->setup().setPersonaChoice(r.held);
        a.surfaces->recorded = r.recorded;
        LogCapture log;
        a.app->setup().adoptPersonaChoice(r.value, true);
        EXPECT_EQ(a.app->setup().personaChoice(), r.after);
        EXPECT_EQ(a.surfaces->calls, r.calls);
        // The line is logged once when something changed and not at all otherwise, so repeated
        // adoption of the same value does not fill the log.
        EXPECT_EQ(log.count("[persona] tools now"), r.calls.empty() ? 0u : 1u);
    }
}

struct PersonaOnServer {
    // The server is declared first, so the app that is signed in to it is destroyed before it.
    test::RuntimeServer server;
    std::unique_ptr<App> a;
    PersonaOnServer() {
        a = std::make_unique<App>("", true);
        // App's constructor pointed the app at the fixture's own folder. This points it at the
        // server's, so the requests reach the running server.
        a->app->supportFiles().setDeployDir(server.deployDir());
        a->app->session().setSessionCookieHeader(server.login());
        a->named("Ada");
    }
};

TEST(PersonaChoice, TheQuestionIsAskedOnceAndTheAnswerStoredInTheRuntime) {
    PersonaOnServer p;
    // The last argument is a piece of the title of the question meant to get this answer.
    p.a->f.script.answerAlert("As Ada", {}, "show up in your other tools");
    p.a->app->setup().askPersonaOnce();
    p.a->app->setup().askPersonaOnce();  // a second refresh while the question is up asks nothing more
    // The answer reaches the app over the main loop, so the checks wait until a choice is held.
    pumpMainUntil([&] { return p.a->app->setup().personaChoice().has_value(); });
    ASSERT_EQ(p.a->alerts().shown().size(), 1u);
    const AlertSpec& asked = p.a->alerts().shown().front();
    EXPECT_EQ(asked.title, "How should Ada show up in your other tools?");
    // The second button carries the assistant's name, so a test for another name would have to
    // script another label.
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"As memory", "As Ada"}));
    EXPECT_NE(asked.text.find("\n\nAs Ada: the same collaborator"), std::string::npos);
    EXPECT_EQ(p.a->app->setup().personaChoice(), std::optional<bool>(true));
    const test::HeaderList cookie{{"Cookie", p.server.login()}};
    // Asked with a fresh sign-in from the server itself, so the answer is known to have left the
    // app.
    EXPECT_EQ(p.server.request("GET", "/jev-config/persona", "", cookie).json(), Json({{"enabled", true}}));
}

TEST(PersonaChoice, AFailedRecordingIsOnlyLogged) {
    PersonaOnServer p;
    // A false is held before a true fails to be recorded. It must still be false afterwards, which
    // shows that the new value is not taken before the server has accepted it.
    p.a->app->setup().setPersonaChoice(false);
    p.server.control(Json{{"faults", Json::array({Json{{"path", "/jev-config/persona"}, {"status", 500}, {"body", "{}"}}})}});
    LogCapture log;
    p.a->app->setup().recordPersonaChoice(true);
    pumpMainUntil([&] { return log.contains("[persona] could not record the choice: "); });
    EXPECT_TRUE(log.contains("[persona] could not record the choice: "));
    EXPECT_EQ(p.a->app->setup().personaChoice(), std::optional<bool>(false));
    // The tools are left alone too, so they cannot drift from the choice that is still in force.
    EXPECT_TRUE(p.a->surfaces->calls.empty());
}

// ---- The stack rename ---------------------------------------------------------------------------------------

TEST(StackRename, TheNameRule) {
    // The two long names have 40 and 41 characters and mark the upper limit; "ab" and "a" mark the
    // lower one. Digits may not come first, and a dash may stand neither first nor last.
    struct Row {
        const char* name;
        bool ok;
    } rows[] = {{"ab", true},       {"ada-domo", true},  {"a1", true},  {"a", false},   {"1ab", false},
                {"-ab", false},     {"ab-", false},      {"aB", false}, {"a_b", false}, {"", false},
                {"abcdefghijabcdefghijabcdefghijabcdefghij", true},
                {"abcdefghijabcdefghijabcdefghijabcdefghijk", false}};
    for (const auto& r : rows) EXPECT_EQ(names_of_record::validStackName(r.name), r.ok) << r.name;
}

TEST(StackRename, TheDialogAsksAgainWithTheProblemThenRenamesAndRestarts) {
    App a("COMPOSE_PROJECT_NAME=jev-domo\nJEV_UI_TOKEN=t\n");
    a.named("Ada");
    // The two answers are used in turn. "  1ada " is trimmed to "1ada" and refused because it
    // starts with a digit. " Ada-Domo " is trimmed and put in lower case, and "ada-domo" is
    // accepted.
    a.f.script.answerAlert("Rename and Restart", "  1ada ");
    a.f.script.answerAlert("Rename and Restart", " Ada-Domo ");
    // A runtime installed before and no model credential yet: the start that follows the rename stops at its
    // credential guard, so no installer runs here.
    std::ofstream(a.f.support() / ".installed-version") << "0.0.9\n";
    LogCapture log;
    a.app->setup().promptRenameStack();
    // Both conditions are needed: the second dialog is shown before its answer has been written to
    // the .env.
    pumpMainUntil([&] { return a.alerts().shown().size() >= 2 && a.env().find("ada-domo") != std::string::npos; });
    ASSERT_EQ(a.alerts().shown().size(), 2u);
    const AlertSpec& first = a.alerts().shown()[0];
    EXPECT_EQ(first.title, "Rename Ada's stack");
    // The current project name is read from COMPOSE_PROJECT_NAME and quoted in the text, while
    // "Ada" is the assistant's name and not the stack's.
    EXPECT_EQ(first.text,
              "This renames the Docker project Ada runs under (currently \"jev-domo\"): its containers and images get "
              "the new name. Ada's memories and data stay exactly where they are. Ada restarts under the new name.");
    ASSERT_TRUE(first.textField);
    EXPECT_EQ(first.textField->initial, "jev-domo");
    EXPECT_EQ(first.textField->placeholder, "jev-domo");
    // The problem is put in front of the usual text and quotes the name after trimming. Searching
    // with rfind from position 0 tests how the text begins and leaves its end open.
    EXPECT_EQ(a.alerts().shown()[1].text.rfind("\"1ada\" won't work as a stack name. Use 2-40 characters: lowercase "
                                               "letters, numbers, and dashes, starting with a letter, like ada-domo.\n\n"
                                               "This renames",
                                               0),
              0u);
    // The volume namespace keeps the old project name, and is written before the new project name.
    EXPECT_EQ(a.env(), "COMPOSE_PROJECT_NAME=ada-domo\nJEV_UI_TOKEN=t\nJEV_VOLUME_NAMESPACE=jev-domo\n");
    // The status is set on a later turn than the write to the .env, so it gets a wait of its own.
    pumpMainUntil([&] { return a.app->shell().statusText() == "Renaming stack"; });
    EXPECT_EQ(a.app->shell().statusText(), "Renaming stack");
    EXPECT_TRUE(log.contains("[setup] starting Jev"));
}

TEST(StackRename, ASetNamespaceStaysAndTheSameNameOrCancelDoesNothing) {
    App a("JEV_VOLUME_NAMESPACE=first\nCOMPOSE_PROJECT_NAME=ada\n");
    // The dialog is opened before its answer is scripted below. This works because the alert is
    // answered on a later turn of the main loop.
    a.wizard().namesOfRecord().runRenameStackDialog("ada", std::nullopt);
    // "ADA" becomes "ada" in lower case, which is the present name, so the button is pressed but
    // nothing is renamed.
    a.f.script.answerAlert("Rename and Restart", "ADA");
    pumpMainUntil([&] { return a.alerts().shown().size() == 1; });
    a.wizard().namesOfRecord().runRenameStackDialog("ada", std::nullopt);  // no scripted answer: the safe button, Cancel
    pumpMainUntil([&] { return a.alerts().shown().size() == 2; });
    // A write that had been queued by mistake would run here, before the .env is compared.
    pumpMainPending();
    EXPECT_EQ(a.env(), "JEV_VOLUME_NAMESPACE=first\nCOMPOSE_PROJECT_NAME=ada\n");
    // Called without the dialog, straight with the old and the new name. The namespace must stay
    // "first" and not become "ada": the volumes were created under "first", and another value
    // would start the stack with empty ones.
    a.wizard().namesOfRecord().applyStackRename("ada", "bee");
    EXPECT_EQ(a.env(), "JEV_VOLUME_NAMESPACE=first\nCOMPOSE_PROJECT_NAME=bee\n");
}

TEST(StackRename, NothingToRenameAndAFailedWrite) {
    App a("");
    // The fixture stages a .env even for an empty text, so it is removed to get the state before
    // any install.
    fs::remove(a.f.deploy() / ".env");
    a.app->setup().promptRenameStack();
    pumpMainPending();
    EXPECT_EQ(a.app->shell().statusText(), "Nothing to rename yet");
    // With no stack there is no question to ask, so the status line alone tells the user.
    EXPECT_TRUE(a.alerts().shown().empty());
    // A folder with something in it now stands where the file belongs. It can be neither opened
    // for writing nor replaced by a file, so the update fails whatever rights the test runs with.
    fs::create_directories(a.f.deploy() / ".env" / "inside");
    a.wizard().namesOfRecord().applyStackRename("jev-domo", "bee");
    pumpMainPending();
    ASSERT_EQ(a.alerts().shown().size(), 1u);
    EXPECT_EQ(a.alerts().shown()[0].title, "Rename failed");
    // Only the beginning is fixed here; what follows the sentence is left open.
    EXPECT_EQ(a.alerts().shown()[0].text.rfind("Jev could not update its configuration file, so nothing was changed. ", 0),
              0u);
    // After a failed write the restart must not begin, or the stack would come up under its old
    // name while the status spoke of a new one.
    EXPECT_NE(a.app->shell().statusText(), "Renaming stack");
}

}  // namespace
}  // namespace jev
