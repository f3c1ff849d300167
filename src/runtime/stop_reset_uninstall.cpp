#include "runtime/stop_reset_uninstall.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/escape.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/redact.h"
#include "app/text.h"
#include "app/url_text.h"
#include "platform/alerts.h"
#include "platform/app_host.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "platform/workspace.h"
#include "runtime/runtime.h"
#include "runtime/script_runner.h"

namespace fs = std::filesystem;

namespace jev {

const std::vector<std::string> kWipedDefaultsKeys = {"welcomeEmailSent",         "jevGrantedImportSources",
                                                     "jevLastSweepAt",           "jevHistoryBackfillCursor",
                                                     "jevHistoryBackfillDone",   "jevHistoryBackfillStrike"};
const std::vector<std::string> kPurgeArguments = {"--purge", "--yes"};

namespace StopTexts {
std::string stoppedTitle(const std::string& escapedName) { return escapedName + " Stopped"; }
std::string stoppedBody(const std::string& escapedName, bool clean) {
    return clean ? escapedName + " has been stopped. Its local data was kept." : escapedName + " could not stop cleanly.";
}
std::string resetConfirmTitle(const std::string& name) { return "Uninstall " + name + "?"; }
std::string resetConfirmText() {
    return "This removes this Domo Jev: its Docker volumes and local .env are deleted and onboarding starts from "
           "scratch. It does not touch other Jev stacks or anything else on your Mac.";
}
std::string uninstallConfirmText(const std::string& name) {
    return "This deletes " + name +
           "'s memories, its settings, the backups in its own folder and the copies it kept of your documents and "
           "mail attachments (unless another Jev on this Mac shares them), disconnects it from your coding tools, and "
           "moves the app to the Trash. A backup saved to a folder you chose is kept. Your conversations in Claude, "
           "ChatGPT and your coding tools are not touched: " +
           name + " only ever read them.";
}
std::string resettingTitle(const std::string& escapedName) { return "Resetting " + escapedName; }
std::string uninstallingTitle(const std::string& escapedName) { return "Uninstalling " + escapedName; }
std::string uninstallingBody(const std::string& escapedName) {
    return "Removing " + escapedName + "'s local data, disconnecting it from your tools, and moving the app to the Trash.";
}
std::string clearingBody(const std::string& escapedName) {
    return "Removing the previous local stack so " + escapedName + " can set up cleanly.";
}
std::string purgeFailedNotice(const std::string& name) {
    return "Some of " + name +
           "'s earlier local data could not be removed, so it is still on this computer. The newest uninstall log "
           "in the logs folder says why.";
}
std::string purgeFailedTitle(const std::string& name) { return name + " could not remove all of its data"; }
std::string purgeFailedText(const std::string& name, const fs::path& support) {
    return "The wipe of " + name + "'s local data did not finish, so " + (support / "runtime").string() + " and " +
           (support / "native").string() +
           " were kept: they hold the scripts that can still stop it and its remaining data. Run "
           "\"deploy/domo/uninstall.sh --purge --yes\" in the runtime folder to finish, then delete " +
           support.string() + ".";
}
std::string supportLeftTitle(const std::string& name) { return name + " left its data folder in place"; }
std::string supportLeftText(const std::string& name, const fs::path& support) {
    return support.string() + " does not carry " + name +
           "'s ownership mark, so nothing in it was deleted. Delete it yourself if it holds nothing else you need.";
}
}  // namespace StopTexts

namespace {

using ScriptDone = std::function<void(std::int32_t status, const std::string& output)>;

// Runs "uninstall.sh" in `folder` through the script runner; `done` runs on the main thread while the
// application lives, whatever the exit status (a script that cannot start arrives as a failed run).
void runUninstallScript(JevDomoApp& app, const fs::path& folder, const std::vector<std::string>& args,
                        ScriptDone done) {
    auto runner = std::make_shared<ScriptRunner>(app);
    const LifeToken::Weak life = app.runtime().life().weak();
    ScriptRunner* r = runner.get();
    r->runScript("uninstall.sh", args, folder, {}, nullptr,
                 [runner, life, done = std::move(done)](std::int32_t status, const std::string& output) mutable {
                     // The runner is let go on the main thread, after the run's log has been written there.
                     onMain([runner = std::move(runner), life, done = std::move(done), status, output] {
                         if (life.alive()) done(status, output);
                     });
                 });
}

void removeWipedDefaults(JevDomoApp& app) {
    for (const auto& key : kWipedDefaultsKeys) app.defaults().remove(key);
}

void logPurgeFailure(const char* operation, std::int32_t status) {
    logLine(std::string("[uninstall] ") + operation + ": the wipe of the runtime's data ended with status " +
            std::to_string(status) + "; some of it is still on this computer (see the uninstall log)");
}

// A saved token means a finished set-up, which start fresh must never wipe.
bool tokenSaved(JevDomoApp& app) {
    if (app.supportFiles().mcpToken() && !isBlank(*app.supportFiles().mcpToken())) return true;
    auto url = app.stateFileURL();
    if (!url) return false;
    auto text = readFile(*url);
    if (!text) return false;
    Json state = Json::parse(*text, nullptr, false);
    if (!state.is_object()) return false;
    auto token = state.find("mcp_token");
    return token != state.end() && token->is_string() && !isBlank(token->get_ref<const std::string&>());
}

bool isRegularFileNoLink(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// True when `folder` is the home folder, one of its ancestors, or a folder that many programs share.
bool isSharedFolder(const fs::path& folder, const fs::path& userHome) {
    const fs::path f = folder.lexically_normal();
    const fs::path home = userHome.lexically_normal();
    if (f.empty() || f == f.root_path()) return true;
    // The home folder or anything above it.
    auto [fEnd, homeIt] = std::mismatch(f.begin(), f.end(), home.begin(), home.end());
    if (fEnd == f.end()) return true;
    (void)homeIt;
    for (const fs::path& shared :
         {fs::path("/usr"), fs::path("/usr/local"), fs::path("/usr/share"), fs::path("/usr/bin"), fs::path("/opt"),
          fs::path("/bin"), fs::path("/tmp"), home / ".local", home / ".local" / "share", home / ".local" / "bin",
          home / "Applications", home / "bin"}) {
        if (f == shared.lexically_normal()) return true;
    }
    return false;
}


void afterUninstallWipe(JevDomoApp& app);

// The warning before a wipe: its first button runs `wipe`, Cancel is the safe one. An answer that comes after
// the runtime service is gone does nothing.
void confirmWipe(JevDomoApp& app, std::string text, void (*wipe)(JevDomoApp&)) {
    AlertSpec alert;
    alert.title = StopTexts::resetConfirmTitle(app.displayName());
    alert.text = std::move(text);
    alert.style = AlertStyle::warning;
    alert.buttons = {StopTexts::kUninstallButton, StopTexts::kCancelButton};
    alert.defaultButton = 0;
    alert.safeButton = 1;
    JevDomoApp* a = &app;
    const LifeToken::Weak life = app.runtime().life().weak();
    app.platform().alerts->show(alert, [a, life, wipe](const AlertAnswer& answer) {
        if (life.alive() && answer.button == 0) wipe(*a);
    });
}

}  // namespace

// ---- Stop --------------------------------------------------------------------------------------------------

void writeOperatorStopMarker(JevDomoApp& app) {
    const fs::path support = ensureSupportFolder();
    (void)app;
    std::ofstream out(support / kOperatorStopMarker, std::ios::binary | std::ios::trunc);
    out << kOperatorStopMarkerText;
}

void stopJev(JevDomoApp& app) {
    if (!app.supportFiles().deployDir()) return;
    app.runtime().noteOperatorStop();
    // A support folder made here carries our ownership marker, like every other that we create.
    ensureSupportFolder();
    CleanStop::write(CleanStopHow::quit, app.scheduler().now(), app.bundledAppVersion(), app.applicationSupportURL());
    writeOperatorStopMarker(app);
    app.shell().setStatus("Stopping");
    JevDomoApp* a = &app;
    runUninstallScript(app, *app.supportFiles().deployDir(), {}, [a](std::int32_t status, const std::string& output) {
        const bool clean = status == 0;
        a->shell().setStatus(clean ? "Stopped" : "Needs attention");
        const std::string name = escapeHTML(a->displayName());
        a->shell().showPage(
            MessagePage{StopTexts::stoppedTitle(name), StopTexts::stoppedBody(name, clean), redactSecrets(output), {}});
    });
}

// ---- Reset -------------------------------------------------------------------------------------------------

void confirmReset(JevDomoApp& app) { confirmWipe(app, StopTexts::resetConfirmText(), resetJev); }

void resetJev(JevDomoApp& app) {
    if (!app.supportFiles().deployDir() || app.shell().busy()) return;
    const fs::path deploy = *app.supportFiles().deployDir();
    app.shell().setBusy(true);
    app.shell().setStatus("Resetting");
    app.shell().showPage(MessagePage{StopTexts::resettingTitle(escapeHTML(app.displayName())), StopTexts::kResettingBody});
    JevDomoApp* a = &app;
    runUninstallScript(app, deploy, kPurgeArguments, [a, deploy](std::int32_t status, const std::string&) {
        std::error_code ec;
        if (auto state = a->stateFileURL(); state && fs::exists(*state, ec)) fs::remove(*state, ec);
        fs::remove(deploy / ".env", ec);
        a->supportFiles().setMcpToken(std::nullopt);
        a->clearOnboardingIdentity();
        removeWipedDefaults(*a);
        a->shell().setBusy(false);
        a->shell().setStatus("Not installed");
        std::string notice;
        if (status != 0) {
            logPurgeFailure("reset", status);
            notice = StopTexts::purgeFailedNotice(a->displayName());
        }
        a->setup().loadWelcomePage(notice);
    });
}

// ---- Uninstall ---------------------------------------------------------------------------------------------

void confirmUninstall(JevDomoApp& app) {
    confirmWipe(app, StopTexts::uninstallConfirmText(app.displayName()), uninstallJev);
}

void revokeSurfaceKeyBestEffort(JevDomoApp& app, const std::string& surface) {
    JevDomoApp* a = &app;
    app.ensureFreshResidentSession([a, surface](bool) {
        // The id comes from files on disk: it is one path segment, whatever it holds.
        a->requestJSON("/agents/" + percentEncode(surface) + "/revoke-surface", "POST", Json{{"surface", surface}},
                       std::nullopt, 20, false, [surface](Result<Json> result) {
                           if (!result.ok())
                               logLine("uninstall: revoke-surface(" + surface + ") failed: " + result.error().message);
                       });
    });
}

void uninstallJev(JevDomoApp& app) {
    if (!app.supportFiles().deployDir() || app.shell().busy()) return;
    const fs::path deploy = *app.supportFiles().deployDir();
    app.shell().setBusy(true);
    app.shell().setStatus("Uninstalling");
    const std::string escaped = escapeHTML(app.displayName());
    app.shell().showPage(MessagePage{StopTexts::uninstallingTitle(escaped), StopTexts::uninstallingBody(escaped)});

    SurfacesApi& surfaces = app.surfaces();
    std::set<std::string> toDisconnect;
    for (const auto& id : surfaces.recordedSurfaces()) toDisconnect.insert(id);
    for (const auto& id : app.knownSurfaceIDs())
        if (surfaces.surfaceConfigPresent(id, std::nullopt)) toDisconnect.insert(id);
    for (const auto& id : toDisconnect) {
        revokeSurfaceKeyBestEffort(app, id);
        if (auto error = surfaces.removeSurfaceConfig(id))
            logLine("uninstall: removeSurfaceConfig(" + id + ") failed: " + *error);
    }
    std::set<std::string> names;
    for (const char* id : {"vscode", "cursor"})
        if (auto name = surfaces.recordedServerName(id)) names.insert(*name);
    names.insert(slugifyName(app.displayName()));
    surfaces.sweepOwnedGuidanceFiles(names);

    JevDomoApp* a = &app;
    runUninstallScript(app, deploy, kPurgeArguments, [a](std::int32_t status, const std::string&) {
        const std::string name = a->displayName();
        const fs::path support = a->applicationSupportURL();
        const bool purged = status == 0;
        if (!purged) logPurgeFailure("uninstall", status);
        const SupportRemoval removal = removeSupportFolder(support, !purged, realUserHome());
        a->supportFiles().setMcpToken(std::nullopt);
        a->clearOnboardingIdentity();
        removeWipedDefaults(*a);
        if (a->shell().hasStatusItem()) a->shell().removeStatusItem();

        // What could not be deleted is said before the application goes.
        std::optional<AlertSpec> alert;
        if (removal.leftInPlace) {
            alert = AlertSpec{};
            alert->title = StopTexts::supportLeftTitle(name);
            alert->text = StopTexts::supportLeftText(name, support);
        } else if (removal.keptRuntime) {
            alert = AlertSpec{};
            alert->title = StopTexts::purgeFailedTitle(name);
            alert->text = StopTexts::purgeFailedText(name, support);
        }
        if (!alert) {
            afterUninstallWipe(*a);
            return;
        }
        alert->style = AlertStyle::warning;
        alert->activateFirst = true;
        const LifeToken::Weak life = a->runtime().life().weak();
        a->platform().alerts->show(*alert, [a, life](const AlertAnswer&) {
            if (life.alive()) afterUninstallWipe(*a);
        });
    });
}

namespace {

void afterUninstallWipe(JevDomoApp& app) {
    moveBundleToTrash(app);
    // No operator quit is pending, so the quit decision answers at once (it refuses only while the first dream
    // runs).
    app.platform().host->requestQuit(QuitReason::programmatic);
}

}  // namespace

SupportRemoval removeSupportFolder(const fs::path& support, bool keepRuntime, const fs::path& userHome) {
    SupportRemoval result;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(support, ec))) return result;
    if (isSharedFolder(support, userHome) || !isRegularFileNoLink(support / kSupportOwnershipMarker)) {
        logLine("[uninstall] " + support.string() + " does not carry our ownership marker; nothing in it was deleted");
        result.leftInPlace = true;
        return result;
    }
    if (!keepRuntime) {
        fs::remove_all(support, ec);
        if (ec) logLine("[uninstall] could not delete " + support.string() + " whole: " + ec.message());
        return result;
    }
    // The runtime's scripts live under "runtime" (a link into store.noindex once it was moved there) and find
    // the server they started through the pidfiles under "native".
    std::set<std::string> keep = {"runtime", "native", kSupportOwnershipMarker};
    const fs::path runtimeLink = support / "runtime";
    if (fs::is_symlink(runtimeLink, ec)) {
        fs::path target = fs::read_symlink(runtimeLink, ec);
        if (!ec) {
            if (target.is_relative()) target = support / target;
            const fs::path inside = target.lexically_normal().lexically_relative(support.lexically_normal());
            if (isInside(target, support) && !inside.empty()) keep.insert(inside.begin()->string());
        }
    }
    for (auto it = fs::directory_iterator(support, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        if (keep.count(entry.filename().string())) continue;
        std::error_code removeError;
        fs::remove_all(entry, removeError);
        if (removeError) logLine("[uninstall] could not delete " + entry.string() + ": " + removeError.message());
    }
    logLine("[uninstall] kept " + runtimeLink.string() + " and " + (support / "native").string() +
            " so that the runtime's scripts can still stop it and wipe its data");
    result.keptRuntime = true;
    return result;
}

// ---- Start fresh -------------------------------------------------------------------------------------------

void startFreshFromLeftover(JevDomoApp& app) {
    if (!app.supportFiles().deployDir() || app.shell().busy()) return;
    // Only a set-up that never finished is wiped here; a finished one has its token saved.
    if (tokenSaved(app)) {
        logLine("[uninstall] start fresh refused: a finished set-up is saved here");
        return;
    }
    const fs::path deploy = *app.supportFiles().deployDir();
    app.shell().setBusy(true);
    app.shell().setStatus("Clearing previous setup");
    app.shell().showPage(MessagePage{StopTexts::kClearingTitle, StopTexts::clearingBody(escapeHTML(app.displayName()))});
    JevDomoApp* a = &app;
    runUninstallScript(app, deploy, kPurgeArguments, [a](std::int32_t status, const std::string&) {
        a->supportFiles().setMcpToken(std::nullopt);
        a->clearOnboardingIdentity();
        a->shell().setBusy(false);
        a->shell().setStatus("Ready to set up");
        a->enterSetupMode();
        std::string notice;
        if (status != 0) {
            logPurgeFailure("start fresh", status);
            notice = StopTexts::purgeFailedNotice(a->displayName());
        }
        a->setup().loadWelcomePage(notice);
    });
}

// ---- The bundle --------------------------------------------------------------------------------------------

BundleChoice removableBundle(const BundleFacts& facts, const fs::path& userHome) {
    const RunningProgram program = runningProgram(facts);
    const fs::path& where = program.where;
    if (program.kind == ProgramKind::buildTree) return {std::nullopt, "[uninstall] " + program.why + ", leaving it alone"};
    // A folder that many programs share is never ours to remove, marked or not.
    if (!facts.appImage && (!where.is_absolute() || isSharedFolder(where, userHome)))
        return {std::nullopt, "[uninstall] " + where.string() + " is a shared folder, leaving it alone"};
    if (program.kind == ProgramKind::notOurs) return {std::nullopt, "[uninstall] " + program.why + ", leaving it alone"};
    if (program.kind == ProgramKind::appImage) {
        if (!isRegularFileNoLink(where))
            return {std::nullopt, "[uninstall] " + where.string() + " is not a file, leaving it alone"};
        if (isSharedFolder(where, userHome)) return {std::nullopt, "[uninstall] leaving " + where.string() + " alone"};
    }
    return {where, ""};
}

void moveBundleToTrash(JevDomoApp& app) { moveBundleToTrash(app, currentBundleFacts()); }

void moveBundleToTrash(JevDomoApp& app, const BundleFacts& facts) {
    const BundleChoice choice = removableBundle(facts, realUserHome());
    if (!choice.bundle) {
        logLine(choice.why);
        return;
    }
    const fs::path bundle = *choice.bundle;
    if (auto error = app.platform().workspace->trash(bundle)) {
        logLine("[uninstall] could not move " + bundle.string() + " to the Trash (" + *error +
                "); removing it once Jev has quit");
        scheduleBundleRemovalDetached(bundle, ::getpid());
        return;
    }
    logLine("[uninstall] moved " + bundle.string() + " to the Trash");
}

bool scheduleBundleRemovalDetached(const fs::path& path, pid_t waitFor) {
    ProcSpec spec;
    spec.exe = "/bin/sh";
    spec.args = {"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.4; done; /bin/rm -rf -- \"$2\"", "sh",
                 std::to_string(waitFor), path.string()};
    const SpawnResult spawned = systemProcessRunner().spawnDetached(spec);
    if (spawned.launchError) {
        logLine("[uninstall] could not start the removal of " + path.string() + ": " + *spawned.launchError);
        return false;
    }
    return true;
}

// ---- The runtime's services --------------------------------------------------------------------------------

void Runtime::stopJev() { jev::stopJev(app_); }
void Runtime::confirmReset() { jev::confirmReset(app_); }
void Runtime::resetJev() { jev::resetJev(app_); }
void Runtime::confirmUninstall() { jev::confirmUninstall(app_); }
void Runtime::uninstallJev() { jev::uninstallJev(app_); }
void Runtime::startFreshFromLeftover() { jev::startFreshFromLeftover(app_); }

}  // namespace jev
