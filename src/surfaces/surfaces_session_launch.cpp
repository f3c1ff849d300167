// What connecting a tool changes, shown before, and opening a tool into a first conversation with the memory
// (the page's "launchSurface").
#include <memory>

#include "app/log.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "surfaces/cli_launch.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_session_launch.h"
#include "surfaces/surfaces.h"

namespace jev {

namespace fs = std::filesystem;

// The desktop app is looked for only when the surface is "claude-code": the `&&` stops early for
// the others, and they get false.
std::vector<SurfaceChanges::Row> Surfaces::surfaceChanges(const std::string& surface) const {
    return SurfaceChanges::rows(surface, files_->assistantName(), surface == "claude-code" && files_->claudeDesktopPresent());
}

SurfaceChangesView Surfaces::surfaceChangesView(const std::vector<std::string>& availableSurfaces) {
    return SurfaceChanges::view(availableSurfaces, files_->assistantName(), files_->claudeDesktopPresent());
}

void Surfaces::launchSurfaceSession(const std::string& surface) {
    // Everything the launch needs from the application is read here, on the main thread; the program lookup
    // (up to 5 s in a login shell) runs on a thread of its own, and the desktop is asked back on the main thread.
    struct Plan {
        // One Plan is shared by three stages in turn: filled here on the main thread, completed on
        // the lookup thread, read by `finish` back on the main thread. It has no lock, so no two
        // stages may touch it at the same time.
        std::string surface;
        std::string prompt;
        SurfaceLaunch::Tables tables;
        std::string home;
        fs::path support;
        bool claudeApp = false;
        std::optional<std::string> hint;
        // Stays empty when the program was not found. Together with `claudeApp` it decides between
        // the terminal and the desktop app.
        std::optional<fs::path> resolved;
        std::optional<fs::path> script;
        std::string scriptError;
    };
    auto plan = std::make_shared<Plan>();
    plan->surface = surface;
    plan->prompt = SurfaceLaunch::wakePrompt(files_->assistantName(), files_->personaChoice());
    plan->tables = SurfaceLaunch::tables(SourceRegistry::tools());
    plan->home = home().string();
    plan->support = support();
    plan->claudeApp = surface == "claude-code" && files_->claudeDesktopPresent();
    if (auto cli = plan->tables.cli.find(surface); cli != plan->tables.cli.end())
        plan->hint = SurfaceLaunch::installHint(CLILaunch::split(cli->second).first, core_->defaults());

    auto report = [this](const SurfaceLaunchOutcome& outcome) {
        logLine("[surfaces] launch " + outcome.surface + ": " + outcome.how + (outcome.app.empty() ? "" : " " + outcome.app));
        toPage().answer("jevSurfaceLaunched", SurfaceLaunch::launchedAnswer(outcome));
    };
    auto openApp = [this, report](const std::string& surface, const std::string& appName, const std::string& prompt) {
        // The prompt is put on the clipboard before the app opens, so it is ready to paste. It
        // stays there when opening fails.
        core_->platform().clipboard->setText(prompt, false);
        const bool opened = core_->platform().workspace->openApp(SurfaceLaunch::appKey(appName));
        report({surface, opened ? "app" : "failed", appName});
    };
    auto finish = life_.guard([this, plan, report, openApp] {
        const auto cli = plan->tables.cli.find(plan->surface);
        if (cli != plan->tables.cli.end()) {
            // The desktop app replaces the command line only when the lookup found no program. For
            // "claude-code" without `claude` but with the app, this opens the app; with neither,
            // the terminal script still runs and carries the install hint.
            if (!plan->resolved && plan->claudeApp) return openApp(plan->surface, SurfaceLaunch::kClaudeAppName, plan->prompt);
            Workspace& workspace = *core_->platform().workspace;
            if (plan->script) {
                const bool started = workspace.openTerminal(*plan->script);
                return report({plan->surface, started ? "terminal" : "failed", SurfaceLaunch::kTerminalName});
            }
            // Without a script the terminal opens empty, and the operator pastes the command line
            // with its prompt from the clipboard.
            logLine("[surfaces] the launch script could not be written (" + plan->scriptError + "); the command goes to the clipboard");
            core_->platform().clipboard->setText(SurfaceLaunch::pasteLine(cli->second, plan->prompt), false);
            const bool started = workspace.openTerminal(std::nullopt);
            return report({plan->surface, started ? "terminal-paste" : "failed", SurfaceLaunch::kTerminalName});
        }
        if (auto app = plan->tables.apps.find(plan->surface); app != plan->tables.apps.end())
            return openApp(plan->surface, app->second, plan->prompt);
        // A surface in neither table still gets an answer, so the page is not left waiting.
        report({plan->surface, "failed", ""});
    });

    const auto cli = plan->tables.cli.find(surface);
    // Tools without a command line need no lookup, so they finish at once on this thread.
    if (cli == plan->tables.cli.end()) return finish();
    runOnOwnThread([plan, finish, commandLine = cli->second]() mutable {
        const auto [program, flags] = CLILaunch::split(commandLine);
        plan->resolved = SurfaceLaunch::resolveCLI(program);
        // The exact opposite of the desktop app case in `finish`: no script is written when the
        // app will be opened instead. Change both conditions together.
        if (plan->resolved || !plan->claudeApp) {
            const std::optional<std::string> path =
                plan->resolved ? std::optional<std::string>(plan->resolved->string()) : std::nullopt;
            const std::string text = CLILaunch::script(plan->home, program, path, flags, plan->prompt, plan->hint);
            // Both steps report into the same `scriptError`. If either fails, `script` stays empty
            // and `finish` takes the clipboard route.
            if (auto folder = SurfaceLaunch::scriptFolder(plan->support, &plan->scriptError))
                plan->script = SurfaceLaunch::writeScript(*folder, plan->surface, text, &plan->scriptError);
        }
        // Must stay last: `finish` reads `resolved`, `script` and `scriptError`, which this thread
        // has just written. The move is why the lambda is `mutable`.
        onMain(std::move(finish));
    });
}

}  // namespace jev
