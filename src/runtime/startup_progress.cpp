/*
 * Tracks the steps of a start and shows them in the menu line and on the start-up page. The
 * transitions advanceStartup(), noteStartup() and endStartup() may be called from any thread: they
 * move to the main thread, change the shared runtime status there and then push the result to the
 * page. A one-second ticker runs from the first step until endStartup() and keeps the elapsed time
 * in the menu current. The page state is rebuilt from the status each time, so the page and the
 * menu draw on the same fields.
 */
#include "runtime/startup_progress.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/main_loop.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"
#include "runtime/runtime_watch.h"

namespace jev {

namespace StartupProgress {

std::string sentence(StartupStep step, const std::string& name) {
    switch (step) {
        case StartupStep::docker: return "Waiting for Docker to start";
        case StartupStep::services: return "Starting " + name + "'s services";
        case StartupStep::answering: return "Waiting for " + name + " to answer";
    }
    // Reached only by a value outside the three enumerators, since each of those returns above.
    return "";
}

std::vector<StartupStep> steps(bool native) {
    if (native) return {StartupStep::services, StartupStep::answering};
    return {StartupStep::docker, StartupStep::services, StartupStep::answering};
}

// Negative input, as after the clock was set back, counts as 0. 65 gives "1 min 5s" and 120 gives
// "2 min"; from 300 on the seconds are dropped, so 330 gives "5 min".
std::string elapsed(std::int64_t s) {
    if (s < 0) s = 0;
    if (s < 60) return std::to_string(s) + "s";
    const std::int64_t m = s / 60;
    const std::int64_t r = s % 60;
    if (s < 300 && r != 0) return std::to_string(m) + " min " + std::to_string(r) + "s";
    return std::to_string(m) + " min";
}

std::string stateJSON(const PageInput& in) {
    Json o = Json::object();
    o["name"] = in.name;
    // The order of these branches is the precedence: a pending update hides a running step, a step
    // hides an earlier failure, and "stopped" is what remains when none of them is set.
    if (in.updatingInFlight) {
        o["sentence"] = "Getting ready to update";
        o["detail"] = "The update starts in a moment.";
    } else if (in.step) {
        const int current = static_cast<int>(*in.step);
        Json list = Json::array();
        for (StartupStep s : steps(in.native)) {
            const int n = static_cast<int>(s);
            std::string label = s == StartupStep::docker     ? std::string("Docker")
                                : s == StartupStep::services ? in.name + "'s services"
                                                             : std::string("Ready to answer");
            list.push_back(
                Json{{"label", label}, {"state", n < current ? "done" : n == current ? "current" : "todo"}});
        }
        o["steps"] = list;
        o["sentence"] = sentence(*in.step, in.name);
        // The Docker step has its own, lower threshold.
        o["slowAfter"] = *in.step == StartupStep::docker ? 90 : 150;
        o["dockerHint"] = *in.step == StartupStep::docker;
        if (in.startedAt)
            o["startedAtMs"] = static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(in.startedAt->time_since_epoch()).count());
        if (in.detail) o["detail"] = *in.detail;
    } else if (in.failure) {
        o["failure"] = *in.failure;
        o["dockerHint"] = in.failedOnDocker;
    } else {
        o["stopped"] = true;
    }
    // dump() throws on text that is not valid UTF-8, which a name, detail or failure could carry;
    // the page then gets an empty object.
    try {
        return o.dump();
    } catch (const Json::exception&) {
        return "{}";
    }
}

}  // namespace StartupProgress

namespace {

// Returns true with `fn` intact when the caller should run it in place. Otherwise `fn` has been
// moved into the main queue and must not be called again.
bool onMainThreadOrQueue(std::function<void()>& fn) {
    if (isMainThread()) return true;
    onMain(std::move(fn));
    return false;
}

}  // namespace

// ---- Transitions -----------------------------------------------------------------------------------------------

void RuntimeWatch::advanceStartup(StartupStep step) {
    const LifeToken::Weak life = life_.weak();
    std::function<void()> fn = [this, life, step] {
        if (!life.alive()) return;
        const auto now = scheduler_.now();
        self_.changeStatus([step, now](RuntimeStatus& s) {
            // Only the first step sets the start time, so the elapsed time covers the whole start
            // and not just the current step. The detail and any failure of an earlier start are
            // cleared at each step.
            if (!s.startupStartedAt) s.startupStartedAt = now;
            s.startupStep = step;
            s.startupDetail.reset();
            s.startupFailure.reset();
            s.startupFailedOnDocker = false;
        });
        startStartupTicker();
        // Fills the menu line at once instead of leaving it stale until the first tick a second
        // later.
        refreshStartupMenuLine();
        pushStartupState();
    };
    if (onMainThreadOrQueue(fn)) fn();
}

void RuntimeWatch::noteStartup(const std::string& text) {
    const LifeToken::Weak life = life_.weak();
    std::function<void()> fn = [this, life, text] {
        // A note that arrives once the start has ended is dropped, so it cannot leave a detail
        // behind without a step.
        if (!life.alive() || !self_.status().startupStep) return;
        self_.changeStatus([&text](RuntimeStatus& s) { s.startupDetail = text; });
        pushStartupState();
    };
    if (onMainThreadOrQueue(fn)) fn();
}

void RuntimeWatch::endStartup(bool healthy, const std::optional<std::string>& failure, bool onDocker) {
    const LifeToken::Weak life = life_.weak();
    std::function<void()> fn = [this, life, healthy, failure, onDocker] {
        if (!life.alive()) return;
        // Read before the reset below, because a failure is recorded only when a start was really
        // under way.
        const std::optional<StartupStep> previous = self_.status().startupStep;
        self_.changeStatus([](RuntimeStatus& s) {
            s.startupStep.reset();
            s.startupStartedAt.reset();
            s.startupDetail.reset();
            s.startupMenuLine.reset();
        });
        // Cancelled and cleared together: startStartupTicker() does nothing while a ticker is set,
        // so a leftover value would leave the next start without one.
        if (startupTicker) scheduler_.cancel(*startupTicker);
        startupTicker.reset();
        if (healthy) {
            self_.changeStatus([](RuntimeStatus& s) {
                s.startupFailure.reset();
                s.startupFailedOnDocker = false;
            });
            pollJevStateTick();
            core_.landAfterStartup();
        } else if (previous) {
            // Runs after the step was cleared, so stateJSON() reaches its failure branch on the
            // push that follows.
            self_.changeStatus([&](RuntimeStatus& s) {
                s.startupFailure = failure;
                s.startupFailedOnDocker = onDocker;
            });
            pushStartupState();
        }
    };
    if (onMainThreadOrQueue(fn)) fn();
}

std::int64_t RuntimeWatch::startupElapsedSeconds() const {
    const auto& startedAt = self_.status().startupStartedAt;
    if (!startedAt) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(scheduler_.now() - *startedAt).count();
}

void RuntimeWatch::refreshStartupMenuLine() {
    // Without a step there is no sentence to show, and without a status item no menu to show it
    // in.
    if (!self_.status().startupStep || !host_.hasStatusItem()) return;
    // The escaped bytes are a middle dot in UTF-8, as in "Waiting for Docker to start · 1 min 5s".
    const std::string line = StartupProgress::sentence(*self_.status().startupStep, core_.displayName()) + " \xC2\xB7 " +
                             StartupProgress::elapsed(startupElapsedSeconds());
    self_.changeStatus([&line](RuntimeStatus& s) { s.startupMenuLine = line; });
}

void RuntimeWatch::startStartupTicker() {
    // Called on each step, so this keeps a start to a single ticker.
    if (startupTicker) return;
    const LifeToken::Weak life = life_.weak();
    // The timer only queues the refresh, which runs while the runtime object still exists.
    startupTicker = scheduler_.every(1.0, [this, life] {
        onMain([this, life] {
            // A refresh already queued when endStartup() ran finds no step here and does not bring
            // the menu line back.
            if (!life.alive() || !self_.status().startupStep) return;
            refreshStartupMenuLine();
        });
    });
}

// ---- The page --------------------------------------------------------------------------------------------------

std::string RuntimeWatch::startupStateJSON() {
    StartupProgress::PageInput in;
    in.name = core_.displayName();
    in.updatingInFlight = host_.updatingInFlight();
    const auto mode = core_.envValue("JEV_DOMO_RUNTIME");
    // A missing setting counts as native; any value other than "native" brings the Docker step
    // into the list.
    in.native = !mode || *mode == "native";
    const RuntimeStatus& s = self_.status();
    in.step = s.startupStep;
    in.startedAt = s.startupStartedAt;
    in.detail = s.startupDetail;
    in.failure = s.startupFailure;
    in.failedOnDocker = s.startupFailedOnDocker;
    return StartupProgress::stateJSON(in);
}

void RuntimeWatch::pushStartupState() {
    if (!self_.status().startupPageShowing || !host_.mainWindowExists()) return;
    // The text is parsed back without exceptions, and an empty object stands in if that fails, so
    // the page still receives an object.
    Json state = Json::parse(startupStateJSON(), nullptr, false);
    if (state.is_discarded()) state = Json::object();
    host_.tellStartupPage(state);
}

void RuntimeWatch::showStartupProgress() {
    // The shell's start-up hold remembers the view and puts the page up (showStartupPage).
    host_.holdForStartup();
}

void RuntimeWatch::showStartupPage() {
    // A page that is already up is brought forward and given the current state instead of being
    // loaded again.
    if (self_.status().startupPageShowing) {
        host_.showWindow();
        pushStartupState();
        return;
    }
    self_.changeStatus([](RuntimeStatus& s) { s.startupPageShowing = true; });
    host_.showPage(StartupPage{startupStateJSON()});
}

}  // namespace jev
