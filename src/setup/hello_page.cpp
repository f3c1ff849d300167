// The hello page: the last page of first-time set-up. The assistant greets the operator, names the connected tools
// it can be asked from, and listens to the runtime's reading while the page shows.
#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/first_dream.h"
#include "setup/request_on_main.h"
#include "setup/setup_wizard.h"
#include "shell/compact_url.h"
#include "shell/shell.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces.h"

namespace jev {

namespace {

constexpr double kFirstTickSeconds = 0.5;
constexpr double kAnsweredSeconds = 5.0;
constexpr double kUnansweredSeconds = 0.5;
// A page that never answers is tried 20 times: the first tick comes at 0.5 s and each miss adds
// 0.5 s, so listening ends after about 10 s plus the time the requests take.
constexpr int kMisses = 20;

}  // namespace

// Returns id and name pairs in the order of orderedLaunchSurfaceIDs(). When the surfaces object is
// not a Surfaces, the cast gives null and claudeApp is false, so "claude-code" yields its own
// entry alone.
std::vector<std::pair<std::string, std::string>> SetupWizard::connectedToolNames() {
    const auto* surfaces = dynamic_cast<const Surfaces*>(&app_.surfaces());
    const bool claudeApp = surfaces && surfaces->claudeDesktopPresent();
    std::vector<std::pair<std::string, std::string>> tools;
    for (const std::string& id : orderedLaunchSurfaceIDs()) {
        if (id == "claude-code") {
            tools.emplace_back("claude-code", "Claude Code");
            // One id can give two entries here, so the result may be longer than the list of ids.
            if (claudeApp) tools.emplace_back("claude-desktop", "Claude");
        } else if (id == "claude" || id == "claude-desktop") {
            tools.emplace_back(id, "Claude");
        } else if (id == "codex") {
            tools.emplace_back("codex", "Codex");
        } else if (id == "vscode") {
            tools.emplace_back("vscode", "VS Code");
        } else {
            tools.emplace_back(id, SourceRegistry::displayName(id));
        }
    }
    return tools;
}

void SetupWizard::loadHelloPage() {
    if (auto* shell = dynamic_cast<Shell*>(&app_.shell())) shell->compact().pendingEntry().reset();
    Defaults& defaults = app_.defaults();
    defaults.setBool("jevSetUpCardOwed", true);
    Pages::HelloView view;
    view.jev = app_.displayName();
    view.operatorName = session().operatorName;
    for (const auto& [id, name] : connectedToolNames()) view.tools.push_back(name);
    // A missing key becomes a null Json, which is not an object, so it reads as false just like a
    // value of another kind.
    view.waitlist = defaults.value(CompactURL::kFreeWaitlistKey).value_or(Json()).is_object();
    view.noHistory = defaults.boolValue(SetupKeys::kBirthEmptyImports).value_or(false);
    logLine("[setup] page: hello");
    showSetupPage(view);
    listenWhileHelloShows();
}

void SetupWizard::listenWhileHelloShows() {
    // Raising the number retires the loop of an earlier showing. If the page is loaded again and
    // the number goes from 1 to 2, a tick still waiting with 1 sees the mismatch and returns
    // without a request.
    const int generation = ++light_.helloListening;
    noteHelloOnScreen(true);
    // seen: the page answered at least once; misses: unanswered tries left before it ever answered.
    auto cells = std::make_shared<std::pair<bool, int>>(false, kMisses);
    // The cells are shared by pointer because every tick and reply handler captures its own copy
    // of the closure, yet all must count on the same pair.
    app_.scheduler().after(kFirstTickSeconds, life_.guard([this, generation, cells] { helloTick(generation, cells); }));
}

// One round of the loop: ask the runtime for its status, hand what was learned to the page, and
// let the page's answer set the next delay. The next tick is scheduled from that answer, so rounds
// of one generation do not overlap.
void SetupWizard::helloTick(int generation, std::shared_ptr<std::pair<bool, int>> cells) {
    if (light_.helloListening != generation || !app_.shell().mainWindowExists()) return;
    auto handle = life_.guard([this, generation, cells](const Result<Json>& reply) {
        // Checked again because the page may have been loaded anew while the request was under
        // way.
        if (light_.helloListening != generation) return;
        // A failed request becomes nullopt and the page is still called, so it is the page's
        // answer, not the runtime's, that decides whether the loop goes on.
        const Json learned = first_dream::helloLearned(reply ? std::optional<Json>(reply.value()) : std::nullopt);
        if (!app_.shell().mainWindowExists()) return;
        app_.shell().evaluateInPageForResult(
            first_dream::helloCallbackScript(learned), life_.guard([this, generation, cells](bool ok, const std::string& json) {
                // Only a call that succeeded with the exact text "true" counts as answered. The
                // hop to the main loop comes before the cells or the scheduler are touched.
                onMain(life_.guard([this, generation, cells, answered = ok && json == "true"] {
                    if (answered) {
                        cells->first = true;
                        app_.scheduler().after(kAnsweredSeconds,
                                               life_.guard([this, generation, cells] { helloTick(generation, cells); }));
                        return;
                    }
                    cells->second -= 1;
                    // Before the first answer a miss costs one of the 20 tries. After it, a single
                    // miss ends the loop, however many tries are left.
                    if (cells->second <= 0 || cells->first) {
                        noteHelloOnScreen(false);
                        return;
                    }
                    app_.scheduler().after(kUnansweredSeconds,
                                           life_.guard([this, generation, cells] { helloTick(generation, cells); }));
                }));
            }));
    });
    requestOnMain(app_.api(), "/ingest/extraction-status", "GET", Json(), handle);
}

}  // namespace jev
