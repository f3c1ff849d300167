#pragma once
// Import-more runs over the real runtime: the sweep's rig with Codex history detected as available, the main
// window's (headless) web view whose evaluated scripts are the page calls, and the owed map in the defaults.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/shell_api.h"
#include "history/history_bookkeeping.h"
#include "platform/headless/headless.h"
#include "setup/setup_wizard.h"
#include "shell/shell.h"
#include "sweep_rig.h"
#include "wiring/app_setup_host.h"
#include "support/test_paths.h"

namespace jev::test {

// Detection of history sources is the wizard's; these runs see Codex history available.
struct DetectingSetup final : SetupWizard {
    using SetupWizard::SetupWizard;
    std::vector<SourceOption> detectedSources() override {
        SourceOption codex;
        codex.id = "codex-history";
        codex.count = 1;
        codex.available = true;
        return {codex};
    }
};

struct MoreRig : Rig {
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    // `window`: the main window is open (its web view takes the page calls); without it they are dropped.
    explicit MoreRig(bool window = true)
        : Rig([](JevDomoApp& a, Features& f) { f.setup = std::make_unique<DetectingSetup>(wiredSetupParts(a)); }) {
        if (!window) return;
        auto& shell = dynamic_cast<Shell&>(app.shell());
        shell.showWindow();
        pumpMainPending();
        view = &dynamic_cast<HeadlessWebView&>(*shell.webView());
        seen = view->scripts().size();
    }
    HeadlessWebView* view = nullptr;
    std::size_t seen = 0;
    // The page calls of one run, to its count. `onCall` sees each call as it arrives.
    std::vector<std::string> run(const std::optional<std::string>& surface,
                                 const std::function<void(const std::string&)>& onCall = {}) {
        app.capture().handleImportMore(surface);
        return calls(onCall);
    }
    // The page calls that arrive until the next count.
    std::vector<std::string> calls(const std::function<void(const std::string&)>& onCall = {}) {
        std::vector<std::string> out;
        pumpMainUntil(
            [&] {
                for (; seen < view->scripts().size(); ++seen)
                    if (view->scripts()[seen].find("window.jevImport") != std::string::npos ||
                        view->scripts()[seen].find("window.jevDataSources") != std::string::npos) {
                        out.push_back(view->scripts()[seen]);
                        if (onCall) onCall(out.back());
                    }
                return !out.empty() && out.back().find("jevDataSourcesRefresh") != std::string::npos;
            },
            60s);
        return out;
    }
    void owe(const Json& map) { fixture.defaults->set(HistoryKeys::kToolHistoryOwed, map); }
    std::map<std::string, std::int64_t> owed() const { return toolHistoryOwed(*fixture.defaults); }
};

inline std::string progress(const std::string& surface, int done, int total) {
    return "window.jevImportProgress && window.jevImportProgress(" +
           Json{{"surface", surface}, {"done", done}, {"total", total}}.dump() + ");";
}
inline std::string result(int imported) {
    return "window.jevDataSourcesRefresh && window.jevDataSourcesRefresh(" + Json{{"imported", imported}}.dump() + ");";
}

}  // namespace jev::test
