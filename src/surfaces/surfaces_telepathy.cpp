// The Telepathy preference as the surfaces service runs it: the runtime's value read on the poll tick and
// applied to Claude Code's settings, the operator's saves, the memory persona's switch-off. Fields change on the
// main thread only; the settings files are written on the surface queue.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "surfaces/claude_errors.h"
#include "platform/scheduler.h"
#include "surfaces/surfaces.h"
#include "surfaces/telepathy_host.h"
#include "surfaces/telepathy_preference.h"
#include "surfaces/tool_paths.h"

namespace jev {

namespace TP = TelepathyPreference;

void SurfaceFiles::configureTelepathyHost(bool on) const {
    // The timeout change is handed over as a callback, so the host switch supplies the receipt
    // path and decides when it runs.
    TelepathyHost::configureTelepathyHost(on, hookContext(), SurfaceHooks::toolConfigFileAccess(),
                                          [this](bool switchOn, const std::filesystem::path& receipt) {
                                              configureTelepathyTimeout(switchOn, receipt);
                                          });
}

void SurfaceFiles::configureTelepathyTimeout(bool on, const std::filesystem::path& receipt) const {
    // Gathered once and captured by reference below, so the predicate must not be kept beyond this
    // call.
    const OwnServerFacts facts = ownServerFacts();
    TP::configureTelepathyTimeout(on, ToolPaths::url(home(), ToolPaths::ToolFile::claudeJson), receipt, serverName(),
                                  [&facts](const Json* entry) { return ToolConfig::entryIsOwnServer(entry, facts); });
}

namespace {

// The sentence of whatever the settings switch threw; none when it went through.
template <class Fn>
std::optional<std::string> failureOf(Fn&& fn) {
    // Nothing may escape from here: both callers run on the surface queue, and an exception would
    // skip the step back to the main thread that clears their busy flag.
    try {
        ClaudeErrors::asFailure(fn);
    } catch (...) {
        return ClaudeErrors::describe(std::current_exception());
    }
    return std::nullopt;
}

}  // namespace

void Surfaces::syncTelepathyPreference() {
    const SurfacesState& now = state();
    if (!TP::syncDue(now.telepathySyncBusy, now.telepathySettingBusy, now.telepathyLastSync, core_->scheduler().now()))
        return;
    // This return comes before the time is noted, so ticks without Claude Code in the record do
    // not delay the first sync after it is connected.
    const auto recorded = recordedSurfaces();
    if (std::find(recorded.begin(), recorded.end(), "claude-code") == recorded.end()) return;
    const auto at = core_->scheduler().now();
    // The time is noted before the request, so a failed attempt counts as a sync too and is not
    // repeated on the very next tick.
    changeState([at](SurfacesState& s) {
        s.telepathySyncBusy = true;
        s.telepathyLastSync = at;
    });
    // A save during the request raises the generation. Noted at 4 and found at 5, the reply may be
    // older than the operator's choice, and `syncApply` gets both numbers to judge that.
    const int noted = state().telepathyPreferenceGeneration;
    host_->requestJSON(TP::kPreferencesPath, "GET", Json(), std::nullopt, TP::kRequestTimeout,
                           [this, noted](Result<Json> reply) {
                               // A failed request goes on as an empty answer instead of returning
                               // here, because the busy flag still has to be cleared on the main
                               // thread.
                               std::optional<Json> answer;
                               if (reply) answer = std::move(reply.value());
                               core_->onMainWhileAlive([this, noted, answer] {
                                   const auto apply = TP::syncApply(noted, state().telepathyPreferenceGeneration,
                                                                    answer, state().telepathyApplied);
                                   // None means there is nothing to write. It is not the same as
                                   // false, which is a value to apply: switch off.
                                   if (!apply) {
                                       changeState([](SurfacesState& s) { s.telepathySyncBusy = false; });
                                       return;
                                   }
                                   const bool on = *apply;
                                   surfaceQueue().post([this, on] {
                                       const auto failure = failureOf([&] { files_->configureTelepathyHost(on); });
                                       core_->onMainWhileAlive([this, on, failure] {
                                           if (failure) logLine(std::string(TP::kSyncFailedLog) + *failure);
                                           changeState([&](SurfacesState& s) {
                                               // After a failure the old applied value stays, so a
                                               // later sync still sees the difference and can try
                                               // again.
                                               if (!failure) s.telepathyApplied = on;
                                               s.telepathySyncBusy = false;
                                           });
                                       });
                                   });
                               });
                           });
}

// Saves to the runtime first, then writes the settings files on the surface queue, and reports on
// the main thread. An empty `completion` is allowed.
void Surfaces::setTelepathy(bool on, std::function<void(const std::optional<SetupRequestError>&)> completion) {
    const auto finish = [](const auto& done, const std::optional<SetupRequestError>& outcome) {
        if (done) done(outcome);
    };
    // A second save is refused, not queued: its completion runs at once, and the save under way is
    // left alone.
    if (state().telepathySettingBusy) {
        finish(completion, SetupRequestError{TP::kSaveBusy, false});
        return;
    }
    changeState([](SurfacesState& s) {
        s.telepathySettingBusy = true;
        // Marks any sync reply still on its way as older than this save.
        s.telepathyPreferenceGeneration += 1;
    });
    auto settle = [this, finish, completion](const std::optional<SetupRequestError>& outcome) {
        // The completion runs while the busy flag is still set, so a new save started directly
        // from it is refused as busy.
        finish(completion, outcome);
        changeState([](SurfacesState& s) { s.telepathySettingBusy = false; });
    };
    // The result of the session refresh is ignored: the request is sent either way, and its own
    // error is what gets reported.
    host_->ensureFreshSession([this, on, settle](bool) {
        host_->requestJSON(
            TP::kClaudeCodePreferencePath, "PUT", Json{{"enabled", on}}, std::nullopt, TP::kRequestTimeout,
            [this, on, settle](Result<Json> reply) {
                // The runtime did not take the value, so the settings files and `telepathyApplied`
                // stay as they were.
                if (!reply) {
                    const SetupRequestError error = reply.error();
                    core_->onMainWhileAlive([settle, error] { settle(error); });
                    return;
                }
                surfaceQueue().post([this, on, settle] {
                    const auto failure = failureOf([&] { files_->configureTelepathyHost(on); });
                    core_->onMainWhileAlive([this, on, settle, failure] {
                        changeState([&](SurfacesState& s) {
                            // A failed write may have changed some of the files, so the applied
                            // value becomes unknown. The sync above keeps its old value instead.
                            s.telepathyApplied = failure ? std::nullopt : std::optional<bool>(on);
                        });
                        // By now the runtime holds the new value, so the sentence says it was
                        // saved but not applied.
                        if (failure)
                            settle(SetupRequestError{TP::kSavedButNotApplied + *failure, false});
                        else
                            settle(std::nullopt);
                    });
                });
            });
    });
}

void Surfaces::switchTelepathyOffForMemory() {
    if (state().telepathySettingBusy) {
        logLine(std::string(TP::kPersonaSwitchOffLog) + TP::kSaveBusy);
        return;
    }
    // No caller waits for this result, so a failure ends as a log line and is not tried again
    // here.
    setTelepathy(false, [](const std::optional<SetupRequestError>& error) {
        if (error) logLine(std::string(TP::kPersonaSwitchOffLog) + error->description());
    });
}

}  // namespace jev
