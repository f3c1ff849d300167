// The surfaces page's controls against the real runtime over a real temporary home, answered into the headless
// main window: the exact answer scripts, the state and detect rows (an empty detect, an unreadable file, an
// unanswered drift check), switching, capture stop, removal and the feedback record.
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/features/reports_api.h"
#include "app/features/shell_api.h"
#include "platform/defaults.h"
#include "platform/headless/headless.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "support/fake_claude.h"
#include "support/main_loop_stall.h"
#include "setup/setup_wizard.h"
#include "support/quiet_setup.h"
#include "surfaces/tool_paths.h"
#include "settled_fixture.h"
#include "wiring/app_setup_host.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

// The scan's answers are the test's: the detected tools, the history table, the persona choice.
class PageSetup final : public jev::test::QuietSetup {
public:
    std::vector<SourceOption> surfaces;
    std::map<std::string, std::string> histories = {{"vscode", "vscode-history"}, {"cursor", "cursor-history"}};
    std::optional<bool> persona;
    int forcedScans = 0;

    std::vector<SourceOption> detectedSurfaces() override { return surfaces; }
    std::map<std::string, std::string> surfaceToHistorySource() override { return histories; }
    std::optional<bool> personaChoice() override { return persona; }
    void detectSetupEnvironment(bool, bool force) override { forcedScans += force; }
};

struct RecordArgs {
    Json manifest;
    std::string appVersion, persona;
    std::vector<std::string> protectedTools;
    std::set<std::string> asked, tried;
};

class RecordingReports final : public ReportsApi {
public:
    std::optional<RecordArgs> last;
    void sendBetaHeartbeat() override {}
    void forgetHealthReportInstallID() override {}
    void refreshHealthOverall() override {}
    std::optional<FeedbackAttachment> connectedToolsRecord(const Json& manifest, const std::string& appVersion,
                                                           const std::string& persona,
                                                           const std::vector<std::string>& protectedTools,
                                                           const std::set<std::string>& asked,
                                                           const std::set<std::string>& tried,
                                                           std::chrono::system_clock::time_point) override {
        last = RecordArgs{manifest, appVersion, persona, protectedTools, asked, tried};
        return FeedbackAttachment{"jev-connected-tools.json", "{}"};
    }
};

SourceOption option(const std::string& id, bool available = true) {
    SourceOption o;
    o.id = id;
    o.available = available;
    return o;
}

class Page : public SettledFixture {
protected:
    PageSetup* setup_ = nullptr;
    RecordingReports* reports_ = nullptr;

    void replace(JevDomoApp&, Features& f) override {
        auto setup = std::make_unique<PageSetup>();
        setup_ = setup.get();
        f.setup = std::move(setup);
        auto reports = std::make_unique<RecordingReports>();
        reports_ = reports.get();
        f.reports = std::move(reports);
    }
    void SetUp() override {
        SettledFixture::SetUp();
        fx_.app->shell().showWindow();
    }

    // Every script the page got that calls `function`, in order.
    std::vector<std::string> answers(const std::string& function) {
        std::vector<std::string> out;
        const std::string head = "window." + function + " && window." + function + "(";
        for (auto* window : headless<HeadlessWindowSystem>(fx_.platform->windows).mainWindows())
            if (auto* view = dynamic_cast<HeadlessWebView*>(window->webView()))
                for (const auto& script : view->scripts())
                    if (script.rfind(head, 0) == 0) out.push_back(script);
        return out;
    }
    // Waits for the next answer to `function` after `start` and returns its argument as JSON.
    Json nextAnswer(const std::string& function, const std::function<void()>& start) {
        const std::size_t before = answers(function).size();
        start();
        EXPECT_TRUE(pumpMainUntil([&] { return answers(function).size() > before; }, std::chrono::seconds(60)));
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
        const auto all = answers(function);
        if (all.size() <= before) return Json();
        const std::string& script = all[before];
        const std::string head = "window." + function + " && window." + function + "(";
        const std::string closing = ");";
        EXPECT_EQ(script.substr(script.size() - closing.size()), closing) << script;
        return Json::parse(script.substr(head.size(), script.size() - head.size() - closing.size()));
    }
    Json toggle(const std::string& surface, bool on) {
        return nextAnswer("jevSurfaceResult", [&] { s().handleSurfaceToggle(surface, on); });
    }
    Json detect() { return nextAnswer("jevSurfaces", [&] { s().pushSurfaceDetect(); }); }
    std::vector<std::string> listed(const char* key) {
        return fx_.app->defaults().stringList(key).value_or(std::vector<std::string>{});
    }
};

TEST_F(Page, TheStateEndsWithTheClaudeAppRowAndAnswersTheExactScript) {
    const std::size_t asked = server_.requests().size();
    s().pushSurfaceState();
    ASSERT_EQ(answers("jevSurfaces").size(), 1u);
    std::string rows;
    for (const char* id : {"codex", "cursor", "vscode", "gemini", "qwen", "anythingllm", "claude-code", "codewhale", "dsh",
                           "antigravity", "opencode"})
        rows += std::string(R"({"on":false,"surface":")") + id + R"("},)";
    EXPECT_EQ(answers("jevSurfaces")[0], "window.jevSurfaces && window.jevSurfaces([" + rows +
                                             R"({"available":false,"on":false,"surface":"claude-desktop"}]);)");
    EXPECT_EQ(server_.requests().size(), asked) << "the state push asks the runtime nothing";

    ASSERT_TRUE(toggle("cursor", true)["ok"]);
    s().pushSurfaceState();
    EXPECT_NE(answers("jevSurfaces")[1].find(R"({"on":true,"surface":"cursor"})"), std::string::npos);
}

TEST_F(Page, SwitchingOnAndOffAnswersTheResultWithThePresenceReadAfter) {
    const Json on = toggle("cursor", true);
    EXPECT_EQ(on, (Json{{"surface", "cursor"}, {"ok", true}, {"on", true}, {"message", "Cursor connected"}}));
    EXPECT_EQ(mcpStatus(heldKey("cursor")), 200);
    const std::string key = heldKey("cursor");
    const Json off = toggle("cursor", false);
    EXPECT_EQ(off, (Json{{"surface", "cursor"}, {"ok", true}, {"on", false}, {"message", "Cursor disconnected"}}));
    EXPECT_EQ(mcpStatus(key), 401);

    // A refused connect: "ok" false with the transaction's sentence, and the presence as it stands.
    put(ToolPaths::url(home(), ToolFile::geminiSettings), "{ not json");
    const Json refused = toggle("gemini", true);
    EXPECT_FALSE(refused["ok"]);
    EXPECT_FALSE(refused["on"]);
    EXPECT_EQ(refused["message"].get<std::string>().rfind("Gemini CLI was not changed: ", 0), 0u) << refused;
}

TEST_F(Page, ClaudeCodeReadsOnWhileOnlyTheClaudeAppEntryRemains) {
    // The Claude app is there: its configuration file exists.
    put(ToolPaths::url(home(), ToolFile::claudeDesktopConfig), "{}");
    ASSERT_TRUE(toggle("claude-code", true)["ok"]);
    ASSERT_TRUE(s().files().surfaceEntryPresent("claude-desktop", std::nullopt));
    fs::remove(ToolPaths::url(home(), ToolFile::claudeJson));
    ASSERT_FALSE(s().files().surfaceEntryPresent("claude-code", std::nullopt));
    const Json answer = nextAnswer("jevSurfaceResult", [&] { s().pushSurfaceResult("claude-code", std::string("x")); });
    EXPECT_TRUE(answer["on"]) << answer;
    // Without the Claude app's entry too, it reads off.
    fs::remove(ToolPaths::url(home(), ToolFile::claudeDesktopConfig));
    EXPECT_FALSE(nextAnswer("jevSurfaceResult", [&] { s().pushSurfaceResult("claude-code", std::string("x")); })["on"]);
}

TEST_F(Page, TheClaudeAppFixAnswersClaudesRowLikeEveryOtherResult) {
    // The Claude app is there with no entry of ours; Claude Code is not registered, but its key is stored.
    put(ToolPaths::url(home(), ToolFile::claudeDesktopConfig), "{}");
    put(fx_.support() / "hooks/claude-code.env", "JEV_API_URL=http://127.0.0.1:8111\nJEV_API_KEY=sk_surface-Key1\n");
    const Json answer = nextAnswer("jevSurfaceResult", [&] { s().handleClaudeDesktopFix(); });
    // The presence the result push reads: the Claude app's entry counts for Claude's row.
    EXPECT_EQ(answer, (Json{{"surface", "claude-code"},
                            {"ok", true},
                            {"message", "Connected. Quit Claude fully and open it again to load Jev in chat and CoWork."},
                            {"on", true}}));
    EXPECT_TRUE(s().files().surfaceEntryPresent("claude-desktop", std::nullopt));
    // A Fix that cannot put the entry back answers a failure with the reason.
    put(ToolPaths::url(home(), ToolFile::claudeDesktopConfig), R"({"mcpServers": {"jev": {"command": "/opt/x"}}})");
    const Json refused = nextAnswer("jevSurfaceResult", [&] { s().handleClaudeDesktopFix(); });
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["message"], "Claude chat and CoWork: not connected. Claude already has another connection named Jev.");
}

TEST_F(Page, AnEmptyDetectSendsAnEmptyList) {
    LogCapture log;
    const Json rows = detect();
    EXPECT_EQ(rows, Json::array());
    EXPECT_EQ(answers("jevSurfaces").back(), "window.jevSurfaces && window.jevSurfaces([]);");
    EXPECT_TRUE(log.contains("[surfaces] detect: 0 options: "));
    EXPECT_TRUE(log.contains("[surfaces] detect: EMPTY, pushing [] (every row will read Get it)"));
    EXPECT_EQ(setup_->forcedScans, 1);
}

TEST_F(Page, TheDetectRowsCarryPresenceAndDriftWithTheClaudeAppLast) {
    ASSERT_TRUE(toggle("cursor", true)["ok"]);
    // Gemini CLI's settings file is a folder: there, but not readable as a file.
    fs::create_directories(ToolPaths::url(home(), ToolFile::geminiSettings));
    // The runtime does not answer for Codex: its drift is unknown, which counts as drift.
    fault("GET", "/actors/codex", 500, 10);
    setup_->surfaces = {option("cursor"), option("gemini"), option("codex"), option("opencode", false)};
    server_.control({{"clear_requests", true}});
    LogCapture log;
    const Json rows = detect();
    ASSERT_EQ(rows.size(), 5u) << rows;
    EXPECT_EQ(rows[0], (Json{{"surface", "cursor"}, {"available", true}, {"on", true}, {"drift", false}}));
    EXPECT_EQ(rows[1], (Json{{"surface", "gemini"}, {"available", true}, {"on", false}, {"drift", true}}));
    EXPECT_EQ(rows[2], (Json{{"surface", "codex"}, {"available", true}, {"on", false}, {"drift", true}}));
    EXPECT_EQ(rows[3], (Json{{"surface", "opencode"}, {"available", false}, {"on", false}, {"drift", false}}));
    EXPECT_EQ(rows[4]["surface"], "claude-desktop");
    EXPECT_EQ(rows[4]["drift"], false);
    EXPECT_TRUE(log.contains("[surfaces] detect: 4 options: cursor=true gemini=true codex=true opencode=false"));
    EXPECT_TRUE(log.contains("is there but could not be read"));
    EXPECT_TRUE(requestsTo("/actors/gemini").empty()) << "an unreadable file asks the runtime nothing";
    EXPECT_FALSE(requestsTo("/actors/cursor").empty());
    EXPECT_FALSE(requestsTo("/actors/codex").empty());

    // Beside the rows, what connecting each tool found here changes: the tool that is not here is left out.
    const auto previews = answers("jevSurfaceChanges");
    ASSERT_EQ(previews.size(), 1u);
    const std::string head = "window.jevSurfaceChanges && window.jevSurfaceChanges(";
    const Json preview = Json::parse(previews[0].substr(head.size(), previews[0].size() - head.size() - 2));
    const std::string jev = preview.value("jev", "");
    ASSERT_FALSE(jev.empty()) << preview;
    ASSERT_EQ(preview["groups"].size(), 3u) << preview;
    EXPECT_EQ(preview["groups"][0],
              (Json{{"surface", "cursor"}, {"title", "Cursor"},
                    {"rows", {{{"path", "~/.cursor/hooks.json"},
                               {"what", "Hooks that wake " + jev + " when a session starts and keep the conversation when it ends"}},
                              {{"path", "~/.cursor/mcp.json"}, {"what", jev + "'s connection"}}}}}));
    EXPECT_EQ(preview["groups"][1]["surface"], "gemini");
    EXPECT_EQ(preview["groups"][2]["surface"], "codex");
    EXPECT_EQ(preview["groups"][2]["rows"].size(), 3u);
}

TEST_F(Page, StoppingCaptureAnswersWithOneObject) {
    // A tool without hooks but with a history: only its reading stops.
    EXPECT_EQ(nextAnswer("jevCaptureResult", [&] { s().stopSurfaceCapture("vscode"); }),
              (Json{{"ok", true}, {"surface", "vscode"}}));
    EXPECT_EQ(listed("jevCaptureStopped"), (std::vector<std::string>{"vscode"}));

    // Neither hooks nor a history, or no surface at all: no answer.
    for (const std::optional<std::string>& surface : {std::optional<std::string>("anythingllm"), std::optional<std::string>()}) {
        s().stopSurfaceCapture(surface);
        s().surfaceQueue().waitUntilIdle();
        pumpMainPending();
    }
    EXPECT_EQ(answers("jevCaptureResult").size(), 1u);

    // A tool with hooks: they go (backed up first) and its reading stops.
    ASSERT_TRUE(toggle("cursor", true)["ok"]);
    ASSERT_TRUE(s().files().surfaceHooksPresent("cursor"));
    EXPECT_EQ(nextAnswer("jevCaptureResult", [&] { s().stopSurfaceCapture("cursor"); }),
              (Json{{"ok", true}, {"surface", "cursor"}}));
    EXPECT_EQ(listed("jevCaptureStopped"), (std::vector<std::string>{"vscode", "cursor"}));
    bool backedUp = false;
    for (const auto& entry : fs::directory_iterator(fx_.support() / "backups" / "settings.noindex"))
        backedUp |= entry.path().filename().string().find("cursor-capture-off") != std::string::npos;
    EXPECT_TRUE(backedUp);
    EXPECT_TRUE(s().files().surfaceEntryPresent("cursor", std::nullopt)) << "the connection itself stays";
}

TEST_F(Page, ACaptureStopThatCannotChangeTheHooksSaysWhyAndKeepsReading) {
    put(ToolPaths::url(home(), ToolFile::cursorHooks), "{ not json");
    const Json answer = nextAnswer("jevCaptureResult", [&] { s().stopSurfaceCapture("cursor"); });
    EXPECT_EQ(answer["surface"], "cursor");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_FALSE(answer.value("message", "").empty());
    EXPECT_TRUE(listed("jevCaptureStopped").empty());
}

TEST_F(Page, RemovalForgetsOnlyAfterASuccessfulDisconnect) {
    struct Case {
        std::string surface;
        std::function<void()> arrange;
        bool ok;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        // The disconnect is refused: nothing is forgotten.
        {"opencode", [&] { put(ToolPaths::url(home(), ToolFile::opencodeConfig), "{ not json"); }, false,
         "OpenCode was not changed: "},
        // The capture hooks cannot be taken out: the tool is not disconnected.
        {"gemini", [&] { put(ToolPaths::url(home(), ToolFile::geminiSettings), "{ not json"); }, false,
         "Gemini CLI was not changed: "},
        {"cursor", [&] { ASSERT_TRUE(toggle("cursor", true)["ok"]); }, true, "Cursor disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        c.arrange();
        const auto before = listed("jevSurfaceRemoved");
        const Json answer = nextAnswer("jevSurfaceRemoved", [&] { s().removeSurface(c.surface, true); });
        EXPECT_EQ(answer["surface"], c.surface);
        EXPECT_EQ(answer["ok"], c.ok);
        EXPECT_EQ(answer["forget"], true);
        EXPECT_EQ(answer["message"].get<std::string>().rfind(c.messageStart, 0), 0u) << answer;
        auto expected = before;
        if (c.ok) expected.push_back(c.surface);
        EXPECT_EQ(listed("jevSurfaceRemoved"), expected);
    }
    EXPECT_FALSE(s().files().surfaceEntryPresent("cursor", std::nullopt));
    EXPECT_EQ(listed("jevCaptureStopped"), (std::vector<std::string>{"cursor"}));
    // Removing without forgetting leaves the list as it is (connecting again took Cursor off it).
    ASSERT_TRUE(toggle("cursor", true)["ok"]);
    const auto before = listed("jevSurfaceRemoved");
    const Json again = nextAnswer("jevSurfaceRemoved", [&] { s().removeSurface("cursor", false); });
    EXPECT_EQ(again["ok"], true);
    EXPECT_EQ(again["forget"], false);
    EXPECT_EQ(listed("jevSurfaceRemoved"), before);
}

TEST_F(Page, TheFeedbackRecordNamesTheToolsProtectedOnesAndThePersona) {
    ASSERT_TRUE(s().updateSurfacesManifest([](Json& m) {
        m["surfaces"] = {{"codex", Json::object()}, {"claude-code", Json::object()}};
        m["guidanceReceipts"] = {{"vscode", Json::object()}, {"cursor", Json::object()}};
        return true;
    }));
    struct Case {
        std::optional<bool> choice;
        std::string persona;
    };
    for (const auto& c : std::vector<Case>{{true, "jev"}, {false, "memory"}, {std::nullopt, "memory"}}) {
        setup_->persona = c.choice;
        const auto attachment = s().connectedToolsRecordForFeedback();
        ASSERT_TRUE(attachment);
        EXPECT_EQ(attachment->name, "jev-connected-tools.json");
        ASSERT_TRUE(reports_->last);
        EXPECT_EQ(reports_->last->persona, c.persona);
        EXPECT_EQ(reports_->last->protectedTools, (std::vector<std::string>{"claude-code", "vscode"}));
        EXPECT_EQ(reports_->last->appVersion, fx_.app->supportFiles().bundledAppVersion());
        EXPECT_EQ(reports_->last->manifest, s().files().readSurfacesManifest());
    }
}

// The product's wizard, with its real scan of this computer, finding every configurable tool.
class EveryToolWizard final : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    std::vector<SourceOption> detectedSurfaces() override {
        std::vector<SourceOption> all;
        for (const auto& id : Surfaces::configurableSurfaceIds()) all.push_back(option(id));
        return all;
    }
};

class DetectStall : public Page {
protected:
    void replace(JevDomoApp& app, Features& f) override { f.setup = std::make_unique<EveryToolWizard>(wiredSetupParts(app)); }
};

// The figure of the detect pass (the real scan included): while every surface's check runs, with a `claude` that
// answers only after 2 s, the main loop stays free. A ticker thread queues a stamp on the main thread every 5 ms;
// the longest wait of a stamp is the longest stall.
TEST_F(DetectStall, ADetectPassOverEverySurfaceLeavesTheMainLoopFreeWhileClaudeTakesTwoSeconds) {
    // Cursor is connected; Claude Code is not in ~/.claude.json, so its check asks the slow `claude`.
    ASSERT_TRUE(toggle("cursor", true)["ok"]);
    jev::test::TempDir bin("slowclaude");
    jev::test::FakeClaude claude(bin.path());
    for (const char* sub : {"get", "add", "remove", "list"}) claude.delay(sub, 2);
    jev::test::ScopedToolFolder tools(bin.path());
    const std::size_t claudeCallsBefore = claude.calls().size();

    using Clock = std::chrono::steady_clock;
    jev::test::MainLoopStallProbe stalls;
    const auto started = Clock::now();
    const Json rows = detect();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double stallMs = stalls.stop();

    ASSERT_EQ(rows.size(), Surfaces::configurableSurfaceIds().size() + 1) << rows;
    EXPECT_GT(claude.calls().size(), claudeCallsBefore) << "the pass asked `claude`";
    std::cout << "[ figure ] detect pass over " << rows.size() << " rows: " << seconds << " s; longest main-loop stall "
              << stallMs << " ms" << std::endl;
    RecordProperty("longest_main_loop_stall_ms", std::to_string(stallMs));
    EXPECT_LT(stallMs, 1000.0) << "a 2 s `claude` run held the main loop";
}

}  // namespace
}  // namespace jev::surfaces::test
