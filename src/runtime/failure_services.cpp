/*
 * Builds the group of failure services and connects it to the runtime through function hooks.
 * Wiring creates the group, gives the runtime shared ownership of it, then fills the hooks through
 * which the self-heal and the native watch reach the runtime, and those through which the runtime
 * and its poll reach the services. The version queries go straight to the probes and answer with
 * none while no group exists.
 */
#include "runtime/failure_services.h"

#include <nlohmann/json.hpp>

#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "runtime/migration_offer.h"
#include "runtime/runtime.h"
#include "runtime/script_runner.h"

namespace jev {

// Members are built in the order the struct declares them, so probes must stay declared before
// selfHeal, which receives it.
RuntimeFailureServices::RuntimeFailureServices(JevDomoApp& app)
    : records(app), probes(app), selfHeal(app, probes), nativeWatch(app) {}

void wireFailureServices(JevDomoApp& app, Runtime& runtime) {
    auto services = std::make_shared<RuntimeFailureServices>(app);
    runtime.failureServices = services;
    // The hooks hold plain pointers. Some are stored inside the group itself, where a shared
    // pointer would keep the group alive forever; in return, no hook may be called once the group
    // or the runtime is gone.
    RuntimeFailureServices* s = services.get();
    Runtime* rt = &runtime;

    s->selfHeal.neighbours.startPendingUpdateWhenIdle = [rt](bool force, std::optional<int> episode) {
        rt->host().startPendingUpdateWhenIdle(force, episode);
    };
    s->nativeWatch.neighbours.recordRuntimeFailure = [s](const std::string& kind, const std::string& detail,
                                                         const std::optional<std::string>& at,
                                                         const std::optional<std::string>& logTail,
                                                         const std::string& marker, const Json& fields) {
        s->records.recordRuntimeFailure(kind, detail, at, logTail, marker, fields);
    };
    // The repair's outcome is not examined here; the script runner keeps its log.
    s->nativeWatch.neighbours.runInstall = [rt](const std::filesystem::path& deploy,
                                                const std::map<std::string, std::string>& extraEnv) {
        rt->scripts().runScript("install.sh", {}, deploy, extraEnv, nullptr, [](std::int32_t, const std::string&) {});
    };

    runtime.links.checkStackSkew = [s](std::function<void(std::optional<std::string>)> completion) {
        s->probes.checkStackSkew(std::move(completion));
    };
    runtime.pollLinks.checkNativeProcesses = [s] { s->nativeWatch.checkNativeProcesses(); };
    runtime.pollLinks.maybeSelfHealSkew = [s] { s->selfHeal.maybeSelfHealSkew(); };
    // Copies the function assigned to the native watch above, so it must come after that
    // assignment or the poll would get an empty one.
    runtime.pollLinks.recordRuntimeFailure = s->nativeWatch.neighbours.recordRuntimeFailure;
    runtime.links.recordUpdateFailure = [s](const std::string& kind, const std::string& detail,
                                                 const std::string& output) {
        // The blocked updates have no script output to keep.
        s->records.recordUpdateFailure(kind, detail,
                                       output.empty() ? std::nullopt : std::optional<std::string>(output));
    };
}

void Runtime::loadMigrationOfferPage() { jev::loadMigrationOfferPage(app_); }

void Runtime::stackVersion(std::function<void(std::optional<std::string>)> completion) {
    // The completion still runs when there is no group, so a caller waiting for the answer is not
    // left hanging.
    if (!failureServices) return completion(std::nullopt);
    failureServices->probes.stackVersion(std::move(completion));
}

void Runtime::checkStackSkew(std::function<void(std::optional<std::string>)> completion) {
    if (!failureServices) return completion(std::nullopt);
    failureServices->probes.checkStackSkew(std::move(completion));
}

}  // namespace jev
