// The runtime's Data sources view in the main window's real web view, against the real runtime server: the
// application's import-more pushes move the view (and its count asks for the sources' rows again), and the view's
// hook posts "importMore", which starts a real run whose progress and count come back to the view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "app/features/capture_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "history/import_more.h"
#include "setup/setup_wizard.h"
#include "support/runtime_server.h"
#include "windowed_app.h"
#include "wiring/app_history_host.h"
#include "wiring/wire_product.h"
#include "wiring/app_setup_host.h"
#include "support/progress_wait.h"

using Json = nlohmann::json;

namespace jev::test {
namespace {

// Set-up's detection found Codex history on this computer.
class CodexDetected final : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    std::vector<SourceOption> detectedSources() override {
        return {{"codex-history", "Codex", "Sessions in ~/.codex", "", 1, true, false}};
    }
};

struct ViewRig {
    RuntimeServer server;
    WindowedApp a{[] {
        Overrides overrides;
        overrides.setup = [](JevDomoApp& app) { return std::make_unique<CodexDetected>(wiredSetupParts(app)); };
        return overrides;
    }()};
    std::string ui = "http://127.0.0.1:" + std::to_string(server.apiPort()) + "/ui/";

    ViewRig() {
        a.dir.write("support/runtime/deploy/domo/.env", "JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n");
    }
    void signIn() {
        a.app->supportFiles().setDeployDir(a.dir / "support" / "runtime" / "deploy" / "domo");
        a.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        a.app->session().setSessionCookieHeader(server.login());
        a.app->supportFiles().setOnboardingComplete(false);
    }
    Json value(const std::string& script) {
        const ScriptResult r = a.eval(script);
        return r.ok ? Json::parse(r.json, nullptr, false) : Json();
    }
    std::string data(const std::string& key) {
        const Json v = value("document.body.dataset." + key + " || ''");
        return v.is_string() ? v.get<std::string>() : "";
    }
    // How often the application called the page function `name`.
    int called(const std::string& name) {
        const Json n = value("window.__jevCalls.filter(function (c) { return c[0] === '" + name + "'; }).length");
        return n.is_number() ? n.get<int>() : -1;
    }
    std::vector<Json> sent(const std::string& path) {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (r.value("path", "") == path) out.push_back(Json::parse(r.value("body", "{}"), nullptr, false));
        return out;
    }
};

TEST(GtkDataSourcesView, ImportMorePushesMoveTheViewAndItsHookStartsARun) {
    JEV_REQUIRE_DISPLAY();
    ViewRig r;
    const auto transcript = r.a.dir / "home" / ".codex/sessions/2026/01/02" /
                            "rollout-2026-01-01T00-00-00-0a1b2c3d-0000-4000-8000-000000000001.jsonl";
    std::filesystem::create_directories(transcript.parent_path());
    std::ofstream(transcript) << "{\"type\":\"user\",\"cwd\":\"/nowhere\"}\n{\"type\":\"assistant\"}\n";
    const int status = r.a.run([&] {
        r.signIn();
        r.a.app->shell().showCompactWindow("sources", std::nullopt);
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                return r.a.shell->webView() && r.a.shell->webView()->currentURI().rfind(r.ui + "?compact=sources", 0) == 0 &&
                       r.data("view") == "sources";
            },
            std::chrono::seconds(30)))
            << (r.a.shell->webView() ? r.a.shell->webView()->currentURI() : "no web view");
        EXPECT_EQ(r.value("[typeof window.jevImportProgress, typeof window.jevDataSourcesRefresh, "
                          "typeof window.__jevImportMore]"),
                  Json({"function", "function", "function"}));
        // The view asked for its rows on opening and the application answered.
        ASSERT_TRUE(pumpMainUntil([&] { return r.called("jevSourcesAvailable") >= 1; }));

        // The application's pushes, as a run makes them.
        AppHistoryHost host(*r.a.app, r.a.shell);
        pushImportProgress(host, std::string("codex"), 1, 3);
        ASSERT_TRUE(pumpMainUntil([&] { return r.data("importProgress") == "1/3"; }));
        EXPECT_EQ(r.data("importSurface"), "codex");
        pushImportProgress(host, std::nullopt, 0, 5);
        ASSERT_TRUE(pumpMainUntil([&] { return r.data("importProgress") == "0/5"; }));
        EXPECT_EQ(r.data("importSurface"), "");
        const int rows = r.called("jevSourcesAvailable");
        pushImportMoreResult(host, 2);
        ASSERT_TRUE(pumpMainUntil([&] { return r.data("imported") == "2"; }));
        // The count asked for the rows again, and the application answered.
        EXPECT_TRUE(pumpMainUntil([&] { return r.called("jevSourcesAvailable") > rows; }));

        // The hook: a run for Codex started from the view, against the runtime.
        r.server.control({{"clear_requests", true}});
        const int results = r.called("jevDataSourcesRefresh");
        r.value("window.__jevImportMore('codex'); true");
        ASSERT_TRUE(pumpMainUntil([&] { return r.called("jevDataSourcesRefresh") > results; }, jev::test::kNoProgressLimit));
        EXPECT_EQ(r.data("imported"), "1");
        EXPECT_EQ(r.data("importProgress"), "1/1");
        EXPECT_EQ(r.value("window.__jevCalls.filter(function (c) { return c[0] === 'jevImportProgress'; }).slice(-2)"
                          ".map(function (c) { return c[1]; })"),
                  Json::parse(R"([{"surface": "codex", "done": 0, "total": 1}, {"surface": "codex", "done": 1, "total": 1}])"));
        const auto held = r.sent("/chat/sessions/import/held");
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0]["surface"], "codex");
        const auto imports = r.sent("/chat/sessions/import");
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0]["transcript_path"], transcript.string());
    });
    EXPECT_EQ(status, 0);
}

// The Data sources view's calendar switch: on records the runtime's yes and the operator's, off takes the
// operator's back; the view shows each state the application answers.
TEST(GtkDataSourcesView, TheCalendarSwitchTurnsReadingOnAndOff) {
    JEV_REQUIRE_DISPLAY();
    ViewRig r;
    const int status = r.a.run([&] {
        r.signIn();
        r.a.app->shell().showCompactWindow("sources", std::nullopt);
        ASSERT_TRUE(pumpMainUntil([&] { return r.a.shell->webView() && r.data("view") == "sources"; },
                                  jev::test::kNoProgressLimit));
        // The view asked for the state on opening: nothing is read yet.
        ASSERT_TRUE(pumpMainUntil([&] { return r.called("jevCalendarAccess") >= 1; }));
        EXPECT_EQ(r.value("document.getElementById('calendar').hidden"), false);
        EXPECT_EQ(r.value("document.getElementById('calendarSwitch').textContent"), "Read my calendar");

        r.value("document.getElementById('calendarSwitch').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return r.value("document.getElementById('calendarSwitch').dataset.on") == "true"; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(r.value("document.getElementById('calendarSwitch').textContent"), "Stop reading my calendar");
        int yeses = 0;
        for (const auto& q : r.server.requests())
            if (q.value("path", "") == "/calendar/reader" && q.value("method", "") == "POST") ++yeses;
        EXPECT_EQ(yeses, 1) << "the runtime's yes was recorded";

        r.value("document.getElementById('calendarSwitch').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] { return r.value("document.getElementById('calendarSwitch').dataset.on") == "false"; },
                                  jev::test::kNoProgressLimit));
        EXPECT_EQ(r.value("document.getElementById('calendarSwitch').textContent"), "Read my calendar");
        EXPECT_EQ(r.data("calendar"), "not-asked");
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
