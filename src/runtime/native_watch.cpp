/*
 * Turns one health answer of the runtime into failure records and, when a process is down, a
 * repair run. The request leaves from checkNativeProcesses, its reply is parsed in the engine's
 * callback, and the result is carried to the main thread, where assess does the rest. Two things
 * are remembered between polls: since when each process without a pid has been down, and when the
 * last repair began. Recording and repairing are decided apart, so a repair may start for a
 * process that is not yet late enough to be recorded.
 */
#include "runtime/native_watch.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/http_engine.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/text.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "runtime/failure_records.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "updates/update_hand_over.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

constexpr double kProbeTimeout = 5;
constexpr int kLogTailLines = 20;
// The runtime never names a process so; its log is not read.
constexpr const char* kUnreadProcess = "walker";

using Clock = std::chrono::system_clock;

// Negative when `then` lies ahead of `now`, as after the system clock was set back; every "less
// than" window then still counts the event as recent.
double secondsSince(Clock::time_point then, Clock::time_point now) {
    return std::chrono::duration<double>(now - then).count();
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// Takes a copy, so the caller keeps the answer's order. Sorting makes the same set of names give
// the same marker text in whatever order the runtime lists them.
std::vector<std::string> sortedCopy(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// "api restarts=0, worker restarts=2": the names sorted, each with its restart count.
std::string counts(const std::vector<std::string>& names, const std::map<std::string, std::int64_t>& restarts) {
    std::vector<std::string> parts;
    for (const auto& name : sortedCopy(names)) {
        auto it = restarts.find(name);
        // A process without a restart count in the answer is written as 0, so 0 can also mean that
        // none was given.
        parts.push_back(name + " restarts=" + std::to_string(it == restarts.end() ? 0 : it->second));
    }
    return joined(parts, ", ");
}

// The record's extra fields: the first process, why each one is down, and the context words sorted.
Json fields(const std::vector<std::string>& names, const std::map<std::string, std::int64_t>& pids,
            std::vector<std::string> context) {
    Json causes = Json::array();
    // One cause per name, in the order of `names`: for api without a pid and worker with one, this
    // gives pidfile_absent, then exited.
    for (const auto& name : names) causes.push_back(pids.count(name) ? "exited" : "pidfile_absent");
    std::sort(context.begin(), context.end());
    return Json{{"process", names.empty() ? std::string() : names.front()},
                {"cause_types", causes},
                {"context", context}};
}

// A text suitable for one log line: quoted, escaped, and cut short.
std::string quotedForLog(const std::string& text) {
    // Json::dump throws on text that is not valid UTF-8, so such text is replaced by a fixed
    // phrase first.
    std::string cut = prefixCharacters(isValidUtf8(text) ? text : std::string("(not UTF-8)"), 80);
    return Json(cut).dump();
}

}  // namespace

std::optional<NativeProcesses> readNativeProcesses(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto list = answer.find("native_processes");
    if (list == answer.end() || !list->is_array()) return std::nullopt;
    // The whole list is checked before anything is collected: one entry that is not an object
    // rejects the answer instead of leaving a partial list.
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
    }
    NativeProcesses out;
    for (const auto& entry : *list) {
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        const std::string n = name->get<std::string>();
        // An entry without a true or false "alive" lands in neither list, yet its pid and restart
        // count are still kept below.
        if (auto alive = entry.find("alive"); alive != entry.end() && alive->is_boolean()) {
            (alive->get<bool>() ? out.alive : out.dead).push_back(n);
        }
        if (auto pid = entry.find("pid"); pid != entry.end() && pid->is_number_integer()) {
            out.pids[n] = pid->get<std::int64_t>();
        }
        if (auto r = entry.find("restarts"); r != entry.end() && r->is_number_integer()) {
            out.restarts[n] = r->get<std::int64_t>();
        }
    }
    // An empty list is a result of its own, unlike none: assess receives it and finds nothing
    // down.
    return out;
}

bool isPlainProcessName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The ranges are spelled out so that the result does not depend on the locale and bytes
    // outside ASCII fail. No path separator can pass.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

NativeWatch::NativeWatch(RuntimeCore& core, SharedHost& host, UpdateHandOver& updates, Scheduler& scheduler,
                         Outlet& outlet)
    : core_(core), host_(host), updates_(updates), scheduler_(scheduler), outlet_(outlet), session_(std::make_shared<HttpEngine>(2)) {}
NativeWatch::~NativeWatch() = default;

void NativeWatch::checkNativeProcesses() {
    if (core_.domoRuntimeMode() != "native") return;
    // The default port stands in only when the variable is unset. A set value that isUsablePort
    // refuses ends the probe without a request.
    const auto portValue = core_.envValue("JEV_DOMO_API_PORT");
    const std::string port = portValue ? *portValue : std::string("8111");
    if (!isUsablePort(port)) return;

    HttpRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + port + "/health";
    request.headers = {"Accept: application/json"};
    request.timeoutSeconds = kProbeTimeout;
    // The watch may be gone by the time the reply arrives. The token is therefore tested on the
    // main thread, just before the first use of `this`.
    const LifeToken::Weak life = life_.weak();
    session_->send(std::move(request), [this, life](HttpResponse reply) {
        if (!reply.answered) return;
        // With exceptions switched off, a malformed body parses to a discarded value, which is not
        // an object, so readNativeProcesses returns none.
        auto processes = readNativeProcesses(Json::parse(reply.body, nullptr, false));
        if (!processes) return;
        onMain([this, life, processes = std::move(*processes)] {
            if (life.alive()) assess(processes);
        });
    });
}

void NativeWatch::assess(const NativeProcesses& processes) {
    const Clock::time_point now = scheduler_.now();
    // Runs before any return, so a process that came back loses its old start time and a later
    // absence is timed afresh.
    for (const auto& name : processes.alive) nativeAbsentSince.erase(name);
    if (processes.dead.empty()) return;

    std::vector<std::string> exited, absent;
    for (const auto& name : sortedCopy(processes.dead)) (processes.pids.count(name) ? exited : absent).push_back(name);
    for (const auto& name : exited) nativeAbsentSince.erase(name);
    for (const auto& name : absent) nativeAbsentSince.emplace(name, now);  // an earlier start time stays

    // Stands after the bookkeeping on purpose: absence is timed even while nothing may be
    // recorded. A process absent since second 0 of a 400 s busy spell counts as late at the first
    // poll after it.
    if (outlet_.operatorStopped() || host_.busy() || updates_.updatingInFlight()) return;

    std::vector<std::string> context;
    const auto launched = core_.appLaunchedAt();
    const auto woke = core_.lastWakeAt();
    if (launched && secondsSince(*launched, now) < kNativeContextWindow)
        context.push_back("app_starting");
    if (woke && secondsSince(*woke, now) < kNativeContextWindow)
        context.push_back("after_wake");
    // Says only that a repair began less than 300 s ago; whether it is still running is not known
    // here.
    if (nativeHealLastAttempt && secondsSince(*nativeHealLastAttempt, now) < kNativeRepairSpacing)
        context.push_back("heal_running");

    if (!exited.empty()) {
        // One exited process is enough for this record, which then names every dead one, absent
        // ones included. The log tail and the "process" field both belong to the first name in
        // sorted order.
        const std::vector<std::string> dead = sortedCopy(processes.dead);
        outlet_.recordRuntimeFailure("native_process_died", "native process down: " + counts(dead, processes.restarts),
                                     std::nullopt, nativeLogTail(dead.front()), "native:" + joined(dead, ","),
                                     fields(dead, processes.pids, context));
    } else {
        // Only names past the wait are reported: with api absent for 320 s and worker for 100 s,
        // the marker is "native_not_started:api". If none is late, no record is made, but the
        // repair below is still considered.
        std::vector<std::string> late;
        for (const auto& name : absent) {
            auto since = nativeAbsentSince.find(name);
            if (since != nativeAbsentSince.end() && secondsSince(since->second, now) >= kNativeNotStartedAfter)
                late.push_back(name);
        }
        if (!late.empty())
            outlet_.recordRuntimeFailure("native_process_not_started",
                                         "native process not started: " + counts(late, processes.restarts),
                                         std::nullopt, std::nullopt, "native_not_started:" + joined(late, ","),
                                         fields(late, processes.pids, context));
    }

    // The repair, whether or not a record was written.
    if (nativeHealLastAttempt && secondsSince(*nativeHealLastAttempt, now) < kNativeRepairSpacing) return;
    // Asked again because the outlet may have been called in between. A return here or for want of
    // a deploy folder leaves the repair time unset, so the next poll may try again.
    if (host_.busy() || updates_.updatingInFlight()) return;
    const auto deploy = core_.deployDir();
    if (!deploy) return;
    // Set before the install starts and whatever becomes of it, so a failing install is also
    // repeated no sooner than 300 s later.
    nativeHealLastAttempt = now;
    logLine("[native] " + joined(processes.dead, ", ") + " down; repairing via install.sh");
    std::map<std::string, std::string> extraEnv;
    // With no known installed version the variable is left out rather than passed empty.
    if (auto installed = updates_.installedAppVersion()) extraEnv["JEV_APP_VERSION"] = *installed;
    outlet_.runInstall(*deploy, extraEnv);
}

std::optional<std::string> NativeWatch::nativeLogTail(const std::string& name) {
    if (name.empty() || name == kUnreadProcess) return std::nullopt;
    // The name comes from the runtime's answer: it becomes part of a file name only when it is a plain name and
    // the file stays inside the logs folder.
    const fs::path logs = core_.applicationSupportURL() / "native" / "logs";
    if (!isPlainProcessName(name)) {
        logLine("[native] refused process name " + quotedForLog(name) + ": not a plain name");
        return std::nullopt;
    }
    // Both sides are normalised as text, without touching the disk, so that equal folders compare
    // equal: "api" gives api.log, whose parent is the logs folder.
    const fs::path file = (logs / (name + ".log")).lexically_normal();
    if (file.parent_path() != logs.lexically_normal()) {
        logLine("[native] refused process name " + quotedForLog(name) + ": its log would lie outside " +
                logs.string());
        return std::nullopt;
    }
    auto text = readFile(file);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    return JevCrashWords::serviceLines(*text, kLogTailLines);
}

}  // namespace jev
