#include "updates/runtime_staging.h"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include "app/features/shell_api.h"
#include "app/files.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/text.h"
#include "app/uuid.h"

namespace fs = std::filesystem;

namespace jev {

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

Updates::Updates(JevDomoApp& app, std::function<void(const std::string&)> onStagingTrouble)
    : app_(app), onStagingTrouble_(std::move(onStagingTrouble)) {}

std::optional<std::string> Updates::installedAppVersion() {
    auto version = readVersionFile(app_.supportFiles().applicationSupportURL() / ".installed-version");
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
    const fs::path support = app_.supportFiles().applicationSupportURL();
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
    try {
        std::error_code ec;
        fs::create_directories(support, ec);
        check(ec, "could not create " + support.string());

        // The carried files wait here; it is kept when staging fails, so that nothing of the operator's is lost.
        const fs::path preserve = support / ("runtime-preserve-" + uuidV4());
        fs::create_directories(preserve, ec);
        check(ec, "could not create " + preserve.string());
        ::chmod(preserve.c_str(), 0700);

        if (present(runtimeRoot)) {
            for (const char* name : kCarriedFiles) {
                if (!existsFollowing(deploy / name)) continue;
                fs::copy_file(deploy / name, preserve / name, ec);
                check(ec, std::string("could not keep ") + name);
            }
            fs::remove_all(runtimeRoot, ec);
            check(ec, "could not remove the earlier " + runtimeRoot.string());
        }

        fs::copy(payload, runtimeRoot, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        check(ec, "could not copy " + payload.string() + " to " + runtimeRoot.string());

        for (const char* name : kCarriedFiles) {
            if (!present(preserve / name)) continue;
            if (present(deploy / name)) {
                fs::remove(deploy / name, ec);
                check(ec, std::string("could not replace the payload's ") + name);
            }
            fs::copy_file(preserve / name, deploy / name, ec);
            check(ec, std::string("could not put back ") + name);
        }

        fs::remove_all(preserve, ec);
        return deploy;
    } catch (const StageFailure& failure) {
        stagingTrouble(failure.description);
        return std::nullopt;
    }
}

void Updates::stagingTrouble(const std::string& description) {
    logLine("[runtime] could not stage the runtime payload: " + description);
    if (onStagingTrouble_) onStagingTrouble_(description);
}

void Updates::whenHoldPainted(std::function<void()> work) { app_.shell().whenHoldPainted(std::move(work)); }

std::unique_ptr<UpdatesApi> makeUpdates(JevDomoApp& app, std::function<void(const std::string&)> onStagingTrouble) {
    return std::make_unique<Updates>(app, std::move(onStagingTrouble));
}

}  // namespace jev
