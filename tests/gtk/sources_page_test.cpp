// The set-up history sources page in the shell's real web view, against the real runtime server: the page draws
// its cards and the export control, and ticking a card sends "sourceToggles" through the bridge, the estimate is
// asked of the runtime and its line appears in the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "gtk_world.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "windowed_app.h"
#include "wiring/wire_product.h"
#include "wiring/app_setup_host.h"

using Json = nlohmann::json;

namespace jev::test {
namespace {

// The wizard with what set-up's detection found on this computer: two tools with history.
class DetectingWizard final : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    std::vector<SourceOption> detectedSources() override {
        return {{"codex-history", "Codex", "Sessions in ~/.codex", "", 12, true, false},
                {"claude-code-history", "Claude Code", "Projects in ~/.claude", "", 30, true, false},
                {"cursor-history", "Cursor", "Not on this computer", "", 0, false, false}};
    }
};

Overrides detecting() {
    Overrides overrides;
    overrides.setup = [](JevDomoApp& a) { return std::make_unique<DetectingWizard>(wiredSetupParts(a)); };
    return overrides;
}

Json value(WindowedApp& a, const std::string& script) {
    const ScriptResult r = a.eval(script);
    return r.ok ? Json::parse(r.json, nullptr, false) : Json();
}

TEST(GtkSourcesPage, DrawsCardsAndTheExportControlAndATickReachesTheRuntime) {
    JEV_REQUIRE_DISPLAY();
    RuntimeServer server;
    WindowedApp a(detecting());
    const auto deploy = a.dir / "support" / "runtime" / "deploy" / "domo";
    std::filesystem::create_directories(deploy);
    a.dir.write("support/runtime/deploy/domo/.env", "JEV_DOMO_API_PORT=" + std::to_string(server.apiPort()) + "\n");
    const auto body = [&] {
        a.app->supportFiles().setDeployDir(deploy);
        a.app->supportFiles().setMcpToken(server.issueOwnerKey(server.login()));
        a.app->session().setSessionCookieHeader(server.login());
        a.app->capture().loadSelectionPage("");
        ASSERT_TRUE(pumpMainUntil([&] {
            return a.shell->webView() && value(a, "document.querySelectorAll('#jevSources input[name=\"imports\"]').length") == 2;
        }));
        EXPECT_EQ(value(a, "Array.from(document.querySelectorAll('.jev-surface-title')).map(function (t) { return t.textContent; })"),
                  Json({"Codex", "Claude Code"}));
        EXPECT_EQ(value(a, "document.getElementById('webChatExportControl').dataset.state"), "ready");
        EXPECT_EQ(value(a, "document.querySelector('#webChatExportControl button').textContent"), "Choose an export…");
        EXPECT_EQ(value(a, "document.getElementById('jevImportEstimate').textContent"), "");

        // The operator ticks Codex: the page posts its ticks, the runtime counts them, the line appears.
        value(a, "document.querySelector('#jevSources input[value=\"codex-history\"]').click(); true");
        ASSERT_TRUE(pumpMainUntil([&] {
            const Json line = value(a, "document.getElementById('jevImportEstimate').textContent");
            return line.is_string() && !line.get<std::string>().empty();
        }));
        const std::string line = value(a, "document.getElementById('jevImportEstimate').textContent").get<std::string>();
        EXPECT_EQ(line.rfind("The first reading of 12 conversations", 0), 0u) << line;
        EXPECT_EQ(a.app->setup().session().selectedImportIDs, std::set<std::string>{"codex-history"});
        bool asked = false;
        for (const Json& r : server.requests())
            if (r.dump().find("/sources/import-estimate") != std::string::npos) asked = true;
        EXPECT_TRUE(asked);
    };
    a.run(body);
}

}  // namespace
}  // namespace jev::test
