// The use-with page: its rows, words and escaping, the copy text, the hosted model's state word, the choice it
// sends (and its draft across a relaunch), where a Continue leads, the install finishing during the choice, and
// the soul page a Continue with nothing installed lands on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/setup_facts.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "setup/setup_wizard.h"
#include "setup/use_with.h"
#include "shell/link_routes.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// Tests the use-with page in two layers. The first feeds plain facts to the functions that build
// rows, words, the copy text and the next step. The second runs the real app with a wizard whose
// detected tools are set by the test, so nothing depends on the computer it runs on. There a
// submitted or drafted choice goes into the set-up session and the state file, and the install's
// readiness, key and busy flag decide which page follows. What was drawn is read back from the
// card, the script and the web view. Detected tools and the key must be set before a page is
// loaded, since the page is built from them at that moment.
SourceOption option(const std::string& id, std::int64_t count = 0, bool available = true) {
    SourceOption o;
    o.id = id;
    o.count = count;
    o.available = available;
    return o;
}

// Returns a pointer into the given array, or nullptr when no row has the key. The array must
// outlive the pointer, so callers keep the built rows in a named variable.
const Json* rowOf(const Json& rows, const std::string& key) {
    for (const Json& row : rows)
        if (row["key"] == key) return &row;
    return nullptr;
}

// Keeps the order of the rows, which is what the order test compares.
std::vector<std::string> keysOf(const Json& rows) {
    std::vector<std::string> keys;
    for (const Json& row : rows) keys.push_back(row["key"]);
    return keys;
}

TEST(UseWith, RowsOverTheirEdgeCases) {
    // A middle dot in UTF-8 with a space on each side; it parts the count or "Found" words from
    // the names of the Claude tools.
    const std::string dot = " \xC2\xB7 ";
    struct Row {
        const char* why;
        // Facts not named in a row keep their defaults, so each row shows only what matters to its
        // case.
        use_with::RowFacts facts;
        const char* key;
        // Either an available tool or past chats are enough: the last row is found through its 5
        // chats although the tool itself is not available.
        bool found;
        std::string meta;
        // The id of a history that can be imported. It stays empty when the source has no chats or
        // cannot be read, even if chats were counted, as in the last row with 5.
        std::string history;
        std::int64_t chats;
    } rows[] = {
        {"nothing on this computer", {}, "claude", false, "Not on this computer", "", 0},
        {"only the Claude app", {.claudeDesktopPresent = true}, "claude", true, "Found on this computer" + dot + "Claude app", "", 0},
        {"Claude Code chats and the app",
         {.detectedSurfaces = {option("claude-code")}, .detectedSources = {option("claude-code-history", 12)}, .claudeDesktopPresent = true},
         "claude", true, "12 past chats" + dot + "Claude Code and the Claude app", "claude-code-history", 12},
        {"Claude Code alone", {.detectedSurfaces = {option("claude-code")}}, "claude", true, "Found on this computer" + dot + "Claude Code", "", 0},
        {"a tool without any history source", {.detectedSurfaces = {option("cursor")}}, "cursor", true, "Found on this computer", "", 0},
        {"a history source of one chat",
         {.detectedSurfaces = {option("codex")}, .detectedSources = {option("codex-history", 1)}}, "codex", true, "1 past chat",
         "codex-history", 1},
        {"a history source present but empty",
         {.detectedSurfaces = {option("codex")}, .detectedSources = {option("codex-history", 0)}}, "codex", true,
         "No past chats yet", "", 0},
        {"a tool that is detected but not available", {.detectedSurfaces = {option("cursor", 0, false)}}, "cursor", false,
         "Not on this computer", "", 0},
        {"an unreadable history source with chats",
         {.detectedSurfaces = {option("codex", 0, false)}, .detectedSources = {option("codex-history", 5, false)}}, "codex", true,
         "5 past chats", "", 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const Json built = use_with::useWithRows(r.facts);
        const Json* row = rowOf(built, r.key);
        // Stops here on a missing row, because the checks below dereference the pointer.
        ASSERT_NE(row, nullptr) << built.dump();
        EXPECT_EQ((*row)["found"], r.found);
        EXPECT_EQ((*row)["meta"], r.meta);
        EXPECT_EQ((*row)["history"], r.history);
        EXPECT_EQ((*row)["chats"], r.chats);
        // Null differs from false: it means no choice was made yet, while false means switched
        // off.
        EXPECT_TRUE((*row)["on"].is_null()) << "no draft, no switch value";
        // The claude row is the one whose key differs from the id it sends, since one row stands
        // for both Claude Code and the Claude app.
        EXPECT_EQ((*row)["surface"], std::string(r.key) == "claude" ? "claude-code" : r.key);
    }
}

TEST(UseWith, RowOrderDraftsAndTheRig) {
    use_with::RowFacts facts;
    // Registry tools come after the fixed rows, sorted by name; claude-code never gets a row of its own.
    facts.detectedSurfaces = {option("zed-like-tool"), option("claude-code"), option("Aider-like"), option("cursor"), option("codex")};
    const Json rows = use_with::useWithRows(facts);
    EXPECT_EQ(keysOf(rows), (std::vector<std::string>{"claude", "cursor", "codex", "Aider-like", "zed-like-tool"}));

    // A draft holds surface ids, not row keys, so "claude-code" is what switches the claude row
    // on. Once a draft exists, a row outside it, such as cursor, is false rather than null.
    facts.draftSurfaces = std::set<std::string>{"claude-code", "codex"};
    const Json drafted = use_with::useWithRows(facts);
    EXPECT_EQ((*rowOf(drafted, "claude"))["on"], true);
    EXPECT_EQ((*rowOf(drafted, "codex"))["on"], true);
    EXPECT_EQ((*rowOf(drafted, "cursor"))["on"], false);

    // The rig wins over everything else: the detected tools and the draft are still in the facts,
    // yet each row reads as not found and without a switch value.
    facts.noToolsRig = true;
    for (const Json& row : use_with::useWithRows(facts)) {
        EXPECT_EQ(row["found"], false);
        EXPECT_EQ(row["meta"], "Not on this computer");
        EXPECT_EQ(row["mark"], "");
        EXPECT_TRUE(row["on"].is_null());
    }
    // Both variables must hold "1". One alone is not enough, and a "0" in the second counts as off
    // rather than as present.
    for (const auto& [noTools, birth, rig] : std::vector<std::tuple<const char*, const char*, bool>>{
             {"1", "1", true}, {"1", nullptr, false}, {nullptr, "1", false}, {"1", "0", false}}) {
        // Scoped to one pass of the loop, so a row's variables do not leak into the next.
        test::ScopedEnv a("JEV_DOMO_RIG_NO_TOOLS", noTools ? std::optional<std::string>(noTools) : std::nullopt);
        test::ScopedEnv b("JEV_DOMO_BIRTH_RIG", birth ? std::optional<std::string>(birth) : std::nullopt);
        EXPECT_EQ(use_with::noToolsRigFromEnvironment(), rig) << (noTools ? noTools : "-") << (birth ? birth : "-");
    }
}

TEST(UseWith, PastChatsWords) {
    // Without a history source the count is ignored: 3 chats still give the plain "Found" words.
    EXPECT_EQ(use_with::pastChatsWords(3, false), "Found on this computer");
    EXPECT_EQ(use_with::pastChatsWords(0, true), "No past chats yet");
    EXPECT_EQ(use_with::pastChatsWords(1, true), "1 past chat");
    EXPECT_EQ(use_with::pastChatsWords(40, true), "40 past chats");
}

TEST(UseWith, TheCopyTextIsTheMcpEntryWithItsKey) {
    // Without a key there is no text at all, rather than an entry with an empty header.
    EXPECT_EQ(mcpConfigText("Ada", "http://127.0.0.1:8211/mcp", std::nullopt), std::nullopt);
    // The server's name is made from the Jev's: "My Jev" becomes "my-jev". The keys stand in
    // alphabetical order because the JSON library sorts them, so "headers" comes before "type" and
    // "url".
    EXPECT_EQ(*mcpConfigText("My Jev", "http://127.0.0.1:8211/mcp", std::string("k-123")),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"my-jev\": {\n"
              "      \"headers\": {\n"
              "        \"Authorization\": \"Bearer k-123\"\n"
              "      },\n"
              "      \"type\": \"http\",\n"
              "      \"url\": \"http://127.0.0.1:8211/mcp\"\n"
              "    }\n"
              "  }\n"
              "}");
}

// The rows fix which fact wins. Another provider is "own" whatever else holds; a given key with a
// passed probe is "ready" even during a check; a running check hides an earlier failure. Without a
// key, the probe and the check do not count: row three is "waiting" through its link alone, and
// row six falls back to "idle".
TEST(UseWith, TheHostedModelStateWord) {
    struct Row {
        use_with::ModelFacts facts;
        const char* word;
    } rows[] = {
        {{.provider = "ollama", .keyGiven = true, .probePassed = true}, "own"},
        {{.provider = "jev", .keyGiven = true, .probePassed = true, .keyChecking = true}, "ready"},
        {{.provider = "jev", .keyGiven = false, .probePassed = true, .linkPending = true}, "waiting"},
        {{.provider = "jev", .keyGiven = true, .keyChecking = true, .keyCheckFailed = true}, "checking"},
        {{.provider = "jev", .keyGiven = true, .keyCheckFailed = true}, "unchecked"},
        {{.provider = "jev", .keyGiven = false, .keyChecking = true, .keyCheckFailed = true}, "idle"},
        {{.provider = "jev", .keyGiven = true, .linkPending = true}, "waiting"},
        {{.provider = "jev"}, "idle"},
    };
    for (const auto& r : rows) EXPECT_EQ(use_with::useWithModelState(r.facts), r.word) << r.word;
}

// A message is taken apart without trusting its shape: anything that is not a list of texts counts
// as an empty list, and no case throws.
TEST(UseWith, TheChoiceAMessageCarries) {
    struct Row {
        const char* why;
        Json body;
        // Imports come first, then surfaces. One wrong element empties its whole list: "a" next to
        // 1 does not survive on its own.
        use_with::Choice choice;
    } rows[] = {
        {"claude-app counts as claude-code, empty ids dropped",
         Json{{"imports", {"codex-history", ""}}, {"surfaces", {"claude-app", "", "cursor"}}},
         {{"codex-history"}, {"claude-code", "cursor"}}},
        {"no keys", Json::object(), {}},
        {"not lists", Json{{"imports", "codex-history"}, {"surfaces", 3}}, {}},
        {"a list with something else than text", Json{{"imports", {"a", 1}}, {"surfaces", {"cursor", nullptr}}}, {}},
        {"not an object", Json::array({"cursor"}), {}},
    };
    for (const auto& r : rows) EXPECT_EQ(use_with::choiceFromBody(r.body), r.choice) << r.why;
}

// All eight combinations are listed. With a key, a ready install goes on to the model step whether
// busy or not; one not yet ready waits on the page while busy and goes on when idle. Without a key
// readiness does not matter: busy leads to the getting-ready page and idle to the soul page.
TEST(UseWith, WhereAContinueLeads) {
    using use_with::Next;
    struct Row {
        bool installReady, token, busy;
        Next next;
    } rows[] = {
        {true, true, true, Next::modelStep},       {true, true, false, Next::modelStep},
        {false, true, true, Next::useWithStarting}, {false, false, true, Next::gettingReady},
        {true, false, true, Next::gettingReady},    {false, true, false, Next::modelStepNowReady},
        {false, false, false, Next::soul},          {true, false, false, Next::soul},
    };
    for (const auto& r : rows)
        EXPECT_EQ(use_with::afterContinue(r.installReady, r.token, r.busy), r.next) << r.installReady << r.token << r.busy;
}

// ---- The wizard with the payloads it draws kept, over the product's wiring ----

class ToolsWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // Read through the overrides below whenever a page is built, so a test fills them before it
    // loads the page.
    std::vector<SourceOption> surfaces;
    std::vector<SourceOption> sources;
    int scans = 0;
    std::vector<SourceOption> detectedSurfaces() override { return surfaces; }
    std::vector<SourceOption> detectedSources() override { return sources; }
    // Only counts. The results come from the fields, so no real search of the computer runs.
    void detectSetupEnvironment(bool, bool) override { ++scans; }
};

// Stands in for the app's reports so that set-up reports can be counted; the other calls do
// nothing.
class CountingReports final : public ReportsApi {
public:
    int reports = 0;
    void sendBetaHeartbeat() override {}
    void reportSetupFact() override { ++reports; }
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}
};

struct Wizard : test::WizardApp<ToolsWizard> {
    // Owned by the app. It is valid only as long as the fixture's app lives.
    CountingReports* reports = nullptr;
    // The counting reports are put in while the app's features are assembled, so the app uses them
    // from its start. The env text becomes the deploy settings, and a test may add lines to it.
    explicit Wizard(const std::string& env = "JEV_UI_TOKEN=t\n")
        : test::WizardApp<ToolsWizard>(env, [](JevDomoApp&, Features& features) {
              features.reports = std::make_unique<CountingReports>();
          }) {
        // These facts are reached without going through the app, so they could carry over from an
        // earlier test in the same process.
        setupFacts().clear();
        // Gives the concrete type back, so that the counter can be read and reset.
        reports = dynamic_cast<CountingReports*>(&app->reports());
    }
    Json last() const { return wizard->last(); }
    std::string card() const { return wizard->card(); }
    std::string script() const { return wizard->script(); }
    // A file that is not valid JSON gives a discarded value instead of an exception.
    Json state() const { return Json::parse(test::readText(f.deploy() / ".jev-domo-state.json"), nullptr, false); }
    // Sets a fresh identity, so all fields but the name return to their defaults.
    void name(const std::string& jevName) {
        SetupIdentity identity;
        identity.jevName = jevName;
        app->setup().setIdentity(identity);
    }
};

TEST(UseWithPage, NamesAreEscapedForTheMarkupAndForTheScript) {
    Wizard w;
    // Holds one of each character that matters: an ampersand, an angle bracket, a quote, a
    // backslash and a line break.
    w.name("A&<'\\\nB");
    w.wizard->loadUseWithPage("");
    EXPECT_EQ(w.app->setup().currentSetupPage(), "use-with");
    EXPECT_EQ(w.wizard->scans, 1) << "every opening scans";
    const std::string card = w.card();
    // In the markup only the ampersand and the bracket are replaced; the quote, backslash and line
    // break are harmless between tags and stay as they are.
    EXPECT_NE(card.find("<h1>Use A&amp;&lt;'\\\nB with\xE2\x80\xA6</h1>"), std::string::npos) << card;
    EXPECT_NE(card.find("A&amp;&lt;'\\\nB found no AI tool"), std::string::npos) << card;
    EXPECT_EQ(card.find("A&<"), std::string::npos);
    const std::string script = w.script();
    EXPECT_NE(script.find("var jevName = 'A&\\u003C\\'\\\\\\nB';"), std::string::npos) << script;
    EXPECT_NE(script.find("var canCopy = false;"), std::string::npos) << "no key, nothing to copy";
    EXPECT_NE(script.find("var modelState = 'idle';"), std::string::npos);

    // A name of spaces shows as Jev; a tool name with markup stays data of the rows, not markup of the script.
    w.name("   ");
    // If this id reached the script unchanged, its closing tag would end the script block in the
    // middle of the rows.
    w.wizard->surfaces = {option("x</script><b>")};
    // Set before the load, because the page decides on copying while it is being drawn.
    w.app->supportFiles().setMcpToken("tok");
    w.wizard->loadUseWithPage("");
    EXPECT_NE(w.card().find("<h1>Use Jev with"), std::string::npos);
    EXPECT_EQ(w.script().find("</script><b>"), std::string::npos) << w.script();
    EXPECT_NE(w.script().find("var canCopy = true;"), std::string::npos);
    EXPECT_EQ(setupFacts().held().toolsFound, std::optional<int>(1));
}

TEST(UseWithPage, WhileTheRuntimeInstallsWithoutAKeyTheGettingReadyPageShows) {
    Wizard w;
    // Busy without a key is the one state in which this load is sent to the getting-ready page.
    w.app->shell().setBusy(true);
    pumpMainPending();
    w.wizard->loadUseWithPage("");
    EXPECT_EQ(w.app->setup().currentSetupPage(), "getting-ready");
    // The flag is absent, not false: the detour must not record anything about the install.
    EXPECT_EQ(w.app->defaults().boolValue("jevUseWithInstallReady"), std::nullopt);

    w.app->shell().setBusy(false);
    pumpMainPending();
    // With a key and nothing running the same call now draws the page and records the install as
    // ready.
    w.app->supportFiles().setMcpToken("tok");
    w.wizard->loadUseWithPage("");
    EXPECT_EQ(w.app->setup().currentSetupPage(), "use-with");
    EXPECT_EQ(w.app->defaults().boolValue("jevUseWithInstallReady"), true);
}

// A push is a script sent to the page in view, so it must be held back when another page is
// showing.
TEST(UseWithPage, TheStateIsPushedOnlyWhileTheUseWithPageShows) {
    Wizard w;
    HeadlessWebView* view = w.view();
    ASSERT_NE(view, nullptr);
    // Counts pushes since the fixture was made and skips other scripts by their prefix, so the
    // second push is expected as a total of 2.
    auto pushes = [view] {
        int n = 0;
        for (const auto& s : view->scripts())
            if (s.rfind("window.jevUseWith && window.jevUseWith(", 0) == 0) ++n;
        return n;
    };
    // Changes the current page without drawing it, so no script from a page load mixes with the
    // pushes.
    w.app->setup().assignCurrentSetupPageQuietly("api-key");
    w.wizard->pushUseWithState();
    // Lets a queued script arrive before the zero is checked.
    pumpMainPending();
    EXPECT_EQ(pushes(), 0);
    w.app->setup().assignCurrentSetupPageQuietly("use-with");
    w.app->setup().setAccount("sam@jev.test", "");
    w.wizard->pushUseWithState();
    pumpMainPending();
    ASSERT_EQ(pushes(), 1);
    // The email comes from the account set just above, "copy" is false because no key was set, and
    // the JSON library puts the keys in alphabetical order.
    EXPECT_EQ(view->scripts().back(),
              "window.jevUseWith && window.jevUseWith({\"copy\":false,\"email\":\"sam@jev.test\",\"model\":\"idle\"});");
    // Back to the hosted model: the state is refreshed on the page.
    w.app->models().chooseProvider("ollama", "", "http://127.0.0.1:11434/v1", "llama3");
    // Returning to the hosted model must clear the other provider's address and model as well, or
    // the choice would mix the two.
    w.wizard->useJevsModelInstead();
    pumpMainPending();
    EXPECT_EQ(pushes(), 2);
    EXPECT_EQ(w.app->models().choice().provider, "jev");
    EXPECT_EQ(w.app->models().choice().chosenModel, "jev-chat");
    EXPECT_EQ(w.app->models().choice().providerBaseURL, "");
}

// Each row starts with the install not yet noted as ready, so busy and the key alone choose the
// page. A key while idle, for example, goes on to the model step, "api-key".
TEST(UseWithChoice, AContinueKeepsTheChoiceAndGoesWhereTheRuntimeAllows) {
    struct Row {
        const char* why;
        bool busy;
        std::optional<std::string> token;
        std::string page;
        std::string message;
        // How many reports the first Continue itself sends.
        int reports;
    } rows[] = {
        {"installing, no key yet", true, std::nullopt, "getting-ready", "", 1},
        {"the runtime answered, the finish not yet seen", true, "tok", "use-with",
         "Ada is still starting. Press Continue again in a moment.", 1},
        {"installed and idle", false, "tok", "api-key", "", 0},
        {"nothing installed", false, std::nullopt, "soul", "Ada needs installing before it can go on.", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        Wizard w;
        w.name("Ada");
        w.app->shell().setBusy(r.busy);
        // The busy change has to settle before the Continue reads it.
        pumpMainPending();
        if (r.token) w.app->supportFiles().setMcpToken(*r.token);
        // The pages' own visits are reported apart from the Continue: noted first, they count no more.
        for (const char* page : {"getting-ready", "use-with", "soul", "api-key"}) w.app->setup().noteSetupPage(page);
        // Clears what the fixture and the noted visits reported, leaving only the Continue to
        // count.
        w.reports->reports = 0;
        LogCapture log;
        w.wizard->useWithSubmitted(Json{{"imports", {"codex-history"}}, {"surfaces", {"claude-app", "cursor"}}});
        EXPECT_EQ(w.app->setup().currentSetupPage(), r.page);
        if (!r.message.empty()) {
            EXPECT_NE(w.card().find(r.message), std::string::npos) << w.card();
        }
        // The session holds sets, and "claude-app" has already been turned into "claude-code".
        EXPECT_EQ(w.app->setup().session().pendingSetupSurfaces, (std::set<std::string>{"claude-code", "cursor"}));
        EXPECT_EQ(w.app->setup().session().pendingSetupImports, (std::set<std::string>{"codex-history"}));
        // The same choice is also on disk, in its cleaned form, whichever page the row leads to.
        EXPECT_EQ(w.state()["use_with_draft"], (Json{{"imports", {"codex-history"}}, {"surfaces", {"claude-code", "cursor"}}}));
        EXPECT_EQ(w.reports->reports, r.reports);
        EXPECT_TRUE(log.contains("[use-with] Continue held: ready=0 key=" + std::string(r.token ? "1" : "0") +
                                 " busy=" + (r.busy ? "1" : "0")));
        // False because this choice has an import and tools; the empty second Continue turns both
        // flags true.
        EXPECT_EQ(w.app->defaults().boolValue("jevSetupWakesEmpty"), false);
        EXPECT_EQ(w.app->defaults().boolValue("jevSetupSkipsTools"), false);
        // A second Continue reports nothing more.
        w.wizard->useWithSubmitted(Json::object());
        // Still the first number, so repeated presses do not add reports.
        EXPECT_EQ(w.reports->reports, r.reports);
        EXPECT_EQ(w.app->defaults().boolValue("jevSetupWakesEmpty"), true);
        EXPECT_EQ(w.app->defaults().boolValue("jevSetupSkipsTools"), true);
        EXPECT_EQ(w.app->defaults().boolValue("jevSetupLandInChat"), true);
    }
}

// The first fixture's state file is carried into a second one, as if the app had been closed and
// opened again.
TEST(UseWithChoice, ADraftSurvivesARelaunch) {
    // Lives outside the inner block because the first fixture's own folder does not outlast it.
    test::TempDir keep{"draft"};
    {
        Wizard w;
        w.app->supportFiles().setMcpToken("tok");
        w.wizard->useWithDrafted(Json{{"surfaces", {"codex", "claude-app"}}, {"imports", {"codex-history"}}});
        EXPECT_EQ(w.app->setup().currentSetupPage(), "welcome") << "a draft draws nothing";
        // Adds the fields of an unfinished set-up next to the draft that is already in the file.
        w.app->updateStateFile(Json{{"onboarding_stage", "use-with"}, {"onboarding_complete", false}, {"mcp_token", "tok"}});
        std::filesystem::copy_file(w.f.deploy() / ".jev-domo-state.json", keep / "state.json");
    }
    Wizard w;
    // Overwriting must be allowed, since copying onto an existing file is an error by default and
    // the new fixture may have one.
    std::filesystem::copy_file(keep / "state.json", w.f.deploy() / ".jev-domo-state.json",
                               std::filesystem::copy_options::overwrite_existing);
    // Reading the saved state also brings the draft back into the session, before any page is
    // drawn.
    w.app->readSavedMcpToken();
    EXPECT_EQ(w.app->setup().session().pendingSetupSurfaces, (std::set<std::string>{"claude-code", "codex"}));
    // All three tools are detected, so any difference between the switches below can only come
    // from the draft.
    w.wizard->surfaces = {option("codex"), option("cursor"), option("claude-code")};
    w.wizard->loadUseWithPage("");
    const std::string script = w.script();
    const auto at = script.find("var rows = ");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "var rows = ", and the array ends before the next semicolon and line
    // break. A line break inside a name cannot end it early, since JSON writes it escaped.
    const Json rows = Json::parse(script.substr(at + 11, script.find(";\n", at) - at - 11));
    EXPECT_EQ((*rowOf(rows, "codex"))["on"], true);
    EXPECT_EQ((*rowOf(rows, "claude"))["on"], true);
    EXPECT_EQ((*rowOf(rows, "cursor"))["on"], false);
}

// The step shows when the setting is missing, empty or "1". Other values switch it off, and that
// includes "true".
TEST(UseWithChoice, TheTelegramStepIsOfferedUnlessSwitchedOff) {
    struct Row {
        const char* env;
        const char* page;
    } rows[] = {
        {"", "telegram"},
        {"JEV_TELEGRAM_ENABLED=\n", "telegram"},
        {"JEV_TELEGRAM_ENABLED=1\n", "telegram"},
        {"JEV_TELEGRAM_ENABLED=0\n", "api-key"},
        {"JEV_TELEGRAM_ENABLED=true\n", "api-key"},
    };
    for (const auto& r : rows) {
        // The setting is added after the usual token line, so the rest of the settings stay the
        // same in each row.
        Wizard w(std::string("JEV_UI_TOKEN=t\n") + r.env);
        w.wizard->proceedToTelegramOrApply({"codex-history"}, {"codex"});
        EXPECT_EQ(w.app->setup().currentSetupPage(), r.page) << r.env;
        // The choice is kept for both outcomes, not only when the Telegram page comes next.
        EXPECT_EQ(w.app->setup().session().pendingSetupSurfaces, (std::set<std::string>{"codex"}));
    }
}

// The finish is recorded in every row, but what the operator notices depends on the page in view
// and on whether the app is in front.
TEST(UseWithChoice, TheInstallFinishingDuringTheChoiceRefreshesThePageInView) {
    struct Row {
        const char* page;
        bool active;
        // Expected only on the getting-ready page with the app in the background. On the other
        // pages it stays false even though the app is not active there.
        bool attention;
        const char* after;
    } rows[] = {
        {"getting-ready", false, true, "getting-ready"},
        {"getting-ready", true, false, "getting-ready"},
        {"use-with", false, false, "use-with"},
        {"soul", false, false, "use-with"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.page);
        Wizard w;
        HeadlessWebView* view = w.view();
        ASSERT_NE(view, nullptr);
        w.app->supportFiles().setMcpToken("tok");
        headless<HeadlessAppHost>(w.f.platform->host).setActive(r.active);
        w.app->setup().assignCurrentSetupPageQuietly(r.page);
        // Taken just before the call, so that only a redraw caused by the install's finish counts.
        const std::size_t drawnBefore = w.wizard->drawn.size();
        w.wizard->installFinishedDuringChoice();
        pumpMainPending();
        EXPECT_EQ(w.app->defaults().boolValue("jevUseWithInstallReady"), true);
        EXPECT_EQ(w.app->shell().statusText(), "Choose your tools");
        EXPECT_EQ(w.f.script.recorder.contains("requestAttention critical"), r.attention);
        EXPECT_EQ(w.f.script.recorder.contains("raise"), r.attention) << "raised without the focus only with the bounce";
        EXPECT_EQ(w.app->setup().currentSetupPage(), r.after);
        // Someone already on the getting-ready or use-with page is not interrupted by a redraw;
        // from the soul page the wizard moves on to use-with.
        EXPECT_EQ(w.wizard->drawn.size() > drawnBefore, std::string(r.page) == "soul") << "only another page is redrawn";
    }
}

// A name of only spaces counts as unnamed in the texts, which then say "Jev", but the input field
// must show exactly what was stored.
TEST(SoulPage, TheDisplayNameAndTheStoredNameAreKeptApart) {
    Wizard w;
    SetupIdentity identity;
    identity.jevName = "   ";
    // Quotes matter here because the name lands inside a value attribute, where a bare quote would
    // end it.
    identity.operatorName = "Sam \"<b>\"";
    identity.operatorPersona = "founder";
    identity.operatorPersonaAlso = "designer";
    w.app->setup().setIdentity(identity);
    // The argument is a message shown on the page, and it is escaped like the names.
    w.wizard->loadSoulPage("Check & try");
    EXPECT_EQ(w.app->setup().currentSetupPage(), "soul");
    const std::string card = w.card();
    EXPECT_NE(card.find("<h1>Name this Jev.</h1>"), std::string::npos) << card;
    EXPECT_NE(card.find("<div class=\"eyebrow\">About you</div>"), std::string::npos);
    EXPECT_NE(card.find("Jev will use this as its starting point"), std::string::npos);
    EXPECT_NE(card.find("id=\"jevName\" type=\"text\" value=\"   \""), std::string::npos) << "the field keeps the stored name";
    EXPECT_NE(card.find("value=\"Sam &quot;&lt;b&gt;&quot;\""), std::string::npos);
    EXPECT_NE(card.find("Check &amp; try"), std::string::npos);
    // The stored persona is carried as a data value, apart from the options offered, which are
    // checked next.
    EXPECT_NE(card.find("data-value=\"founder\""), std::string::npos);
    for (const char* slug : {"developer", "product-manager", "designer", "founder"})
        EXPECT_NE(card.find(std::string("<option value=\"") + slug + "\">"), std::string::npos) << slug;
    // The primary area is searched as dumped JSON text, so the check holds however its content is
    // nested.
    EXPECT_NE(w.last()["primary"].dump().find("Install Jev"), std::string::npos) << w.last()["primary"].dump();
}

}  // namespace
}  // namespace jev
