#include "updates/runtime_staging.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "app/uuid.h"
#include "fileguard/environment_writes.h"
#include "platform/scheduler.h"
#include "updates/release_payload.h"
#include "updates/update_timing.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace jev {

using Json = nlohmann::json;

namespace {

constexpr const char* kLinkText = "store.noindex/runtime";
// The files of the deploy folder that belong to the operator and survive a re-stage, in this order.
constexpr std::array<const char*, 2> kCarriedFiles = {".env", ".jev-domo-state.json"};

// Something is at the path, a dangling link included.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool existsFollowing(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A failed step of the staging, with the description shown to the operator.
struct StageFailure {
    std::string description;
};

void check(const std::error_code& ec, const std::string& what) {
    if (ec) throw StageFailure{what + ": " + ec.message()};
}

// The folders that a stage makes beside the runtime root (the payload's copy, and the earlier runtime between the
// swap and its removal) and in the support folder (the carried files), each named by its prefix and a UUID.
constexpr const char* kStagingPrefix = "runtime-staging-";
constexpr const char* kRetiredPrefix = "runtime-retired-";
constexpr const char* kPreservePrefix = "runtime-preserve-";
constexpr std::size_t kUuidLength = 36;

// Our folders of that prefix in `folder` (real folders, not links), the oldest first.
std::vector<fs::path> ownFolders(const fs::path& folder, const std::string& prefix) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kUuidLength || name.rfind(prefix, 0) != 0) continue;
        std::error_code kindError;
        if (!fs::is_directory(fs::symlink_status(it->path(), kindError))) continue;
        found.emplace_back(fs::last_write_time(it->path(), kindError), it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> folders;
    for (auto& [when, path] : found) folders.push_back(std::move(path));
    return folders;
}

bool regularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Where a carried file comes from: the deploy folder's own, else the copy that the oldest interrupted stage kept
// (the first stage that lost it kept the operator's file; later ones could only keep what was left).
std::optional<fs::path> carriedFile(const fs::path& deploy, const std::vector<fs::path>& earlier, const char* name) {
    if (existsFollowing(deploy / name)) return deploy / name;
    for (const auto& folder : earlier)
        if (regularFile(folder / name)) return folder / name;
    return std::nullopt;
}

// Puts the staged runtime in the root's place: one atomic exchange where the file system has it, else the root
// moved aside and the staged folder moved in (and the root moved back when that fails). Afterwards `staged` holds
// the earlier runtime, if there was one. `rootIntact` tells whether the root is whole after a failure.
void swapIn(const fs::path& staged, const fs::path& root, bool& rootIntact) {
    std::error_code ec;
    if (!present(root)) {
        fs::rename(staged, root, ec);
        rootIntact = !ec;
        check(ec, "could not move the staged runtime to " + root.string());
        return;
    }
    try {
        EnvironmentWrites::atomicSwap(staged, root);
        rootIntact = true;
        return;
    } catch (const EnvironmentWrites::Failure& failure) {
        logLine(std::string("[runtime] ") + failure.what() + "; moving it aside instead");
    }
    const fs::path retired = root.parent_path() / (kRetiredPrefix + uuidV4());
    fs::rename(root, retired, ec);
    rootIntact = static_cast<bool>(ec);  // the root is still whole only when it could not be moved
    check(ec, "could not move the earlier " + root.string() + " aside");
    fs::rename(staged, root, ec);
    if (ec) {
        std::error_code back;
        fs::rename(retired, root, back);
        rootIntact = !back;
        check(ec, "could not move the staged runtime to " + root.string());
    }
    rootIntact = true;
    fs::rename(retired, staged, ec);
    if (ec) fs::remove_all(retired, ec);
}

// An interrupted stage's preserve folder goes once the new runtime holds what it kept; one that holds something
// else (a carried file that differs from the runtime's own, or anything more) is left for the operator.
void retireEarlierPreserve(const fs::path& folder, const fs::path& deploy) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool carried = std::find(kCarriedFiles.begin(), kCarriedFiles.end(), name) != kCarriedFiles.end();
        if (!carried || !regularFile(it->path()) || readFile(it->path()) != readFile(deploy / name)) {
            logLine("[runtime] kept " + folder.string() + ": its " + name + " is not the one the runtime now holds");
            return;
        }
    }
    if (ec) return;
    fs::remove_all(folder, ec);
    logLine("[runtime] removed " + folder.string() + " left by an interrupted stage; the runtime holds its files");
}

}  // namespace

std::optional<std::string> readVersionFile(const fs::path& file) {
    auto text = readFile(file);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return trimWhitespaceAndNewlines(*text);
}

std::optional<fs::path> keepRuntimeOutOfSpotlight(const fs::path& runtime, const fs::path& support) {
    const fs::path store = support / "store.noindex";
    const fs::path target = store / "runtime";
    std::error_code ec;

    if (fs::is_symlink(fs::symlink_status(runtime, ec))) {
        auto destination = fs::read_symlink(runtime, ec);
        if (!ec && destination.string() == kLinkText) return target;
    }

    auto fail = [&](const std::string& description) -> std::optional<fs::path> {
        logLine("[runtime] could not move the runtime out of Spotlight's reach: " + description);
        std::error_code ignored;
        if (!present(runtime) && present(target)) fs::rename(target, runtime, ignored);
        return std::nullopt;
    };

    fs::create_directories(store, ec);
    if (ec) return fail("could not create " + store.string() + ": " + ec.message());

    if (existsFollowing(runtime)) {
        if (!fs::is_directory(runtime, ec)) return std::nullopt;
        if (fs::is_symlink(fs::symlink_status(runtime, ec))) return std::nullopt;
        if (present(target)) {
            // An earlier folder at the target is kept, moved aside, in case it holds the operator's files.
            const fs::path aside = store / ("runtime-aside-" + uuidV4());
            fs::rename(target, aside, ec);
            if (ec) return fail("could not move " + target.string() + " aside: " + ec.message());
            logLine("[runtime] moved an earlier " + target.string() + " aside to " + aside.string());
        }
        fs::rename(runtime, target, ec);
        if (ec) return fail("could not move " + runtime.string() + " to " + target.string() + ": " + ec.message());
    }

    fs::create_symlink(kLinkText, runtime, ec);
    if (ec) return fail("could not link " + runtime.string() + " to " + kLinkText + ": " + ec.message());
    return target;
}

Updates::Updates(std::unique_ptr<UpdatesHost> host, std::function<void(const std::string&)> onStagingTrouble)
    : host_(std::move(host)), onStagingTrouble_(std::move(onStagingTrouble)) {}

std::optional<std::string> Updates::installedAppVersion() {
    auto version = readVersionFile(host_->applicationSupportURL() / ".installed-version");
    if (!version || version->empty()) return std::nullopt;
    return version;
}

std::optional<fs::path> Updates::locateRepoDeployDir() {
    fs::path folder = bundleFolder ? bundleFolder() : executablePath().parent_path();
    if (folder.empty()) return std::nullopt;
    for (int examined = 0; examined < 10; ++examined) {
        if (existsFollowing(folder / "install.sh") && existsFollowing(folder / "docker-compose.yml")) return folder;
        const fs::path nested = folder / "deploy" / "domo";
        if (existsFollowing(nested / "install.sh") && existsFollowing(nested / "docker-compose.yml")) return nested;
        fs::path parent = folder.parent_path();
        if (parent == folder) return std::nullopt;
        folder = parent;
    }
    return std::nullopt;
}

std::optional<fs::path> Updates::prepareRuntime(bool holdForUpdate) {
    const fs::path support = host_->applicationSupportURL();
    const fs::path runtime = support / "runtime";
    const fs::path deploy = runtime / "deploy" / "domo";

    const fs::path resources = resourcesFolder ? resourcesFolder() : resourcesDir();
    const fs::path payload = resources / "jev-template";
    std::error_code ec;
    if (resources.empty() || !fs::is_directory(resources, ec) || !existsFollowing(payload / "deploy" / "domo" / "install.sh")) {
        return locateRepoDeployDir();
    }

    // The support folder gets its ownership marker before anything is created inside it.
    if (!present(support)) ensureSupportFolder();
    const auto moved = keepRuntimeOutOfSpotlight(runtime, support);
    const fs::path runtimeRoot = moved ? *moved : runtime;

    const auto payloadVersion = readVersionFile(payload / "VERSION");
    const auto stagedVersion = readVersionFile(runtime / "VERSION");
    const bool payloadVersionCounts = payloadVersion && !payloadVersion->empty();
    const bool installerStaged = existsFollowing(deploy / "install.sh");

    if (payloadVersionCounts && stagedVersion && *stagedVersion == *payloadVersion && installerStaged) {
        logLine("[runtime] staged payload already at " + *payloadVersion + "; leaving it in place");
        return deploy;
    }
    if (holdForUpdate && installedAppVersion() && installerStaged && payloadVersionCounts &&
        (!stagedVersion || *stagedVersion != *payloadVersion)) {
        logLine("[runtime] staged payload " + (stagedVersion ? *stagedVersion : std::string("unknown")) +
                " kept for the running engine; " + *payloadVersion + " is staged when the update runs");
        return deploy;
    }
    return stage(payload, support, runtimeRoot, deploy);
}

std::optional<fs::path> Updates::stage(const fs::path& payload, const fs::path& support, const fs::path& runtimeRoot,
                                       const fs::path& deploy) {
    const fs::path beside = runtimeRoot.parent_path();
    const fs::path staged = beside / (kStagingPrefix + uuidV4());
    const fs::path stagedDeploy = staged / "deploy" / "domo";
    std::optional<fs::path> preserve;
    bool rootIntact = true;
    try {
        std::error_code ec;
        fs::create_directories(support, ec);
        check(ec, "could not create " + support.string());
        // What an earlier stage that ended halfway left: the operator's files may wait in its preserve folder.
        const std::vector<fs::path> earlier = ownFolders(support, kPreservePrefix);

        // The carried files wait here until the new runtime holds them.
        preserve = support / (kPreservePrefix + uuidV4());
        fs::create_directories(*preserve, ec);
        check(ec, "could not create " + preserve->string());
        ::chmod(preserve->c_str(), 0700);
        for (const char* name : kCarriedFiles) {
            if (auto source = carriedFile(deploy, earlier, name)) {
                fs::copy_file(*source, *preserve / name, ec);
                check(ec, std::string("could not keep ") + name);
                if (source->parent_path() != deploy) logLine("[runtime] putting back " + source->string());
            }
        }

        // The payload is copied beside the runtime, which stays whole until the copy is complete.
        fs::copy(payload, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        check(ec, "could not copy " + payload.string() + " to " + staged.string());
        for (const char* name : kCarriedFiles) {
            if (!present(*preserve / name)) continue;
            if (present(stagedDeploy / name)) {
                fs::remove(stagedDeploy / name, ec);
                check(ec, std::string("could not replace the payload's ") + name);
            }
            fs::copy_file(*preserve / name, stagedDeploy / name, ec);
            check(ec, std::string("could not put back ") + name);
        }

        rootIntact = false;
        swapIn(staged, runtimeRoot, rootIntact);

        // Done: what the earlier runtime was, this stage's own preserve folder, and whatever an interrupted stage
        // left that the new runtime now holds.
        fs::remove_all(staged, ec);
        fs::remove_all(*preserve, ec);
        for (const auto& folder : earlier) retireEarlierPreserve(folder, deploy);
        for (const char* prefix : {kStagingPrefix, kRetiredPrefix})
            for (const auto& leftover : ownFolders(beside, prefix)) fs::remove_all(leftover, ec);
        return deploy;
    } catch (const StageFailure& failure) {
        // The runtime as it was is still in place (or, after a half-done swap, in the preserve folder's copies):
        // only this stage's own copy goes.
        std::error_code ignored;
        fs::remove_all(staged, ignored);
        if (preserve && rootIntact) fs::remove_all(*preserve, ignored);
        stagingTrouble(failure.description);
        return std::nullopt;
    }
}

void Updates::stagingTrouble(const std::string& description) {
    logLine("[runtime] could not stage the runtime payload: " + description);
    if (onStagingTrouble_) onStagingTrouble_(description);
}

void Updates::writeUpdateTimingPayload(const std::string& kind, const std::array<double, 5>& durations) {
    UpdateProgress::StageTiming timing;
    timing.kind = kind;
    timing.durations = durations;
    jev::writeUpdateTimingPayload(host_->applicationSupportURL(), host_->domoRuntimeMode(), timing.sample());
}

Json Updates::updateTimingPayloadForPage() {
    return jev::updateTimingPayloadForPage(host_->applicationSupportURL(), host_->domoRuntimeMode(),
                                           status().updateTimingKind);
}

std::optional<Json> Updates::releaseForSnapshot() {
    if (selectedRelease_) return selectedRelease_;
    return stagedUpdateReleasePayloadFromSnapshot(host_->applicationSupportURL(), host_->bundledAppVersion());
}

void Updates::playUpdateWake(std::function<void()> then) {
    // The page plays its settling for a moment before the window moves on.
    host_->evaluateInMainPage("window.jevUpdateSettled && window.jevUpdateSettled()");
    host_->scheduler().after(0.45, [then = std::move(then)] {
        if (then) then();
    });
}

void Updates::whenHoldPainted(std::function<void()> work) { host_->whenHoldPainted(std::move(work)); }

std::unique_ptr<UpdatesApi> makeUpdates(std::unique_ptr<UpdatesHost> host,
                                        std::function<void(const std::string&)> onStagingTrouble) {
    return std::make_unique<Updates>(std::move(host), std::move(onStagingTrouble));
}

}  // namespace jev
