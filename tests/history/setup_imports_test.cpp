// Set-up imports against the real runtime server: transcripts sent whole, one after another; the reading begun
// after the third success (or after all of them when there are fewer) and nudged once more at the end; failed
// and unreadable files counted in the gate without stopping the run; the last accepted source as the receipt.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "history/setup_imports.h"
#include "platform/life_token.h"
#include "platform/main_loop.h"
#include "shell/bridge_fixture.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "wiring/app_history_host.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

constexpr const char* kGate = "window.jevUpdateImportGate && window.jevUpdateImportGate(";

// The run's host as the application gives it, noting the order in which the run asks for imports and the reading
// (the runtime may answer two requests in flight in either order).
struct AskingOrder : SetupImports::Host {
    explicit AskingOrder(std::shared_ptr<SetupImports::Host> app) : app(std::move(app)) {}
    void importSession(const Json& body, std::function<void(Result<Json>)> done) override {
        note("import " + body.value("title", "?"));
        app->importSession(body, std::move(done));
    }
    void extractNow() override {
        note("extract");
        app->extractNow();
    }
    void beginExtraction(std::function<void()> then) override {
        app->beginExtraction([this, then = std::move(then)] {
            note("extract");
            then();
        });
    }
    void updateGate(const ImportGate& gate) override { app->updateGate(gate); }
    void writeReceipt(const std::string& sourceID) override { app->writeReceipt(sourceID); }
    void inBackground(std::function<void()> fn) override { app->inBackground(std::move(fn)); }

    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        asked.push_back(what);
    }
    Strings askedSoFar() {
        std::lock_guard lock(mutex);
        return asked;
    }
    std::shared_ptr<SetupImports::Host> app;
    std::mutex mutex;
    Strings asked;
};

struct Chain {
    Chain() {
        f.app->session().setSessionCookieHeader(server.login());
        f.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        // The reading, once begun, stays under way (so first light is not reached before the last gate), and its
        // watch writes the busy line after the gate: the gate's line is the one kept when the last gate came.
        server.control({{"faults", Json::array({{{"path", "/ingest/extraction-status"}, {"status", 200},
                                                  {"body", R"({"phase":"extracting","running":true})"}, {"times", 100000}}})}});
        observer = f.app->setup().onSessionChanged([this](const SetupSession& s) {
            if (done() && !gateLine) gateLine = s.setupBusyText;
        });
    }
    ~Chain() { f.app->setup().removeSessionObserver(observer); }

    // `count` transcripts of the source, "<prefix>0.jsonl" on.
    std::vector<ImportCandidate> files(int count, const std::string& source = "codex-history",
                                       const std::string& prefix = "t") {
        std::vector<ImportCandidate> out;
        for (int i = 0; i < count; ++i)
            out.push_back({"codex", source, dir.write(prefix + std::to_string(i) + ".jsonl", "{\"n\":" + std::to_string(i) + "}\n")});
        return out;
    }

    // The import and extraction requests, in the order the runtime answered them: "import <title>" or "extract".
    Strings traffic() {
        Strings out;
        for (const Json& r : server.requests()) {
            const std::string path = r["path"];
            if (path == "/ingest/extract-now") out.push_back("extract");
            if (path == "/chat/sessions/import")
                out.push_back("import " + Json::parse(r["body"].get<std::string>()).value("title", "?"));
        }
        return out;
    }
    std::size_t count(const std::string& entry) {
        const Strings t = traffic();
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), entry));
    }

    // Every gate the page was given, in order.
    std::vector<Json> gates() {
        std::vector<Json> out;
        for (const std::string& script : f.view().scripts()) {
            if (!script.starts_with(kGate)) continue;
            const std::string json = script.substr(std::string(kGate).size(), script.size() - std::string(kGate).size() - 2);
            out.push_back(Json::parse(json));
        }
        return out;
    }
    bool done() {
        const auto g = gates();
        return !g.empty() && g.back()["done"] == true;
    }

    void run(std::vector<ImportCandidate> candidates, bool trigger, std::size_t extracts) {
        asking = std::make_shared<AskingOrder>(appSetupImportsHost(*f.app, life.weak()));
        SetupImports::run(std::move(candidates), trigger, asking);
        ASSERT_TRUE(pumpMainUntil([&] { return done() && count("extract") >= extracts; })) << testing::PrintToString(traffic());
        pumpMainUntil([] { return false; }, std::chrono::milliseconds(150));  // nothing more comes
    }

    std::optional<std::string> receipt() {
        const auto file = f.app->supportFiles().stateFileURL();
        const Json state = Json::parse(test::readText(*file), nullptr, false);
        if (!state.is_object() || !state.contains("onboarding_source_receipt")) return std::nullopt;
        return state["onboarding_source_receipt"].get<std::string>();
    }

    test::RuntimeServer server;
    test::BridgeFixture f{"JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n"};
    test::TempDir dir{"transcripts"};
    LifeToken life;
    std::optional<std::optional<std::string>> gateLine;
    std::size_t observer = 0;
    std::shared_ptr<AskingOrder> asking;
};

TEST(SetupImports, TenFilesBeginTheReadingAfterTheThirdAndNudgeItAtTheEnd) {
    Chain c;
    c.run(c.files(10), true, 2);
    EXPECT_EQ(c.asking->askedSoFar(), (Strings{"import t0", "import t1", "import t2", "extract", "import t3", "import t4",
                                              "import t5", "import t6", "import t7", "import t8", "import t9", "extract"}));
    // The runtime got each file once, in order, and the reading twice: the first once the third file was in (it may
    // answer that one after the next file, which went while it was in flight).
    Strings traffic = c.traffic();
    const auto firstExtract = std::find(traffic.begin(), traffic.end(), "extract");
    ASSERT_NE(firstExtract, traffic.end());
    EXPECT_GT(firstExtract - traffic.begin(), std::find(traffic.begin(), traffic.end(), "import t2") - traffic.begin());
    traffic.erase(firstExtract);
    EXPECT_EQ(traffic, (Strings{"import t0", "import t1", "import t2", "import t3", "import t4", "import t5", "import t6",
                                "import t7", "import t8", "import t9", "extract"}));
    const auto gates = c.gates();
    ASSERT_EQ(gates.size(), 11u);  // one per file, then the end
    EXPECT_EQ(gates[0], (Json{{"attempted", 1}, {"total", 10}, {"succeeded", 1}, {"failed", 0}, {"failures", Json::array()}, {"done", false}}));
    EXPECT_EQ(gates.back(), (Json{{"attempted", 10}, {"total", 10}, {"succeeded", 10}, {"failed", 0}, {"failures", Json::array()}, {"done", true}}));
    EXPECT_EQ(c.gateLine, std::optional<std::optional<std::string>>("Imported 10 sessions"));

    // What the runtime holds: each file whole, under its title, for the project of set-up.
    Json first;
    for (const Json& r : c.server.requests())
        if (r["path"] == "/chat/sessions/import" && first.is_null()) first = Json::parse(r["body"].get<std::string>());
    EXPECT_EQ(first["transcript"], "{\"n\":0}\n");
    EXPECT_EQ(first["scope"], "all");
    EXPECT_EQ(first["project"], "jev");
    EXPECT_EQ(first["surface"], "codex");
    EXPECT_TRUE(first["last_message_at"].get<std::string>().ends_with("Z"));
    for (const char* absent : {"cwd", "started_at", "file_bytes", "file_sha256"}) EXPECT_FALSE(first.contains(absent)) << absent;
}

TEST(SetupImports, FewerThanThreeFilesBeginTheReadingWhenAllHaveLanded) {
    Chain c;
    c.run(c.files(2), true, 2);
    EXPECT_EQ(c.traffic(), (Strings{"import t0", "import t1", "extract", "extract"}));
}

TEST(SetupImports, FailuresAreCountedAndTheReadingStillBegins) {
    Chain c;
    c.server.control({{"faults", Json::array({{{"path", "/chat/sessions/import"}, {"status", 500}, {"body", R"({"detail":"disk full"})"}, {"times", 5}}})}});
    c.run(c.files(5), true, 1);
    EXPECT_EQ(c.traffic(), (Strings{"import t0", "import t1", "import t2", "import t3", "import t4", "extract"}));
    const Json last = c.gates().back();
    EXPECT_EQ(last["attempted"], 5);
    EXPECT_EQ(last["succeeded"], 0);
    EXPECT_EQ(last["failed"], 5);
    EXPECT_EQ(last["failures"][0], "t0.jsonl: HTTP 500 from /chat/sessions/import: {\"detail\":\"disk full\"}");
    EXPECT_EQ(c.receipt(), std::nullopt);
    EXPECT_EQ(c.gateLine, std::optional<std::optional<std::string>>("Imported 0 of 5 sessions; 5 need retry"));
}

TEST(SetupImports, AnUnreadableFileIsListedWithoutARequest) {
    Chain c;
    auto candidates = c.files(1, "codex-history", "good");
    candidates.insert(candidates.begin(), ImportCandidate{"codex", "codex-history", c.dir.write("empty.jsonl", " \n\t\n")});
    candidates.push_back({"codex", "codex-history", c.dir.write("latin1.jsonl", "caf\xe9\n")});
    candidates.push_back({"codex", "codex-history", c.dir / "gone.jsonl"});
    c.run(candidates, false, 0);
    EXPECT_EQ(c.traffic(), Strings{"import good0"});
    EXPECT_EQ(c.gates().back()["failures"], (Json{"empty.jsonl: could not be read as a non-empty UTF-8 transcript",
                                                  "latin1.jsonl: could not be read as a non-empty UTF-8 transcript",
                                                  "gone.jsonl: could not be read as a non-empty UTF-8 transcript"}));
    EXPECT_EQ(c.gates().back()["attempted"], 4);
}

TEST(SetupImports, WithoutTheTriggerNothingAsksForReading) {
    Chain c;
    c.run(c.files(4), false, 0);
    EXPECT_EQ(c.count("extract"), 0u);
    EXPECT_EQ(c.count("import t3"), 1u);
}

TEST(SetupImports, TheReceiptNamesTheLastAcceptedSource) {
    Chain c;
    auto candidates = c.files(1, "codex-history", "a");
    for (auto& more : c.files(1, "claude-code-history", "b")) candidates.push_back(more);
    candidates.push_back({"codex", "cursor-history", c.dir.write("c.jsonl", "")});  // unreadable: no receipt
    c.run(candidates, false, 0);
    EXPECT_EQ(c.receipt(), "claude-code-history");
}

// The vault's connection and the transcripts go side by side (the first transcript may land before the vault's
// confirmation, which waits for its registration).
TEST(SetupImports, ATickedVaultIsConnectedAsTheTranscriptsGo) {
    Chain c;
    ObsidianVault vault;
    vault.path = c.dir.path().string();
    vault.name = c.dir.path().filename().string();
    c.f.app->capture().vaultsLanded({vault});
    c.f.root.write("home/.codex/sessions/2025/01/02/rollout-1.jsonl", "{}\n");
    // The vault's sentence becomes the set-up busy line when it comes (a gate may replace it afterwards).
    std::vector<std::string> lines;
    const std::size_t watching = c.f.app->setup().onSessionChanged([&](const SetupSession& s) {
        if (s.setupBusyText) lines.push_back(*s.setupBusyText);
    });
    c.f.app->setup().startSelectedImports({"obsidian-vault", "codex-history"}, false);
    ASSERT_TRUE(pumpMainUntil([&] { return c.done(); }));
    Strings paths;
    for (const Json& r : c.server.requests())
        if (r["path"] != "/health" && r["path"] != "/auth/login" && r["path"] != "/users/me/mcp-key") paths.push_back(r["path"]);
    const auto registered = std::find(paths.begin(), paths.end(), "/ingest/folder/register");
    const auto confirmed = std::find_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with("/confirm"); });
    EXPECT_LT(registered, confirmed) << testing::PrintToString(paths);
    EXPECT_NE(confirmed, paths.end()) << testing::PrintToString(paths);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/chat/sessions/import"), 1) << testing::PrintToString(paths);
    ASSERT_TRUE(pumpMainUntil([&] {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Obsidian connected: "); });
    })) << testing::PrintToString(lines);
    c.f.app->setup().removeSessionObserver(watching);
}

TEST(SetupImports, NoCandidatesMarkTheGateDoneAndBeginTheReading) {
    Chain c;
    c.f.app->setup().startSelectedImports({"codex-history"}, true);
    ASSERT_TRUE(pumpMainUntil([&] { return c.done() && c.count("extract") == 1; }));
    EXPECT_EQ(c.gates(), (std::vector<Json>{{{"attempted", 0}, {"total", 0}, {"succeeded", 0}, {"failed", 0}, {"failures", Json::array()}, {"done", true}}}));
    EXPECT_EQ(c.f.app->setup().session().setupBusyText, std::nullopt);
}

TEST(SetupImports, OneOfTwoFailingBeginsTheReadingOnlyAfterTheLastFile) {
    Chain c;
    c.server.control({{"faults", Json::array({{{"path", "/chat/sessions/import"}, {"status", 500}, {"times", 1}}})}});
    c.run(c.files(2), true, 1);
    EXPECT_EQ(c.traffic(), (Strings{"import t0", "import t1", "extract"}));
    EXPECT_EQ(c.gates().back()["succeeded"], 1);
    EXPECT_EQ(c.gates().back()["failed"], 1);
    EXPECT_EQ(c.gateLine, std::optional<std::optional<std::string>>("Imported 1 of 2 sessions; 1 need retry"));
}

// Of forty transcripts in the tool's folder only the thirty newest are tried, and the gate counts thirty.
TEST(SetupImports, FortyTranscriptsTryTheThirtyNewest) {
    Chain c;
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
    for (int i = 0; i < 40; ++i) {
        const fs::path file = c.f.root.write("home/.codex/sessions/2025/01/02/rollout-" + std::to_string(100 + i) + ".jsonl",
                                             "{\"n\":" + std::to_string(i) + "}\n");
        fs::last_write_time(file, base + std::chrono::minutes(i));
    }
    c.f.app->setup().startSelectedImports({"codex-history"}, false);
    ASSERT_TRUE(pumpMainUntil([&] { return c.done(); }, std::chrono::seconds(60)));
    Strings expected;
    for (int i = 139; i >= 110; --i) expected.push_back("import rollout-" + std::to_string(i));
    EXPECT_EQ(c.traffic(), expected);
    const auto gates = c.gates();
    EXPECT_EQ(gates.front(), (Json{{"attempted", 0}, {"total", 30}, {"succeeded", 0}, {"failed", 0}, {"failures", Json::array()}, {"done", false}}));
    EXPECT_EQ(gates.back()["total"], 30);
    EXPECT_EQ(gates.back()["succeeded"], 30);
}

// A chosen vault that connects is the proof of a data source even with no transcript, and its sentence is the
// set-up busy line; the reading starts at once.
TEST(SetupImports, AVaultAloneLeavesAReceiptAndItsSentence) {
    Chain c;
    ObsidianVault vault;
    vault.path = c.dir.path().string();
    vault.name = c.dir.path().filename().string();
    c.f.app->capture().vaultsLanded({vault});
    std::vector<std::string> lines;
    const std::size_t watching = c.f.app->setup().onSessionChanged([&](const SetupSession& s) {
        if (s.setupBusyText && (lines.empty() || lines.back() != *s.setupBusyText)) lines.push_back(*s.setupBusyText);
    });
    c.f.app->setup().startSelectedImports({"obsidian-vault", "codex-history"}, true);
    ASSERT_TRUE(pumpMainUntil([&] { return c.receipt().has_value() && c.count("extract") == 1; }))
        << testing::PrintToString(c.traffic());
    ASSERT_TRUE(pumpMainUntil([&] {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Obsidian connected: "); });
    })) << testing::PrintToString(lines);
    c.f.app->setup().removeSessionObserver(watching);
    EXPECT_FALSE(c.receipt()->empty());
    EXPECT_EQ(c.count("import t0"), 0u);
    EXPECT_EQ(c.gates().front(), (Json{{"attempted", 0}, {"total", 0}, {"succeeded", 0}, {"failed", 0}, {"failures", Json::array()}, {"done", true}}));
}

}  // namespace
}  // namespace jev
