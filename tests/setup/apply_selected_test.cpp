// Applying the first-run choices with the product's real tool connections against the real runtime server, in a
// temporary home: the connecting page and its rows, the selection manifest on a fixed clock, the recorded
// outcome, the status and the failures page; going straight on without tools; the record's fallback into the
// defaults and its read-back after a relaunch; the retry (also of a tool the first run never reached, and after
// set-up was complete), the continue, the check of a tool connected by hand, and the skip.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/capture_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/resident_session.h"
#include "app/setup_wait_box.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "setup/drawn_wizard.h"
#include "setup/setup_wizard.h"
#include "support/civil_time.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "wiring/app_apply_step_host.h"
#include "wiring/app_setup_host.h"
#include "support/test_paths.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace jev {

// GoogleTest finds this printer through the argument's namespace, which is why it stands in jev
// itself. Inside the unnamed namespace below, that lookup would pass it by and a failed comparison
// would print raw bytes.
static void PrintTo(const SurfaceApplyOutcome& o, std::ostream* out) {
    *out << "{" << o.surface << ", " << (o.succeeded ? "true" : "false") << ", \"" << o.message << "\"}";
}

namespace {

// Builds a finding that can be chosen. Tests that need one that cannot be chosen set `available`
// to false afterwards; the tools are given a count of 0.
SourceOption option(const std::string& id, const std::string& title, const std::string& path, std::int64_t count) {
    SourceOption o;
    o.id = id;
    o.title = title;
    o.detail = "found";
    o.path = path;
    o.count = count;
    o.available = true;
    return o;
}

// The product's apply host with the record and the manifest stamped at a fixed time.
class FixedClockApplyHost final : public AppApplyStepHost {
public:
    using AppApplyStepHost::AppApplyStepHost;
    // Gives 09:15:02 UTC on 31 January 2026. The record's "2026-01-31T09:15:02Z" and the file name
    // "20260131-091502-selection.json" both come from it, and the two extra seconds show that
    // seconds are written out.
    std::chrono::system_clock::time_point now() override {
        return test::utcTime(2026, 1, 31, 9, 15) + std::chrono::seconds(2);
    }
    // Counted, so that a test can wait until the Telepathy reply was handled (its handler reads the draft once).
    std::optional<bool> telepathySelectionDraft() override {
        ++draftReads;
        return AppApplyStepHost::telepathySelectionDraft();
    }
    // Goes up by one with each read of the draft. A waiter notes the value first and then waits
    // for it to grow, since the total also counts earlier reads.
    int draftReads = 0;
};

// Points at the host of the wizard built last and does not own it. It is good only while that
// wizard lives, and building another wizard moves it on, so read it right after the wizard is
// made.
FixedClockApplyHost* lastApplyHost = nullptr;

// Replaces only the apply host; the other parts pass through unchanged. The pointer is taken
// before the move, because `host` is empty after it.
SetupParts withFixedClock(JevDomoApp& app, SetupParts parts) {
    auto host = std::make_unique<FixedClockApplyHost>(app);
    lastApplyHost = host.get();
    parts.apply = std::move(host);
    return parts;
}

// The wizard with the scan's findings given, a fixed clock, and the steps after this one watched.
class ApplyWizard : public test::DrawnWizard {
public:
    // The host is exchanged before the base class receives the parts, so the wizard never works
    // with the one on the real clock.
    ApplyWizard(JevDomoApp& app, SetupParts parts) : DrawnWizard(withFixedClock(app, std::move(parts))) {}
    // What the scan would have found. An id chosen by a test but missing here, such as
    // "not-detected", has no title or path for the selection manifest to show.
    std::vector<SourceOption> sources = {option("codex-history", "Codex", "~/.codex/sessions", 3)};
    std::vector<SourceOption> tools = {option("codex", "Codex", "~/.codex/config.toml", 0),
                                       option("cursor", "Cursor", "~/.cursor/mcp.json", 0),
                                       option("gemini", "Gemini CLI", "~/.gemini/settings.json", 0)};
    // One entry per finish, holding the import ids it was given. The override leaves the page
    // alone, so waits look at this list and not at the page.
    std::vector<std::set<std::string>> finished;
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> proceeded;
    std::vector<std::string> useWith;
    int readyPages = 0;

    std::vector<SourceOption> detectedSources() override { return sources; }
    std::vector<SourceOption> detectedSurfaces() override { return tools; }
    void finishSetupAfterSurfaceConnections(const std::set<std::string>& ids) override { finished.push_back(ids); }
    // Unlike the finish above, this also sets the page, so the wizard's own state ends at "ready"
    // as the count goes up.
    void loadReadyPage(bool) override {
        ++readyPages;
        setCurrentSetupPage("ready");
    }
    void proceedToTelegramOrApply(const std::set<std::string>& i, const std::set<std::string>& s) override {
        proceeded.emplace_back(i, s);
    }
    void loadUseWithPage(const std::string& message) override {
        useWith.push_back(message);
        setCurrentSetupPage("use-with");
    }
};

// Points the app at the ports this server took, so the server has to be running before the app is
// built.
std::string portsEnv(const test::RuntimeServer& server) {
    return "JEV_UI_TOKEN=t\nJEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) +
           "\nJEV_DOMO_MCP_PORT=" + std::to_string(server.mcpPort()) + "\n";
}

// The app signed in to the real runtime, its key saved, the tools' real connections, a fresh home.
struct Applying {
    // The order of these members matters. The environment is set before the server and the app
    // start, and the server exists before its ports are read for `s`. Destruction runs the other
    // way, so the app goes first, then the server, and the environment is restored last.
    test::ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    test::ScopedToolFolder tools;  // no tool program
    // The selection manifest is named by local time, so the zone is fixed to make that name the
    // same on each machine.
    test::ScopedEnv zone{"TZ", std::string("UTC")};
    test::RuntimeServer server;
    test::WizardApp<ApplyWizard> s{portsEnv(server)};
    ApplyWizard& w = *s.wizard;
    JevDomoApp& app = *s.app;

    Applying() {
        // Makes the C library read the zone again, now that TZ has changed.
        tzset();
        // The app gets a session with the runtime and a saved key. Without the key, applying the
        // choices would stop at the "soul" page.
        app.session().setSessionCookieHeader(server.login());
        app.supportFiles().setMcpToken("token");
    }
    // Work still queued on the main loop may refer to the app or the server, so it runs here,
    // before the members are destroyed.
    ~Applying() { pumpMainPending(); }
    fs::path home() const { return s.f.home(); }
    fs::path support() const { return s.f.support(); }
    // A folder where the tool's configuration file belongs: its connection fails before anything changes.
    void blockCodex() { fs::create_directories(home() / ".codex" / "config.toml" / "kept"); }
    // Removes the folder with all that is in it, so the tool's connection can write its file
    // there.
    void unblockCodex() { fs::remove_all(home() / ".codex" / "config.toml"); }
    bool waitForPage(const std::string& page) {
        return pumpMainUntil([&] { return w.currentSetupPage() == page; }, std::chrono::seconds(60));
    }
    // The labels of the knowledge areas the runtime was asked to create, once `count` came (or 20 s passed).
    std::vector<std::string> postedAreas(std::size_t count) {
        // The server's requests are read from the start at each look, so the labels are cleared
        // first; otherwise an area already seen would be counted twice. When the time runs out the
        // labels found so far are returned, and the caller's comparison shows what is missing.
        std::vector<std::string> labels;
        pumpMainUntil([&] {
            labels.clear();
            for (const Json& q : server.requests())
                if (q.value("path", "") == "/knowledge-areas" && q.value("method", "") == "POST")
                    labels.push_back(Json::parse(q.value("body", "{}")).value("label", ""));
            return labels.size() >= count;
        }, std::chrono::seconds(20));
        return labels;
    }
    // The first connecting page shown from the `from`th page on.
    std::optional<Pages::ConnectingView> connectingView(std::size_t from) const {
        // Starting at `from` lets a test skip the connecting page of an earlier run and find the
        // one its retry drew.
        for (std::size_t i = from; i < w.shown.size(); ++i)
            if (const auto* view = std::get_if<Pages::ConnectingView>(&w.shown[i])) return *view;
        return std::nullopt;
    }
    // A missing or broken file gives a discarded value and throws nothing, so the comparison that
    // follows is what fails.
    Json manifestFile() const {
        std::ifstream in(support() / "surfaces-written.json");
        return Json::parse(in, nullptr, false);
    }
};

// Follows one run from start to end: codex cannot be connected, cursor can. It checks the rows,
// the record, the persona, the selection manifest and the failures page in turn, then clears the
// obstacle and retries.
TEST(ApplySelected, OneToolFailingShowsTheFailuresPageWithTheRecordAndTheManifest) {
    Applying t;
    LogCapture log;
    t.blockCodex();
    HeadlessWebView* view = t.s.view();
    ASSERT_NE(view, nullptr);
    t.w.setPersonaChoice(true);
    // "not-detected" is an import the scan did not find. It stays in the record and in the granted
    // sources below but is left out of the selection manifest.
    t.w.applySelectedSetup({"codex-history", "not-detected"}, {"codex", "cursor"});

    // The connecting page first, one waiting row per tool.
    EXPECT_EQ(t.w.currentSetupPage(), "connect");
    ASSERT_TRUE(t.waitForPage("surface-failures"));
    pumpMainPending();
    const auto connecting = t.connectingView(0);
    ASSERT_TRUE(connecting);
    EXPECT_EQ(connecting->surfaces, (std::set<std::string>{"codex", "cursor"}));

    // The rows moved: each tool was started, the failure and the success reported.
    std::vector<std::string> pushes;
    for (const auto& script : view->scripts())
        if (script.find("jevSurfaceApplyProgress(") != std::string::npos) pushes.push_back(script);
    // All progress scripts in one text, used both for the search and as the message when it fails.
    // The searched pieces rely on JSON keys being written in alphabetical order: label, status,
    // surface.
    const std::string all = [&] {
        std::string joined;
        for (const auto& p : pushes) joined += p + "\n";
        return joined;
    }();
    EXPECT_NE(all.find(R"("status":"failed","surface":"codex")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("label":"added","status":"done","surface":"cursor")"), std::string::npos) << all;

    // The record.
    const Json record = t.w.onboardingSurfaceOutcome();
    EXPECT_EQ(record["at"], "2026-01-31T09:15:02Z");
    EXPECT_EQ(record["selected"], (Json{"codex", "cursor"}));
    EXPECT_EQ(record["succeeded"], (Json{"cursor"}));
    ASSERT_TRUE(record["failures"].contains("codex")) << record.dump();
    const std::string codexFailure = record["failures"]["codex"];
    EXPECT_EQ(codexFailure.rfind("Codex failed: ", 0), 0u) << codexFailure;
    EXPECT_EQ(record["imports"], (Json{"codex-history", "not-detected"}));
    // Counts successes against the selection: cursor connected, codex did not, so 1 of 2.
    EXPECT_EQ(record["summary"], "1/2 selected surfaces connected");
    EXPECT_EQ(t.manifestFile()["onboardingSurfaceOutcome"], record) << "kept in the surfaces manifest";
    // The fallback in the defaults is for a manifest that cannot be written. Here the write
    // worked, so the key must be absent.
    EXPECT_FALSE(t.app.defaults().contains(JevDomoApp::onboardingSurfaceOutcomeFallbackKey()));
    EXPECT_EQ(t.app.defaults().stringList("jevGrantedImportSources"),
              (std::vector<std::string>{"codex-history", "not-detected"}));
    // The chosen persona is recorded beside the connections.
    ASSERT_TRUE(pumpMainUntil([&] {
        for (const Json& q : t.server.requests())
            if (q.value("path", "") == "/jev-config/persona" && q.value("method", "") == "PUT")
                return Json::parse(q.value("body", "{}")) == Json{{"enabled", true}};
        return false;
    }, std::chrono::seconds(20)));

    // The selection manifest, on the fixed clock, in this zone (UTC).
    std::ifstream in(t.support() / "imports" / "20260131-091502-selection.json");
    ASSERT_TRUE(in) << "the manifest is named by the local time of its write";
    Json manifest = Json::parse(in);
    ASSERT_EQ(manifest["surface_results"].size(), 2u);
    // The results follow the order of the chosen tools, codex first, and a failure has the same
    // words here as in the record.
    EXPECT_EQ(manifest["surface_results"][0], codexFailure);
    EXPECT_EQ(manifest["surface_results"][1].get<std::string>().find("failed"), std::string::npos);
    // Codex's message names a path in the temporary home, which differs from run to run. Both
    // messages were checked above, so fixed marks take their place and the rest of the file can be
    // compared whole.
    manifest["surface_results"] = {"<codex>", "<cursor>"};
    // The count is written as text, "3" and not 3. Gemini was detected but not chosen, so it does
    // not appear among the surfaces.
    EXPECT_EQ(manifest.dump(2), R"({
  "created_at": "2026-01-31T09:15:02Z",
  "imports": [
    {
      "count": "3",
      "id": "codex-history",
      "path": "~/.codex/sessions",
      "title": "Codex"
    }
  ],
  "surface_results": [
    "<codex>",
    "<cursor>"
  ],
  "surfaces": [
    {
      "id": "codex",
      "path": "~/.codex/config.toml",
      "title": "Codex"
    },
    {
      "id": "cursor",
      "path": "~/.cursor/mcp.json",
      "title": "Cursor"
    }
  ]
})");

    // The status, the busy mark and the failures page.
    EXPECT_EQ(t.app.shell().statusText(), "Some connections need attention");
    EXPECT_FALSE(t.app.shell().busy());
    EXPECT_TRUE(t.w.finished.empty());
    const auto failures = t.w.lastView<Pages::SurfaceFailuresView>();
    ASSERT_TRUE(failures);
    // With a single failed tool the title names it by its display title. With two or more it
    // becomes "Some tools are not connected yet.", which the escaping test below covers.
    EXPECT_EQ(failures->title, "Codex is not connected yet.");
    EXPECT_EQ(failures->lead, "Jev put back any settings it had started to change, so nothing is left half done. You "
                              "can try again now, or continue and connect it later from Settings.");
    ASSERT_EQ(failures->rows.size(), 1u);
    EXPECT_EQ(failures->rows[0].tool, "Codex");
    EXPECT_TRUE(failures->firstSetup);
    EXPECT_EQ(setupWait().trouble().kind.rfind("tools: codex ", 0), 0u) << setupWait().trouble().kind;
    EXPECT_EQ(setupWait().trouble().title, "Codex is not connected yet.");
    EXPECT_TRUE(log.contains("[setup-trouble] tools not connected: codex "));
    // The row's own words name no folder of the operator's home in full (the raw message is kept for support).
    const auto& trouble = failures->rows[0].trouble;
    EXPECT_EQ(trouble.what.find(t.home().string()), std::string::npos) << trouble.what;
    EXPECT_EQ(trouble.fix.find(t.home().string()), std::string::npos) << trouble.fix;
    EXPECT_NE(failures->rows[0].raw.find(t.home().string()), std::string::npos) << failures->rows[0].raw;

    // Try again once the folder is gone: Codex connects, Cursor is carried over, set-up finishes.
    t.unblockCodex();
    // Marks where the first run's pages end, so that the connecting page found later is the
    // retry's own.
    const std::size_t before = t.w.shown.size();
    t.w.retryOnboardingSurfaceConnections();
    EXPECT_EQ(t.w.currentSetupPage(), "connect");
    ASSERT_TRUE(pumpMainUntil([&] { return !t.w.finished.empty(); }, std::chrono::seconds(60)));
    pumpMainPending();
    EXPECT_TRUE(log.contains("[status] Retrying connections"));
    const auto retrying = t.connectingView(before);
    ASSERT_TRUE(retrying);
    EXPECT_EQ(retrying->surfaces, std::set<std::string>{"codex"}) << "only the failed tool is retried";
    EXPECT_EQ(t.w.finished.back(), (std::set<std::string>{"codex-history", "not-detected"}));
    const Json after = t.w.onboardingSurfaceOutcome();
    // Codex is added to cursor's earlier success, which makes 2 of 2 although only one tool was
    // tried this time.
    EXPECT_EQ(after["summary"], "2/2 selected surfaces connected");
    EXPECT_EQ(after["failures"], Json::object());
    EXPECT_FALSE(t.app.shell().busy());
}

// Having no tools is a choice to carry through and not a failure: the record and the selection
// manifest are still written, with empty lists and the summary "0/0".
TEST(ApplySelected, NoToolsWithTheSkipGoesStraightOn) {
    Applying t;
    // Set by hand here; in the product's flow the skip of the tools page sets it, as
    // SkipNeedsSomethingToReadThenGoesOnWithoutTools shows.
    t.app.defaults().setBool("jevSetupSkipsTools", true);
    t.app.setup().setEnteredAreas({" Work \n", "", "Health"});
    t.w.applySelectedSetup({"codex-history"}, {});
    ASSERT_TRUE(pumpMainUntil([&] { return !t.w.finished.empty(); }, std::chrono::seconds(60)));
    pumpMainPending();
    EXPECT_EQ(t.w.finished.back(), (std::set<std::string>{"codex-history"}));
    const Json record = t.w.onboardingSurfaceOutcome();
    EXPECT_EQ(record["summary"], "0/0 selected surfaces connected");
    EXPECT_EQ(record["selected"], Json::array());
    std::ifstream in(t.support() / "imports" / "20260131-091502-selection.json");
    ASSERT_TRUE(in);
    const Json manifest = Json::parse(in);
    EXPECT_EQ(manifest["surfaces"], Json::array());
    EXPECT_EQ(manifest["surface_results"], Json::array());
    EXPECT_FALSE(t.app.shell().busy());
    // The areas go to the runtime trimmed, the empty one dropped, in the entered order; no persona was chosen,
    // so none is recorded.
    EXPECT_EQ(t.postedAreas(2), (std::vector<std::string>{"Work", "Health"}));
    // Looked at after the wait for the areas, when the runtime has already received this run's
    // requests. Earlier, an empty list would prove little.
    for (const Json& q : t.server.requests()) EXPECT_NE(q.value("path", ""), "/jev-config/persona");
}

// Three refusals in turn: no import chosen, no usable tool left, and no saved key. After all of
// them there must be no request to provision a tool, no imports folder, no granted sources and no
// busy mark.
TEST(ApplySelected, ChoicesThatFailTheCheckOrComeBeforeTheKeyApplyNothing) {
    Applying t;
    t.w.applySelectedSetup({}, {"codex"});
    EXPECT_EQ(t.w.useWith, (std::vector<std::string>{
                               "Switch on at least one tool with past chats, or add a ChatGPT export, to continue."}));
    // Codex is the only tool chosen, so once it is unavailable nothing is left to connect and the
    // message asks for a tool. It is made available again so that the next case fails for the
    // missing key alone.
    t.w.tools[0].available = false;
    t.w.applySelectedSetup({"codex-history"}, {"codex"});
    EXPECT_EQ(t.w.useWith.back(), "Switch on a tool to connect, or continue and chat with Jev in the app.");
    t.w.tools[0].available = true;
    t.app.supportFiles().setMcpToken(std::nullopt);
    t.w.applySelectedSetup({"codex-history"}, {"codex"});
    EXPECT_EQ(t.w.currentSetupPage(), "soul");
    pumpMainPending();
    for (const Json& request : t.server.requests())
        EXPECT_EQ(request.value("path", "").find("/provision"), std::string::npos) << request.dump();
    EXPECT_FALSE(fs::exists(t.support() / "imports"));
    EXPECT_FALSE(t.app.defaults().contains("jevGrantedImportSources"));
    EXPECT_FALSE(t.app.shell().busy());
}

// The record has two homes: the surfaces manifest, and the defaults when the manifest cannot be
// written. The test goes from the second, across a relaunch, back to the first.
TEST(ApplySelected, TheRecordFallsBackToTheDefaultsAndReadsBackAfterARelaunch) {
    Applying t;
    // A folder where the surfaces manifest belongs: it cannot be written.
    fs::create_directories(t.support() / "surfaces-written.json" / "kept");
    t.w.recordOnboardingSurfaceOutcome({{"codex", false, "Codex failed: no"}, {"cursor", true, "ok"}},
                                       {"codex-history"}, {"codex", "cursor"}, false);
    const auto stored = t.app.defaults().string(JevDomoApp::onboardingSurfaceOutcomeFallbackKey());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find('\n'), std::string::npos) << "compact JSON";
    // Read while the manifest's place is still taken by a folder, so the answer can come only from
    // the fallback.
    EXPECT_EQ(t.w.onboardingSurfaceFailures(), (std::map<std::string, std::string>{{"codex", "Codex failed: no"}}));

    // A relaunch: a new application over the same defaults file and support folder.
    const fs::path defaultsFile = t.s.f.defaults->file();
    // The app goes before the defaults it works over. From here on t.app and t.w refer to
    // destroyed objects, so the rest of the test uses `again` and the fixture `t.s.f`.
    t.s.f.app.reset();
    t.s.f.defaults = std::make_unique<Defaults>(defaultsFile);
    ApplyWizard* again = nullptr;
    t.s.f.make([&again](JevDomoApp& a, Features& features) {
        // The new wizard starts from the product's parts, and its constructor puts the fixed-clock
        // host in place of the apply host, just as in the first app.
        auto w = std::make_unique<ApplyWizard>(a, wiredSetupParts(a));
        again = w.get();
        features.setup = std::move(w);
    });
    // Set-up counts as unfinished after the relaunch, so the continue below finishes it and does
    // not open the ready page.
    t.s.f.app->supportFiles().setOnboardingComplete(false);
    EXPECT_EQ(again->onboardingSurfaceFailures(), (std::map<std::string, std::string>{{"codex", "Codex failed: no"}}));
    EXPECT_EQ(again->onboardingImportIDs(), (std::set<std::string>{"codex-history"}));

    // Once the manifest can be written again, the record moves there and the fallback goes.
    fs::remove_all(t.support() / "surfaces-written.json");
    // Continuing writes the record again, now with "dismissed" set. This time the manifest takes
    // it, so the copy in the defaults is removed and only one record remains.
    again->continueAfterSurfaceConnectionFailures();
    EXPECT_FALSE(t.s.f.defaults->contains(JevDomoApp::onboardingSurfaceOutcomeFallbackKey()));
    EXPECT_EQ(t.manifestFile()["onboardingSurfaceOutcome"]["dismissed"], true);
    EXPECT_EQ(again->finished, (std::vector<std::set<std::string>>{{"codex-history"}}));
}

TEST(ApplySelected, ARetryCarriesAToolTheFirstRunNeverReachedAsNotConnected) {
    Applying t;
    // Chosen: codex (failed), cursor (connected), gemini (neither: the first run stopped before it).
    t.w.persistOnboardingSurfaceOutcome({{"at", "x"},
                                         {"selected", {"codex", "cursor", "gemini"}},
                                         {"succeeded", {"cursor"}},
                                         {"failures", {{"codex", "Codex failed: earlier"}}},
                                         {"imports", {"codex-history"}},
                                         {"dismissed", false},
                                         {"summary", "1/3 selected surfaces connected"}});
    t.w.retryOnboardingSurfaceConnections();
    ASSERT_TRUE(t.waitForPage("surface-failures"));
    pumpMainPending();
    const Json record = t.w.onboardingSurfaceOutcome();
    EXPECT_EQ(record["succeeded"], (Json{"codex", "cursor"}));
    // Gemini had no message of its own, so one is made from its title. The retry then ends at 2 of
    // 3 on the failures page, and a tool that was never tried does not pass for a connected one.
    EXPECT_EQ(record["failures"], (Json{{"gemini", "Gemini CLI is not connected yet."}}));
    EXPECT_EQ(record["summary"], "2/3 selected surfaces connected");
    EXPECT_EQ(t.app.shell().statusText(), "Some connections need attention");
    const auto failures = t.w.lastView<Pages::SurfaceFailuresView>();
    ASSERT_TRUE(failures);
    EXPECT_EQ(failures->title, "Gemini CLI is not connected yet.");
    EXPECT_TRUE(t.w.finished.empty());
}

TEST(ApplySelected, ARetryAfterSetUpCompletedEndsReady) {
    Applying t;
    // With set-up complete, a successful retry ends on the ready page and must not finish set-up a
    // second time.
    t.app.supportFiles().setOnboardingComplete(true);
    t.w.recordOnboardingSurfaceOutcome({{"codex", false, "Codex failed: earlier"}, {"cursor", true, "ok"}},
                                       {"codex-history"}, {"codex", "cursor"}, false);
    t.w.retryOnboardingSurfaceConnections();
    ASSERT_TRUE(pumpMainUntil([&] { return t.w.readyPages > 0; }, std::chrono::seconds(60)));
    pumpMainPending();
    EXPECT_EQ(t.app.shell().statusText(), "Ready");
    EXPECT_TRUE(t.w.finished.empty());
    EXPECT_EQ(t.w.onboardingSurfaceOutcome()["summary"], "2/2 selected surfaces connected");

    // Nothing failed any more: a retry or a continue goes straight to the ready page.
    t.w.retryOnboardingSurfaceConnections();
    // Checked without running the main loop: with no failures left there is nothing to connect,
    // and the page opens within the call. The same holds for the continue below.
    EXPECT_EQ(t.w.readyPages, 2);
    t.w.continueAfterSurfaceConnectionFailures();
    EXPECT_EQ(t.w.readyPages, 3);
}

// Continuing means the operator goes on despite the failures. It marks the record as dismissed but
// keeps the messages, so a later retry still knows which tools to connect.
TEST(ApplySelected, ContinueKeepsTheFailuresAndFinishes) {
    Applying t;
    t.w.recordOnboardingSurfaceOutcome({{"codex", false, "Codex failed: no"}}, {"web", "codex-history"}, {"codex"},
                                       false);
    t.w.continueAfterSurfaceConnectionFailures();
    const Json record = t.w.onboardingSurfaceOutcome();
    EXPECT_EQ(record["dismissed"], true);
    EXPECT_EQ(record["failures"], (Json{{"codex", "Codex failed: no"}}));
    // The imports were given as web, then codex-history, and come back in the sorted order of a
    // set.
    EXPECT_EQ(t.w.finished, (std::vector<std::set<std::string>>{{"codex-history", "web"}}));
    // An empty record: the failures page does not show and set-up finishes.
    t.w.persistOnboardingSurfaceOutcome(Json::object());
    t.w.loadSurfaceConnectionFailuresPage();
    // With no failures to show, the failures page passes straight to the finish: the first entry
    // came from the continue above, the second from this call.
    EXPECT_EQ(t.w.finished.size(), 2u);
    EXPECT_NE(t.w.currentSetupPage(), "surface-failures");
}

TEST(ApplySelected, SkipNeedsSomethingToReadThenGoesOnWithoutTools) {
    Applying t;
    // No import is chosen yet, so the skip is refused and leaves no flag behind. Otherwise set-up
    // could go on with nothing to read.
    t.w.skipToolsForNow();
    EXPECT_TRUE(t.w.proceeded.empty());
    EXPECT_FALSE(t.app.defaults().contains("jevSetupSkipsTools"));
    t.app.setup().selectImports({"codex-history"});
    t.w.skipToolsForNow();
    ASSERT_EQ(t.w.proceeded.size(), 1u);
    EXPECT_EQ(t.w.proceeded[0].first, (std::set<std::string>{"codex-history"}));
    // The second set holds the tools. It is empty, so the next step receives the imports alone.
    EXPECT_TRUE(t.w.proceeded[0].second.empty());
    EXPECT_EQ(t.app.defaults().boolValue("jevSetupSkipsTools"), true);
    EXPECT_EQ(t.app.defaults().boolValue("jevSetupLandInChat"), true);
    EXPECT_EQ(t.w.session().surfaceSelectionDraft, std::set<std::string>{});
    // Set-up already complete: nothing happens.
    t.app.supportFiles().setOnboardingComplete(true);
    // The count stays at 1 from the skip before: once set-up is complete the link has no effect,
    // even with an import chosen.
    t.w.skipToolsForNow();
    EXPECT_EQ(t.w.proceeded.size(), 1u);
}

TEST(ApplySelected, TheCheckOfAToolConnectedByHandAsksTheRuntimeWhoIsLive) {
    Applying t;
    const std::string noSession =
        "No connected session has answered yet. Add the MCP connection in your tool, ask it to wake, then check again.";
    // Tells the runtime's test endpoint which sessions are live. The ASSERT inside returns from
    // this lambda only, so a refused request marks the test as failed but does not stop it.
    auto live = [&t](const Json& facets) {
        test::HeaderList headers = t.server.testHeaders();
        headers.emplace_back("Content-Type", "application/json");
        const auto reply = t.server.request("POST", "/__test__/presence", Json{{"clear", true}, {"facets", facets}}.dump(), headers);
        ASSERT_EQ(reply.status, 200) << reply.body;
    };
    // Moves to another page first. The refused check ends on "surfaces", so without this step the
    // wait would be satisfied at once by the page the previous round left. A success is seen
    // through `finished`, since the finish does not change the page.
    auto check = [&t] {
        t.w.assignCurrentSetupPageQuietly("surfaces-check");
        t.w.verifyManualOnboardingSurface();
        return pumpMainUntil([&t] { return t.w.currentSetupPage() == "surfaces" || !t.w.finished.empty(); },
                             std::chrono::seconds(30));
    };
    t.app.setup().selectImports({"codex-history"});
    t.app.setup().setEnteredAreas({"  Work ", "", "Health"});

    struct Row {
        const char* why;
        Json facets;
    };
    // Three answers that must not count as a connected tool: an empty list, the product's own app
    // and web page, and a tool whose callsign is blank. All of them lead back to the tools page
    // with the same message.
    const std::vector<Row> unanswered = {
        {"nobody", Json::array()},
        {"only the app and the web UI", {{{"surface", "jev-domo"}, {"callsign", "app"}}, {{"surface", "jev-web"}, {"callsign", "web"}}}},
        {"a tool without a callsign", {{{"surface", "codex"}, {"callsign", ""}}}},
    };
    for (const auto& r : unanswered) {
        live(r.facets);
        ASSERT_TRUE(check()) << r.why;
        pumpMainPending();
        EXPECT_EQ(t.w.currentSetupPage(), "surfaces") << r.why;
        const auto page = t.w.lastView<Pages::SurfacesPageView>();
        ASSERT_TRUE(page) << r.why;
        EXPECT_EQ(page->message, noSession) << r.why;
        EXPECT_TRUE(t.w.finished.empty()) << r.why;
    }

    // The newest facet has no callsign and is passed over; the older one answers.
    live({{{"surface", "cursor"}, {"callsign", "Fox"}, {"age_seconds", 30}},
          {{"surface", "codex"}, {"callsign", ""}, {"age_seconds", 1}},
          {{"surface", "jev-domo"}, {"callsign", "app"}}});
    ASSERT_TRUE(check());
    ASSERT_EQ(t.w.finished, (std::vector<std::set<std::string>>{{"codex-history"}}));
    const Json record = t.w.onboardingSurfaceOutcome();
    // No tool was chosen on the page; the record takes cursor from the session that answered, so
    // selected and succeeded both name it and the summary is 1 of 1.
    EXPECT_EQ(record["selected"], (Json{"cursor"}));
    EXPECT_EQ(record["succeeded"], (Json{"cursor"}));
    EXPECT_EQ(record["summary"], "1/1 selected surfaces connected");
    EXPECT_EQ(t.app.defaults().stringList("jevGrantedImportSources"), (std::vector<std::string>{"codex-history"}));
    EXPECT_EQ(t.postedAreas(2), (std::vector<std::string>{"Work", "Health"}));

    // A runtime that does not answer counts as nobody answering (set-up counted as complete, so that the client
    // does not try to start the runtime again first).
    t.w.finished.clear();
    t.app.supportFiles().setOnboardingComplete(true);
    t.server.stop();
    ASSERT_TRUE(check());
    EXPECT_EQ(t.w.currentSetupPage(), "surfaces");
    EXPECT_TRUE(t.w.finished.empty());
}

TEST(ApplySelected, TheFailuresAndToolsPagesLinksReachTheirSteps) {
    Applying t;
    HeadlessWebView* view = t.s.view();
    ASSERT_NE(view, nullptr);
    const std::string page = "file://" + resourcesDir().string() + "/";
    view->loadURL(page);
    // The web view loads through the main loop, so the links are followed only once this page is
    // the current one.
    ASSERT_TRUE(pumpMainUntil([&] { return view->currentURI() == page; }));
    // Stands for a click in the main frame. "cancel" means the web view does not open the jevdomo
    // address itself; the app takes it as a command, and the pump then runs what that command
    // queued.
    auto follow = [&](const std::string& uri) {
        NavigationAction action;
        action.uri = uri;
        action.isUserGesture = true;
        action.isMainFrame = true;
        EXPECT_EQ(view->navigate(action), NavigationDecision::cancel) << uri;
        pumpMainPending();
    };
    // The skip at the end needs a chosen import, and the retry needs a failed tool, so both are
    // prepared before the first link.
    t.app.setup().selectImports({"codex-history"});
    t.w.recordOnboardingSurfaceOutcome({{"codex", false, "Codex failed: earlier"}}, {"codex-history"}, {"codex"}, false);

    follow("jevdomo://continue-surface-setup");
    EXPECT_EQ(t.w.finished.size(), 1u);
    EXPECT_EQ(t.w.onboardingSurfaceOutcome()["dismissed"], true);

    // The continue above kept codex among the failures although it was dismissed, so there is
    // still a tool to connect, and `finished` grows from one entry to two.
    follow("jevdomo://retry-surface-setup");
    ASSERT_TRUE(pumpMainUntil([&] { return t.w.finished.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(t.w.onboardingSurfaceOutcome()["summary"], "1/1 selected surfaces connected");

    // No session was reported live to this runtime, so the check ends back on the tools page.
    follow("jevdomo://verify-onboarding-surface");
    ASSERT_TRUE(t.waitForPage("surfaces"));

    follow("jevdomo://skip-surfaces");
    ASSERT_EQ(t.w.proceeded.size(), 1u);
    EXPECT_TRUE(t.w.proceeded[0].second.empty());
}

// Two kinds of text are told apart. The view's title and lead already hold escaped HTML, while its
// rows keep the raw message until the page is drawn. Escaping in both places would show the
// operator the escape codes.
TEST(ApplySelected, TheFailuresPageEscapesItsRowsAndTheName) {
    test::ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    test::WizardApp<ApplyWizard> s;
    // The name holds all three of <, & and >, so a missing escape for one of them would show in
    // the lead.
    s.app->setup().setIdentity(SetupIdentity{.jevName = "R<&>x"});
    s.wizard->recordOnboardingSurfaceOutcome(
        {{"codex", false, "Codex failed: <b>bold</b> & \"q\""}, {"cursor", false, "Cursor failed: x"}}, {},
        {"codex", "cursor"}, false);
    s.wizard->loadSurfaceConnectionFailuresPage();
    pumpMainPending();
    const auto view = s.wizard->lastView<Pages::SurfaceFailuresView>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, "Some tools are not connected yet.");
    EXPECT_NE(view->lead.find("R&lt;&amp;&gt;x put back any settings"), std::string::npos) << view->lead;
    EXPECT_NE(view->lead.find("connect them later from Settings."), std::string::npos);
    EXPECT_EQ((view->title + view->lead).find("R<&>x"), std::string::npos);
    ASSERT_EQ(view->rows.size(), 2u);
    EXPECT_EQ(view->rows[0].raw, "Codex failed: <b>bold</b> & \"q\"") << "the row keeps the message as it came";
    // Drawn, the message is escaped.
    const std::string body = Pages::surfaceFailuresPage(*view).body;
    EXPECT_NE(body.find("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;"), std::string::npos) << body;
    EXPECT_EQ(body.find("<b>bold</b>"), std::string::npos);
}

// The Telepathy tick of the tools page from the runtime's preference list: asked while the draft is absent, the
// box set from the reply, and the operator's own tick kept when the reply comes after it.
struct TelepathyAsked {
    // Declared before `apply`, because building it creates the host that lastApplyHost points at.
    // The other way round, the reference would bind to an older host or to null.
    Applying t;
    FixedClockApplyHost& apply = *lastApplyHost;
    HeadlessWebView* view = t.s.view();

    TelepathyAsked() { view->loadURL("file://" + resourcesDir().string() + "/"); }
    // Counts only the GETs. storeOn writes below the same path with PUT, and that must not look
    // like a question from the page.
    int asked() {
        int n = 0;
        for (const Json& q : t.server.requests())
            if (q.value("path", "") == "/presence/telepathy/preferences/surfaces" && q.value("method", "") == "GET") ++n;
        return n;
    }
    // Compares the whole script, so only the tick of the Telepathy box counts; `value` is the word
    // "true" or "false" as it stands in the script. The expected text must follow the product's
    // script when that changes.
    int ticks(const std::string& value) {
        int n = 0;
        for (const std::string& script : view->scripts())
            if (script == "var t=document.getElementById('onboarding-telepathy');if(t)t.checked=" + value + ";") ++n;
        return n;
    }
    // Draws the tools page, runs `meanwhile` before anything else can, and waits until the reply was handled.
    bool drawAndWaitForTheReply(const std::function<void()>& meanwhile = nullptr) {
        t.w.loadSurfacesPage("");
        // Taken after the page is drawn, so a read of the draft during the drawing is not mistaken
        // for the handled reply. `meanwhile` then runs before the main loop does, which places the
        // operator's tick ahead of the reply.
        const int reads = apply.draftReads;
        if (meanwhile) meanwhile();
        return pumpMainUntil([&] { return apply.draftReads > reads; }, std::chrono::seconds(30));
    }
    std::optional<bool> draft() { return t.app.surfaces().state().telepathySelectionDraft; }
    // Stores the preference straight in the runtime, with a login of its own, before the page is
    // drawn. One tool switched on is enough for the box to be ticked.
    void storeOn() {
        const auto put = t.server.request("PUT", "/presence/telepathy/preferences/surfaces/claude-code",
                                          Json{{"enabled", true}}.dump(),
                                          {{"Content-Type", "application/json"}, {"Cookie", t.server.login()}});
        ASSERT_EQ(put.status, 200) << put.body;
    }
};

// An empty list is an answer too: the draft becomes false and is no longer absent, and that is
// what keeps the second drawing of the page from asking again.
TEST(ApplySelected, AnEmptyPreferenceListUnticksTelepathyAndIsAskedOnce) {
    TelepathyAsked a;
    ASSERT_NE(a.view, nullptr);
    ASSERT_TRUE(a.drawAndWaitForTheReply());
    EXPECT_EQ(a.asked(), 1);
    EXPECT_EQ(a.draft(), std::optional<bool>(false));
    EXPECT_EQ(a.ticks("false"), 1);
    // With a draft the page asks no more.
    a.t.w.loadSurfacesPage("");
    pumpMainPending();
    EXPECT_EQ(a.asked(), 1);
}

TEST(ApplySelected, TheStoredPreferenceTicksTelepathyUnlessTheOperatorTickedFirst) {
    {
        // Each block builds its own runtime and app, so neither a stored preference nor a draft
        // reaches the next case.
        TelepathyAsked a;
        a.storeOn();
        ASSERT_TRUE(a.drawAndWaitForTheReply());
        EXPECT_EQ(a.draft(), std::optional<bool>(true));
        EXPECT_EQ(a.ticks("true"), 1);
    }
    {
        TelepathyAsked a;
        a.storeOn();
        // The operator chooses false while the runtime has true stored. The two differ, so a reply
        // that overwrote the draft would show in the next checks.
        ASSERT_TRUE(a.drawAndWaitForTheReply([&a] { a.t.app.surfaces().draftTelepathySelection(false); }));
        EXPECT_EQ(a.asked(), 1);
        EXPECT_EQ(a.draft(), std::optional<bool>(false)) << "the operator's tick wins";
        EXPECT_EQ(a.ticks("true") + a.ticks("false"), 0) << "the box is left as the operator set it";
    }
    {
        // A reply without a "surfaces" object changes nothing; the page is drawn all the same.
        TelepathyAsked a;
        // Makes the runtime answer with status 200 and a list where an object is expected. The
        // reply is still handled, so the wait below ends, but the draft stays absent and no tick
        // script is sent.
        a.t.server.control(Json{{"faults", Json::array({Json{{"path", "/presence/telepathy/preferences/surfaces"},
                                                             {"status", 200}, {"body", "{\"surfaces\":[true]}"}}})}});
        ASSERT_TRUE(a.drawAndWaitForTheReply());
        EXPECT_EQ(a.draft(), std::nullopt);
        EXPECT_EQ(a.ticks("true") + a.ticks("false"), 0);
        EXPECT_TRUE(a.t.w.lastView<Pages::SurfacesPageView>() || a.t.w.lastView<Pages::SurfacesFallbackView>());
    }
}

}  // namespace
}  // namespace jev
