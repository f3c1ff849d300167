// The watch as one object: it owns the failure records, the stack probes, the skew self-heal and the native
// process watch, and hands the watch what it records and the repairs it runs.
#include "runtime/runtime_watch.h"

#include <nlohmann/json.hpp>

#include "runtime/runtime_core.h"
#include "runtime/script_runner.h"

namespace jev {

RuntimeWatch::RuntimeWatch(const RuntimeContext& context, WatchHost& host)
    : RuntimePart(context, host),
      records_(context.core, host, context.scheduler),
      probes_(context.core),
      selfHeal_(context.core, host, context.updates, context.scheduler, probes_),
      nativeWatch_(context.core, host, context.updates, context.scheduler, *this) {}

// The timers' callbacks check the watch's life; they are not cancelled here, as the scheduler may go first.
RuntimeWatch::~RuntimeWatch() = default;

bool RuntimeWatch::operatorStopped() { return self_.status().userInitiatedStop; }

void RuntimeWatch::recordRuntimeFailure(const std::string& kind, const std::string& detail,
                                        const std::optional<std::string>& at,
                                        const std::optional<std::string>& logTail, const std::string& marker,
                                        const Json& fields) {
    records_.recordRuntimeFailure(kind, detail, at, logTail, marker, fields);
}

void RuntimeWatch::runInstall(const std::filesystem::path& deploy,
                              const std::map<std::string, std::string>& extraEnv) {
    // The repair's outcome is not examined here; the script runner keeps its log.
    scripts_.runScript("install.sh", {}, deploy, extraEnv, nullptr, [](std::int32_t, const std::string&) {});
}

}  // namespace jev
