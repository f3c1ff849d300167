// The surfaces page's controls: switching a tool on or off, repairing it, the rows of every tool (at once, or after
// a detect pass that works out each detected tool's drift, then what connecting each one changes), stopping a tool's chat capture, removing a tool, and
// the connected-tools record of a feedback message. Page actions arrive on the main thread; transactions run on
// the surface queue and their results come back to the main thread before any answer is built. Every answer is one
// script evaluated in the main window's page, dropped when there is none.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/support_files.h"
#include "fileguard/environment_writes.h"
#include "surfaces/retired_names.h"
#include "surfaces/source_registry.h"
#include "surfaces/surface_transaction.h"
#include "surfaces/surfaces.h"

namespace jev {

namespace {

constexpr const char* kSurfacesAnswer = "jevSurfaces";
constexpr const char* kCaptureAnswer = "jevCaptureResult";
constexpr const char* kRemovedAnswer = "jevSurfaceRemoved";
constexpr const char* kChangesAnswer = "jevSurfaceChanges";

// What connecting changes, as the page draws it beside each tool: {jev, groups: [{surface, title, rows: [{path,
// what}]}]}.
Json changesJson(const SurfaceChangesView& view) {
    Json groups = Json::array();
    for (const auto& group : view.groups) {
        Json rows = Json::array();
        for (const auto& row : group.rows) rows.push_back({{"path", row.path}, {"what", row.what}});
        groups.push_back({{"surface", group.surface}, {"title", group.title}, {"rows", std::move(rows)}});
    }
    return {{"jev", view.jev}, {"groups", std::move(groups)}};
}

std::string joinedOptions(const std::vector<SourceOption>& options) {
    std::string out;
    for (const auto& option : options) {
        if (!out.empty()) out += " ";
        out += option.id + "=" + (option.available ? "true" : "false");
    }
    return out;
}

}  // namespace

// One detect pass: the drift of each detected tool as its check answers (under the lock), and how many checks are
// still out. It lives from the pass's start until its rows are sent.
struct Surfaces::DetectPass {
    std::vector<SourceOption> options;
    std::mutex lock;
    std::map<std::string, bool> drift;
    std::size_t pending = 0;
};

const std::vector<std::string>& Surfaces::configurableSurfaceIds() {
    static const std::vector<std::string> ids = {"codex",       "cursor", "vscode",    "gemini", "qwen",      "anythingllm",
                                                 "claude-code", "codewhale", "dsh", "antigravity", "opencode"};
    return ids;
}

PageAnswer& Surfaces::toPage() {
    return host_->toPage();
}

// ---- Switching, repairing ----------------------------------------------------------------------------------------

void Surfaces::handleSurfaceToggle(const std::string& surface, bool on) {
    auto answer = [this, surface](const Result<std::string>& result) {
        core_->onMainWhileAlive([this, surface, result] { pushSurfaceResult(surface, result); });
    };
    if (on)
        connect(surface, std::move(answer));
    else
        disconnect(surface, std::move(answer));
}

void Surfaces::handleSurfaceRepair(const std::string& surface) {
    repair_->repairSurface(surface, [this, surface](const Result<std::string>& result) {
        core_->onMainWhileAlive([this, surface, result] { pushSurfaceResult(surface, result); });
    });
}

// ---- The rows ----------------------------------------------------------------------------------------------------

void Surfaces::pushSurfaceState() {
    Json rows = Json::array();
    for (const auto& id : configurableSurfaceIds()) rows.push_back({{"surface", id}, {"on", surfaceConfigPresent(id, std::nullopt)}});
    const ClaudeDesktopReachState reach = files_->claudeDesktopReachState();
    rows.push_back({{"surface", "claude-desktop"},
                    {"available", reach != ClaudeDesktopReachState::notInstalled},
                    {"on", reach == ClaudeDesktopReachState::connected}});
    toPage().answer(kSurfacesAnswer, rows);
}

void Surfaces::pushSurfaceDetect() {
    core_->onMainWhileAlive([this] { runDetectPass(); });
}

void Surfaces::runDetectPass() {
    host_->detectSetupEnvironment(true, true);
    repair_->drainOwedRevokes();
    pushSurfaceTidyNotice();
    std::vector<std::string> protectedSurfaces = recordedSurfaces();
    std::erase_if(protectedSurfaces, [](const std::string& id) { return !launchSkipsDrift(id); });
    if (!protectedSurfaces.empty()) refreshSurfaceGuidanceAfterUpdate(protectedSurfaces, true);
    pushReconnectCallouts();

    auto pass = std::make_shared<DetectPass>();
    pass->options = host_->detectedSurfaces();
    logLine("[surfaces] detect: " + std::to_string(pass->options.size()) + " options: " + joinedOptions(pass->options));
    if (pass->options.empty()) {
        logLine("[surfaces] detect: EMPTY, pushing [] (every row will read Get it)");
        toPage().answer(kSurfacesAnswer, Json::array());
        return;
    }
    pass->pending = pass->options.size();
    // Every tool's check starts now; each waits its turn on the surface queue, where its files are read and (for
    // Claude Code) `claude` may run, and asks the runtime after its own session check. An unreadable file answers at
    // once, without the runtime. Every answer but "none" counts as drift.
    for (const auto& option : pass->options) {
        const std::string id = option.id;
        repair_->driftStatus(id, [this, pass, id](SurfaceDrift drift) {
            bool last = false;
            {
                std::lock_guard guard(pass->lock);
                pass->drift[id] = drift != SurfaceDrift::none;
                last = --pass->pending == 0;
            }
            if (!last) return;
            // The Claude app's row may put its entry back: built here, where the tools' files change.
            Json claudeRow = claudeDesktopDetectRow();
            core_->onMainWhileAlive([this, pass, claudeRow] { sendDetectRows(*pass, claudeRow); });
        });
    }
}

void Surfaces::sendDetectRows(DetectPass& pass, const Json& claudeRow) {
    std::map<std::string, bool> drift;
    {
        std::lock_guard guard(pass.lock);
        drift = pass.drift;
    }
    Json rows = Json::array();
    for (const auto& option : pass.options) {
        const auto it = drift.find(option.id);
        rows.push_back({{"surface", option.id},
                        {"available", option.available},
                        {"on", surfaceConfigPresent(option.id, std::nullopt)},
                        {"drift", it != drift.end() && it->second}});
    }
    rows.push_back(claudeRow);
    toPage().answer(kSurfacesAnswer, rows);
    // Beside the rows, what connecting each tool found here would change, as set-up showed it before.
    std::vector<std::string> available;
    for (const auto& option : pass.options)
        if (option.available) available.push_back(option.id);
    toPage().answer(kChangesAnswer, changesJson(surfaceChangesView(available)));
}

// ---- Capture stop and removal ------------------------------------------------------------------------------------

void Surfaces::removeCaptureHooksOrThrow(const std::string& surface) const {
    if (const auto hooks = files_->surfaceHooksFile(surface))
        EnvironmentWrites::snapshot({*hooks}, surface + "-capture-off", EnvironmentWrites::settingsBackupRoot());
    removal_->removeSurfaceHooks(surface);
}

void Surfaces::stopSurfaceCapture(const std::optional<std::string>& surface) {
    if (!surface) return;
    const std::string id = *surface;
    const bool hooks = files_->isHookCapableSurface(id);
    if (!hooks && !host_->hasHistorySource(id)) return;
    auto answer = [this](const Json& result) {
        toPage().answer(kCaptureAnswer, result);
        core_->onMainWhileAlive([this] { host_->pushSourceCounts(); });
    };
    if (!hooks) {
        host_->stopReadingChats(id);
        answer({{"surface", id}, {"ok", true}});
        return;
    }
    // The hook files are changed where every other surface change runs.
    queue_->post([this, id, answer] {
        std::optional<std::string> error;
        try {
            removeCaptureHooksOrThrow(id);
        } catch (...) {
            error = SurfaceTransaction::currentErrorDescription();
        }
        core_->onMainWhileAlive([this, id, error, answer] {
            if (error) {
                answer({{"surface", id}, {"ok", false}, {"message", *error}});
                return;
            }
            host_->stopReadingChats(id);
            answer({{"surface", id}, {"ok", true}});
        });
    });
}

void Surfaces::removeSurface(const std::string& surface, bool forget) {
    auto answer = [this, surface, forget](bool ok, const std::string& message) {
        toPage().answer(kRemovedAnswer, {{"surface", surface}, {"ok", ok}, {"forget", forget}, {"message", message}});
        host_->pushSourceCounts();
    };
    auto disconnectNow = [this, surface, forget, answer] {
        disconnect(surface, [this, surface, forget, answer](const Result<std::string>& result) {
            core_->onMainWhileAlive([this, surface, forget, answer, result] {
                RetiredNames::surfaceRemovalCompletion(core_->defaults(), surface, forget, answer)(result);
            });
        });
    };
    if (!files_->isHookCapableSurface(surface)) {
        disconnectNow();
        return;
    }
    // Capture comes out first; when it cannot, the tool is left connected.
    queue_->post([this, surface, answer, disconnectNow] {
        std::optional<std::string> error;
        try {
            removeCaptureHooksOrThrow(surface);
        } catch (...) {
            error = SourceRegistry::displayName(surface) + " was not changed: " +
                    SurfaceTransaction::currentErrorDescription();
        }
        core_->onMainWhileAlive([this, surface, error, answer, disconnectNow] {
            if (error) {
                answer(false, *error);
                return;
            }
            host_->stopReadingChats(surface);
            disconnectNow();
        });
    });
}

// ---- The feedback record -----------------------------------------------------------------------------------------

std::optional<FeedbackAttachment> Surfaces::connectedToolsRecordForFeedback() {
    const Json manifest = files_->readSurfacesManifest();
    std::set<std::string> tools;
    for (const char* key : {"surfaces", "guidanceReceipts"}) {
        const auto it = manifest.find(key);
        if (it == manifest.end() || !it->is_object()) continue;
        for (auto entry = it->begin(); entry != it->end(); ++entry) tools.insert(entry.key());
    }
    std::vector<std::string> protectedTools;
    for (const auto& tool : tools)
        if (launchSkipsDrift(tool)) protectedTools.push_back(tool);
    return host_->connectedToolsRecord(manifest, core_->bundledAppVersion(), guidancePersona(),
                                               protectedTools, reconnectAsked_, reconnectTried_,
                                               std::chrono::system_clock::now());
}

}  // namespace jev
