/*
 * Takes the runtime down: a plain stop, a reset, an uninstall, or the clearing of a set-up that
 * never finished. Each runs uninstall.sh through runUninstallScript() and goes on in its
 * completion on the main thread; the three that wipe add the purge arguments and set the host's
 * busy flag, which also keeps another wipe from starting. The uninstall goes furthest: it
 * disconnects the tools, wipes, deletes the marked folders, reports what stayed, then removes the
 * program itself and asks to quit. Folder removal depends on ownership markers and on the
 * shared-folder check.
 */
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
#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/platform_words.h"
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
#include "platform/scheduler.h"
#include "runtime/install_run.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "runtime/runtime_stop.h"
#include "runtime/script_runner.h"

namespace fs = std::filesystem;

namespace jev {

// Settings that a reset and an uninstall forget, so that the next set-up does not take up the old
// progress. A new setting of that kind has to be added here to be cleared by either.
const std::vector<std::string> kWipedDefaultsKeys = {"welcomeEmailSent",         "jevGrantedImportSources",
                                                     "jevLastSweepAt",           "jevHistoryBackfillCursor",
                                                     "jevHistoryBackfillDone",   "jevHistoryBackfillStrike"};
// Turns the script from a stop into a wipe: stopJev() runs the same script with no arguments.
const std::vector<std::string> kPurgeArguments = {"--purge", "--yes"};

namespace StopTexts {
// Shared by the reset and the uninstall, since both ask through confirmWipe(); only the text below
// the title differs.
std::string resetConfirmTitle(const std::string& name) { return "Uninstall " + name + "?"; }
std::string resetConfirmText() {
    return "This removes this Domo Jev: its Docker volumes and local .env are deleted and onboarding starts from "
           "scratch. It does not touch other Jev stacks or anything else on " +
           PlatformWords::kYourComputer + ".";
}
std::string uninstallConfirmText(const std::string& name) {
    return "This deletes " + name +
           "'s memories, its settings, the backups in its own folder and the copies it kept of your documents and "
           "mail attachments (unless another Jev on " + PlatformWords::kThisComputer +
           " shares them), disconnects it from your coding tools, and moves the app to " + PlatformWords::kTrash +
           ". A backup saved to a folder you chose is kept. Your conversations in Claude, "
           "ChatGPT and your coding tools are not touched: " +
           name + " only ever read them.";
}
// Shown on the welcome page after a reset or a fresh start whose script failed. The uninstall has
// no page to return to and uses an alert with purgeFailedText() instead.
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

void logPurgeFailure(const char* operation, std::int32_t status) {
    logLine(std::string("[uninstall] ") + operation + ": the wipe of the runtime's data ended with status " +
            std::to_string(status) + "; some of it is still on this computer (see the uninstall log)");
}

// Looks at the entry itself and does not follow links, so a link to a regular file gives false, as
// does a missing path.
bool isRegularFileNoLink(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// True when `folder` is the home folder, one of its ancestors, or a folder that many programs share.
bool isSharedFolder(const fs::path& folder, const fs::path& userHome) {
    const fs::path f = folder.lexically_normal();
    const fs::path home = userHome.lexically_normal();
    // An empty path and the file system root are refused outright, before any comparison with the
    // home folder.
    if (f.empty() || f == f.root_path()) return true;
    // The home folder or anything above it.
    auto [fEnd, homeIt] = std::mismatch(f.begin(), f.end(), home.begin(), home.end());
    // If `folder` runs out first, its parts are a leading part of the home path. With home
    // "/home/u", both "/home" and "/home/u" stop here, while "/home/u/.local/share/x" goes on to
    // the list below.
    if (fEnd == f.end()) return true;
    (void)homeIt;
    for (const fs::path& shared :
         {fs::path("/usr"), fs::path("/usr/local"), fs::path("/usr/share"), fs::path("/usr/bin"), fs::path("/opt"),
          fs::path("/bin"), fs::path("/tmp"), home / ".local", home / ".local" / "share", home / ".local" / "bin",
          home / "Applications", home / "bin"}) {
        // Only the exact folder matches, not what lies in it: "/opt" is shared but "/opt/tools" is
        // not.
        if (f == shared.lexically_normal()) return true;
    }
    return false;
}


}  // namespace

// Runs the script without blocking and hands its exit status and output to `done` on the main
// thread. If this object is gone by then, `done` is not called, so the callers' completions may
// use `this` freely.
void RuntimeStop::runUninstallScript(const fs::path& folder, const std::vector<std::string>& args, ScriptDone done) {
    const LifeToken::Weak life = life_.weak();
    scripts_.runScript("uninstall.sh", args, folder, {}, nullptr,
                       [life, done = std::move(done)](std::int32_t status, const std::string& output) mutable {
                           // The run's log has been queued to the main thread before this completion.
                           onMain([life, done = std::move(done), status, output] {
                               if (life.alive()) done(status, output);
                           });
                       });
}

void RuntimeStop::removeWipedDefaults() {
    for (const auto& key : kWipedDefaultsKeys) core_.defaults().remove(key);
}

bool RuntimeStop::tokenSaved() {
    // The token held by the core is enough; the state file is read only when that one is missing
    // or blank.
    if (auto token = core_.mcpToken(); token && !isBlank(*token)) return true;
    auto url = core_.stateFileURL();
    if (!url) return false;
    auto text = readFile(*url);
    if (!text) return false;
    // Text that does not parse, or is not an object, counts as no saved token, the same as a
    // missing or unreadable file.
    Json state = Json::parse(*text, nullptr, false);
    if (!state.is_object()) return false;
    auto token = state.find("mcp_token");
    return token != state.end() && token->is_string() && !isBlank(token->get_ref<const std::string&>());
}

// An answer that comes after the runtime service is gone does nothing.
void RuntimeStop::confirmWipe(std::string text, void (RuntimeStop::*wipe)()) {
    AlertSpec alert;
    alert.title = StopTexts::resetConfirmTitle(core_.displayName());
    alert.text = std::move(text);
    alert.style = AlertStyle::warning;
    alert.buttons = {StopTexts::kUninstallButton, StopTexts::kCancelButton};
    alert.defaultButton = 0;
    alert.safeButton = 1;
    core_.platform().alerts->show(alert, life_.guard([this, wipe](const AlertAnswer& answer) {
        // Button 0 is the uninstall button, so the positions in the list above matter: any other
        // answer leaves everything as it is.
        if (answer.button == 0) (this->*wipe)();
    }));
}

// ---- Stop --------------------------------------------------------------------------------------------------

void RuntimeStop::writeOperatorStopMarker() {
    const fs::path support = ensureSupportFolder();
    // Truncating makes a repeated stop leave the same content instead of adding to it.
    std::ofstream out(support / kOperatorStopMarker, std::ios::binary | std::ios::trunc);
    out << kOperatorStopMarkerText;
}

void RuntimeStop::stopJev() {
    const auto deploy = core_.deployDir();
    // Without a deploy folder there is no script to run, so nothing is recorded as stopped either.
    if (!deploy) return;
    self_.api().noteOperatorStop();
    // A support folder made here carries our ownership marker, like every other that we create.
    ensureSupportFolder();
    // This record and the operator's stop marker are written before the script starts, so they do
    // not depend on its finishing.
    CleanStop::write(CleanStopHow::quit, scheduler_.now(), core_.bundledAppVersion(), core_.applicationSupportURL());
    writeOperatorStopMarker();
    host_.setStatus("Stopping");
    runUninstallScript(*deploy, {}, [this](std::int32_t status, const std::string& output) {
        // A failed stop still ends on the stopped page, with `clean` false and the script's
        // output, redacted because it is shown to the operator.
        const bool clean = status == 0;
        host_.setStatus(clean ? "Stopped" : "Needs attention");
        host_.showRuntimePage(
            StopPageView{StopPageView::Kind::stopped, core_.displayName(), clean, redactSecrets(output)});
    });
}

// ---- Reset -------------------------------------------------------------------------------------------------

void RuntimeStop::confirmReset() { confirmWipe(StopTexts::resetConfirmText(), &RuntimeStop::resetJev); }

void RuntimeStop::resetJev() {
    const auto folder = core_.deployDir();
    // The busy flag is tested and set on the same thread without a pause between, so a second
    // request made during the wipe returns here.
    if (!folder || host_.busy()) return;
    const fs::path deploy = *folder;
    host_.setBusy(true);
    host_.setStatus("Resetting");
    host_.showRuntimePage(StopPageView{StopPageView::Kind::resetting, core_.displayName()});
    runUninstallScript(deploy, kPurgeArguments, [this, deploy](std::int32_t status, const std::string&) {
        // The local clean-up goes ahead whatever the script's status, and errors from these
        // removals are ignored. A failed script therefore still leads back to the welcome page,
        // with a notice added.
        std::error_code ec;
        if (auto state = core_.stateFileURL(); state && fs::exists(*state, ec)) fs::remove(*state, ec);
        fs::remove(deploy / ".env", ec);
        core_.setMcpToken(std::nullopt);
        core_.clearOnboardingIdentity();
        removeWipedDefaults();
        host_.setBusy(false);
        host_.setStatus("Not installed");
        std::string notice;
        if (status != 0) {
            logPurgeFailure("reset", status);
            notice = StopTexts::purgeFailedNotice(core_.displayName());
        }
        host_.loadWelcomePage(notice);
    });
}

// ---- Uninstall ---------------------------------------------------------------------------------------------

void RuntimeStop::confirmUninstall() {
    confirmWipe(StopTexts::uninstallConfirmText(core_.displayName()), &RuntimeStop::uninstallJev);
}

void RuntimeStop::uninstallJev() {
    const auto folder = core_.deployDir();
    if (!folder || host_.busy()) return;
    // Copied, because the disconnect and the script finish long after this method has returned.
    const fs::path deploy = *folder;
    host_.setBusy(true);
    host_.setStatus("Uninstalling");
    host_.showRuntimePage(StopPageView{StopPageView::Kind::uninstalling, core_.displayName()});

    // The tools are disconnected first (off the main thread: a check may run `claude` for 20 s); the wipe waits.
    host_.disconnectForUninstall(core_.knownSurfaceIDs(), life_.guard([this, deploy] { wipeAfterDisconnect(deploy); }));
}

void RuntimeStop::wipeAfterDisconnect(const fs::path& deploy) {
    std::set<std::string> names;
    // Guidance files may have been written under the server name recorded for a tool or under one
    // made from the current display name, so both kinds are collected. The set drops duplicates.
    for (const char* id : {"vscode", "cursor"})
        if (auto name = host_.recordedServerName(id)) names.insert(*name);
    names.insert(slugifyName(core_.displayName()));
    host_.sweepOwnedGuidanceFiles(names);

    runUninstallScript(deploy, kPurgeArguments, [this](std::int32_t status, const std::string&) {
        // The name and the folder are read before the steps below clear the identity and delete
        // the folder, and the alert texts then use these copies.
        const std::string name = core_.displayName();
        const fs::path support = core_.applicationSupportURL();
        const bool purged = status == 0;
        if (!purged) logPurgeFailure("uninstall", status);
        // The second argument is `keepRuntime`: a script that ended with a status other than 0
        // leaves its own folders in place, so the wipe can still be finished by hand.
        const SupportRemoval removal = removeSupportFolder(support, !purged, realUserHome());
        core_.setMcpToken(std::nullopt);
        core_.clearOnboardingIdentity();
        removeWipedDefaults();
        if (host_.hasStatusItem()) host_.removeStatusItem();
        // The settings, the cache and the web view's data go too: nothing of ours stays in the home folder.
        for (const fs::path& folder : foldersBesideSupport()) removeOwnedFolder(folder, realUserHome());

        // What could not be deleted is said before the application goes.
        std::optional<AlertSpec> alert;
        // removeSupportFolder() sets at most one of these two flags. If neither is set there is
        // nothing to tell the operator, and the uninstall goes straight on.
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
            afterUninstallWipe();
            return;
        }
        alert->style = AlertStyle::warning;
        alert->activateFirst = true;
        // The program is removed and the quit requested only after the alert is answered, since
        // quitting earlier would take the message away.
        core_.platform().alerts->show(*alert, life_.guard([this](const AlertAnswer&) { afterUninstallWipe(); }));
    });
}

void RuntimeStop::afterUninstallWipe() {
    // Comes before the quit request because it needs the running process: it works out the bundle
    // from it and may have to start a helper that waits for it to exit.
    moveBundleToTrash();
    // No operator quit is pending, so the quit decision answers at once (it refuses only while the first dream
    // runs).
    core_.platform().host->requestQuit(QuitReason::programmatic);
}

namespace {

// A folder that we may delete: it carries our ownership marker and is no shared folder.
bool isOurs(const fs::path& folder, const fs::path& userHome) {
    // Both conditions must hold, so a marker that ended up in a shared folder does not release
    // that folder for deletion. A link in place of the marker does not count.
    if (!isSharedFolder(folder, userHome) && isRegularFileNoLink(folder / kSupportOwnershipMarker)) return true;
    logLine("[uninstall] " + folder.string() + " does not carry our ownership marker; nothing in it was deleted");
    return false;
}

}  // namespace

bool removeOwnedFolder(const fs::path& folder, const fs::path& userHome) {
    std::error_code ec;
    // The entry itself is examined, so a dangling link still counts as present. A folder that is
    // not there returns true, as nothing was left behind.
    if (!fs::exists(fs::symlink_status(folder, ec))) return true;
    if (!isOurs(folder, userHome)) return false;
    fs::remove_all(folder, ec);
    if (ec) logLine("[uninstall] could not delete " + folder.string() + " whole: " + ec.message());
    // False is kept for a folder that is not ours. A deletion that ended early is logged above and
    // still returns true.
    return true;
}

SupportRemoval removeSupportFolder(const fs::path& support, bool keepRuntime, const fs::path& userHome) {
    SupportRemoval result;
    // After a good wipe the whole folder can go. The selective removal below is for a failed one.
    if (!keepRuntime) {
        result.leftInPlace = !removeOwnedFolder(support, userHome);
        return result;
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(support, ec))) return result;
    if (!isOurs(support, userHome)) {
        result.leftInPlace = true;
        return result;
    }
    // The runtime's scripts live under "runtime" (a link into store.noindex once it was moved there) and find
    // the server they started through the pidfiles under "native".
    std::set<std::string> keep = {"runtime", "native", kSupportOwnershipMarker};
    const fs::path runtimeLink = support / "runtime";
    if (fs::is_symlink(runtimeLink, ec)) {
        fs::path target = fs::read_symlink(runtimeLink, ec);
        if (!ec) {
            // A relative link target is resolved from the folder that holds the link, which is the
            // support folder.
            if (target.is_relative()) target = support / target;
            const fs::path inside = target.lexically_normal().lexically_relative(support.lexically_normal());
            // Keeps the top-level entry that the link leads into. A link to
            // "store.noindex/runtime" adds "store.noindex", so the loop below does not delete the
            // scripts behind the link. A target outside the support folder needs no entry, as the
            // loop does not go there.
            if (isInside(target, support) && !inside.empty()) keep.insert(inside.begin()->string());
        }
    }
    for (auto it = fs::directory_iterator(support, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        if (keep.count(entry.filename().string())) continue;
        // A separate error code, because `ec` ends the loop: one entry that cannot be deleted is
        // logged and the others are still tried.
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

void RuntimeStop::startFreshFromLeftover() {
    const auto folder = core_.deployDir();
    if (!folder || host_.busy()) return;
    // Only a set-up that never finished is wiped here; a finished one has its token saved.
    if (tokenSaved()) {
        logLine("[uninstall] start fresh refused: a finished set-up is saved here");
        return;
    }
    const fs::path deploy = *folder;
    host_.setBusy(true);
    host_.setStatus("Clearing previous setup");
    host_.showRuntimePage(StopPageView{StopPageView::Kind::clearing, core_.displayName()});
    runUninstallScript(deploy, kPurgeArguments, [this](std::int32_t status, const std::string&) {
        core_.setMcpToken(std::nullopt);
        core_.clearOnboardingIdentity();
        host_.setBusy(false);
        host_.setStatus("Ready to set up");
        // Set-up mode is entered before the welcome page is loaded, and also after a failed wipe,
        // which only adds the notice.
        core_.enterSetupMode();
        std::string notice;
        if (status != 0) {
            logPurgeFailure("start fresh", status);
            notice = StopTexts::purgeFailedNotice(core_.displayName());
        }
        host_.loadWelcomePage(notice);
    });
}

// ---- The bundle --------------------------------------------------------------------------------------------

BundleChoice removableBundle(const BundleFacts& facts, const fs::path& userHome) {
    const RunningProgram program = runningProgram(facts);
    const fs::path& where = program.where;
    // The running program may have been started from a build folder; that is refused before any
    // other test.
    if (program.kind == ProgramKind::buildTree) return {std::nullopt, "[uninstall] " + program.why + ", leaving it alone"};
    // A folder that many programs share is never ours to remove, marked or not.
    if (!facts.appImage && (!where.is_absolute() || isSharedFolder(where, userHome)))
        return {std::nullopt, "[uninstall] " + where.string() + " is a shared folder, leaving it alone"};
    if (program.kind == ProgramKind::notOurs) return {std::nullopt, "[uninstall] " + program.why + ", leaving it alone"};
    if (program.kind == ProgramKind::appImage) {
        // An AppImage is one file, so a folder or a link at that path is refused.
        if (!isRegularFileNoLink(where))
            return {std::nullopt, "[uninstall] " + where.string() + " is not a file, leaving it alone"};
        // The shared-folder test above is skipped for an AppImage, so it is made here.
        if (isSharedFolder(where, userHome)) return {std::nullopt, "[uninstall] leaving " + where.string() + " alone"};
        return {where, ""};
    }
    // An install folder may hold other programs too (`cmake --install --prefix /opt/tools`): only what the
    // install recorded in the marker is ours.
    const auto marker = readFile(where / kBundleMarker);
    // A marker that cannot be read gives an empty list and is refused in the same way as one that
    // lists nothing.
    const auto files = marker ? bundleMarkerFiles(*marker) : std::vector<fs::path>{};
    if (files.empty())
        return {std::nullopt, "[uninstall] " + where.string() + "'s marker lists none of its files, leaving it alone"};
    const std::set<fs::path> listed(files.begin(), files.end());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(where, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Real folders are passed over, as only their contents matter. A link to a folder is
        // checked like a file, and the walk does not enter it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        const fs::path inside = it->path().lexically_relative(where);
        // The caches the install brought up to date describe only what is there; they are not another program.
        static const std::set<fs::path> caches = {kBundleMarker, "share/applications/mimeinfo.cache",
                                                  "share/icons/hicolor/icon-theme.cache"};
        // One entry that the marker does not list is enough to switch from the whole folder to the
        // listed files. If "/opt/tools" holds our listed "bin/a" and an unlisted "bin/b", the
        // folder is returned together with the list, and the caller deletes only what is listed.
        if (!caches.count(inside) && !listed.count(inside)) return {where, "", files};
    }
    return {where, ""};
}

// Reads the paths after the first line of the marker, one on each line. They come back normalised
// and relative, without the marker itself, which removeListedFiles() deletes last.
std::vector<fs::path> bundleMarkerFiles(const std::string& markerText) {
    std::vector<fs::path> files;
    std::size_t start = markerText.find('\n');  // the first line names the version
    // `start` is the newline before the next line. For "v\nbin/a\n" it is first 1, which gives
    // "bin/a", then 7, where no text follows and the loop ends. Text without a newline gives no
    // files.
    while (start != std::string::npos && start + 1 < markerText.size()) {
        const std::size_t end = markerText.find('\n', start + 1);
        const std::string line =
            markerText.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        start = end;
        const fs::path file = fs::path(line).lexically_normal();
        // Drops lines that could lead outside the install folder. The path is normalised first, so
        // "share/../../x" becomes "../x" and is caught by its leading "..".
        if (line.empty() || file.is_absolute() || file.empty() || *file.begin() == ".." || file == "." ||
            file == kBundleMarker)
            continue;
        files.push_back(file);
    }
    return files;
}

// Deletes the listed files, then the folders this leaves empty, then the marker, and returns how
// many files went. The paths must be relative and not empty, as bundleMarkerFiles() gives them:
// the walks over their parts and parents rely on it.
std::size_t removeListedFiles(const fs::path& folder, const std::vector<fs::path>& files) {
    std::size_t removed = 0;
    std::set<fs::path> parents;
    for (const fs::path& file : files) {
        // A listed path whose folders were swapped for links must not lead the removal elsewhere.
        fs::path at = folder;
        bool plain = true;
        std::error_code ec;
        for (auto part = file.begin(); plain && part != std::prev(file.end()); ++part) {
            // Each folder on the way to the file must be a real one; the first link or missing
            // part ends the walk and the file is skipped.
            at /= *part;
            plain = fs::symlink_status(at, ec).type() == fs::file_type::directory;
        }
        const fs::path target = folder / file;
        const auto type = fs::symlink_status(target, ec).type();
        // Only regular files and links are deleted, a link without its target. A folder at a
        // listed path is left alone.
        if (!plain || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
        if (fs::remove(target, ec)) ++removed;
        else if (ec) logLine("[uninstall] could not delete " + target.string() + ": " + ec.message());
        // Notes each folder above the file: "share/icons/a.png" adds "share/icons" and "share".
        // The install folder itself is not added.
        for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) parents.insert(p);
    }
    // Deepest first, so a folder is empty once its own emptied folders went; remove() leaves a non-empty one.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
        // Errors are ignored here because a folder that still holds other files is expected to
        // refuse.
        std::error_code ec;
        fs::remove(folder / *it, ec);
    }
    std::error_code ec;
    fs::remove(folder / kBundleMarker, ec);
    return removed;
}

void RuntimeStop::moveBundleToTrash() { moveBundleToTrash(currentBundleFacts()); }

void RuntimeStop::moveBundleToTrash(const BundleFacts& facts) {
    const BundleChoice choice = removableBundle(facts, realUserHome());
    if (!choice.bundle) {
        logLine(choice.why);
        return;
    }
    const fs::path bundle = *choice.bundle;
    // A list means that the folder also holds files that are not ours, so it must not go to the
    // Trash whole.
    if (!choice.onlyFiles.empty()) {
        const std::size_t removed = removeListedFiles(bundle, choice.onlyFiles);
        logLine("[uninstall] deleted " + std::to_string(removed) + " of " + core_.displayName() + "'s files from " + bundle.string() +
                ", which also holds other programs' files and stays");
        return;
    }
    if (auto error = core_.platform().workspace->trash(bundle)) {
        logLine("[uninstall] could not move " + bundle.string() + " to the Trash (" + *error +
                "); removing it once Jev has quit");
        // The program is still running from this bundle, so the removal is left to a helper that
        // waits for this process to end. The caller asks for the quit next.
        scheduleBundleRemovalDetached(bundle, ::getpid());
        return;
    }
    logLine("[uninstall] moved " + bundle.string() + " to the Trash");
}

// Starts a shell that outlives this process, waits for `waitFor` to end and then deletes `path`.
// The result says whether the shell was started, not whether the deletion worked.
bool scheduleBundleRemovalDetached(const fs::path& path, pid_t waitFor) {
    ProcSpec spec;
    spec.exe = "/bin/sh";
    // `kill -0` sends no signal and only tests whether the process exists, here every 0.4 s. The
    // "sh" after the script fills $0, so the process number is $1 and the path $2. Passing the
    // path as an argument keeps spaces and quotes in it from being read as shell code, and "--"
    // keeps a leading dash from being read as an option.
    spec.args = {"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.4; done; /bin/rm -rf -- \"$2\"", "sh",
                 std::to_string(waitFor), path.string()};
    const SpawnResult spawned = systemProcessRunner().spawnDetached(spec);
    if (spawned.launchError) {
        logLine("[uninstall] could not start the removal of " + path.string() + ": " + *spawned.launchError);
        return false;
    }
    return true;
}

}  // namespace jev
