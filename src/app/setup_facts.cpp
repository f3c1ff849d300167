/*
 * Keeps what is known of the set-up's progress and turns it into the JSON of a report. Page visits
 * and stops are recorded in a SetupFactsState under its lock; setupReport then joins the held
 * facts with the application's own. Text values pass through fields, which lets out only those on
 * fixed lists. queueSetupReport merges requests made close together into one send on the main
 * thread.
 */
#include "app/setup_facts.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/main_loop.h"

namespace jev {

namespace SetupReportFacts {

namespace {
// text is a string_view, so the comparison is by characters and not by pointer.
template <std::size_t N>
bool listed(const std::array<const char*, N>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return text == item; });
}
}  // namespace

// Several pages share one step: "connect" and "telegram" both give "use-jev-with". A page not in
// the table gives none, and notePageVisit then ignores the visit.
std::optional<std::string> step(std::string_view page) {
    static const std::array<std::pair<const char*, const char*>, 23> kSteps = {{
        {"welcome", "welcome"},
        {"intro", "welcome"},
        {"introduce", "about-you"},
        {"soul", "about-you"},
        {"restore-preview", "restoring-a-backup"},
        {"restore-account", "restoring-a-backup"},
        {"restore-password", "restoring-a-backup"},
        {"getting-ready", "getting-ready"},
        {"installing", "getting-ready"},
        {"use-with", "use-jev-with"},
        {"use-with-restored", "use-jev-with"},
        {"detecting", "use-jev-with"},
        {"connect", "use-jev-with"},
        {"areas", "use-jev-with"},
        {"surfaces", "use-jev-with"},
        {"telegram", "use-jev-with"},
        {"api-key", "your-model"},
        {"surface-failures", "your-model"},
        {"recovery-key", "recovery-key"},
        {"birth-conversation", "getting-to-know-you"},
        {"indexing", "getting-to-know-you"},
        {"ready", "hello"},
        {"restored", "hello"},
    }};
    for (const auto& [id, funnelStep] : kSteps)
        if (page == id) return std::string(funnelStep);
    return std::nullopt;
}

// The position in funnel is the measure of progress, so the order of that list matters to every
// comparison made with it.
std::optional<std::size_t> funnelIndex(std::string_view text) {
    for (std::size_t i = 0; i < funnel.size(); ++i)
        if (text == funnel[i]) return i;
    return std::nullopt;
}

// A step that is not in the funnel counts as missing: an unknown a with b at position 3 gives the
// step at 3, and positions 2 and 5 give the one at 5.
std::optional<std::string> furthest(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto ia = a ? funnelIndex(*a) : std::nullopt;
    const auto ib = b ? funnelIndex(*b) : std::nullopt;
    if (!ia && !ib) return std::nullopt;
    const std::size_t further = !ia ? *ib : !ib ? *ia : std::max(*ia, *ib);
    return std::string(funnel[further]);
}

// A field is left out, not sent as null, when its switch is off, its value is missing or the value
// is not an allowed one.
nlohmann::json fields(const std::optional<std::string>& step, const std::optional<Stop>& stop,
                      std::optional<bool> toolTalked, const std::optional<ToolsScreen>& toolsScreen,
                      const std::optional<std::string>& page, const std::optional<ModelStep>& modelStep,
                      FieldSwitches on) {
    nlohmann::json out = nlohmann::json::object();
    if (on.step && step && funnelIndex(*step)) out["step"] = *step;
    // Both parts must be listed; one unknown part drops the whole field.
    if (on.stopped && stop && listed(stoppedAt, stop->at) && listed(stopKinds, stop->kind))
        out["stopped"] = {{"at", stop->at}, {"kind", stop->kind}};
    if (on.toolTalked && toolTalked) out["tool_talked"] = *toolTalked;
    // Counts from 0 to 40 are reported. A count of 41 is not cut down to 40 but leaves the field
    // out.
    if (on.toolsScreen && toolsScreen && toolsScreen->found >= 0 && toolsScreen->found <= 40)
        out["tools_screen"] = {{"found", toolsScreen->found}, {"continued", toolsScreen->continued}};
    if (on.page && page && listed(setupPages, *page)) out["page"] = *page;
    if (on.modelStep && modelStep && listed(modelChoices, modelStep->choice) &&
        listed(modelProviders, modelStep->provider) && listed(modelChecks, modelStep->check))
        out["model_step"] = {{"choice", modelStep->choice},
                             {"provider", modelStep->provider},
                             {"link_waiting", modelStep->linkWaiting},
                             {"check", modelStep->check}};
    return out;
}

}  // namespace SetupReportFacts

nlohmann::json setupFactFields(const SetupFactsHeld& held, const SetupAppFacts& app) {
    using namespace SetupReportFacts;
    // Finished onboarding overrides what was held: the step becomes "hello", and the page and the
    // model step are dropped.
    const std::optional<std::string> step = app.onboardingComplete ? std::optional<std::string>("hello") : held.step;
    // Has three outcomes: true once a tool's talk is remembered, false only after the health was
    // read, and otherwise no value, so that "not known yet" is not reported as "no".
    std::optional<bool> toolTalked;
    if (app.toolTalkRemembered)
        toolTalked = true;
    else if (held.healthRead)
        toolTalked = false;
    std::optional<ToolsScreen> tools;
    if (held.toolsFound) tools = ToolsScreen{*held.toolsFound, held.toolsContinued};
    const std::optional<std::string> page = app.onboardingComplete ? std::nullopt : held.page;
    std::optional<ModelStep> model;
    const auto heldStep = held.step ? funnelIndex(*held.step) : std::nullopt;
    // The model step is reported only from "your-model" onwards and once a choice was made.
    if (!app.onboardingComplete && heldStep && *heldStep >= *funnelIndex("your-model") && !app.modelChoice.empty()) {
        // An empty provider becomes "none" and one not on the list becomes "other", so the name
        // itself does not leave in the report.
        std::string provider = app.provider.empty() ? "none" : app.provider;
        if (!listed(modelProviders, provider)) provider = "other";
        model = ModelStep{app.modelChoice, provider, app.linkWaiting, held.modelCheck.value_or("unchecked")};
    }
    return fields(step, held.stop, toolTalked, tools, page, model);
}

nlohmann::json setupReport(const SetupFactsHeld& held, const SetupAppFacts& app) {
    nlohmann::json out = setupFactFields(held, app);
    out["onboarded"] = app.onboardingComplete;
    if (app.modelState) out["model"] = *app.modelState;
    return out;
}

// Answers whether the visit changed something worth a new report. It edits held directly, so
// shared facts should reach it through SetupFactsState::change.
bool notePageVisit(SetupFactsHeld& held, const std::string& page) {
    using namespace SetupReportFacts;
    const auto pageStep = step(page);
    if (!pageStep) return false;
    bool changed = false;
    if (listed(setupPages, page)) {
        held.page = page;
        // insert answers true only for a page not seen before, so coming back to it does not by
        // itself ask for a report.
        if (listed(pageStepsReported, *pageStep)) changed = held.pagesReported.insert(page).second;
    }
    // Reaching a page beyond "getting-ready" shows that an earlier stop was overcome. Each step
    // named in the page table must also be in funnel, since the index is read without a check.
    if (held.stop && *funnelIndex(*pageStep) > *funnelIndex("getting-ready")) {
        held.stop.reset();
        changed = true;
    }
    // Going back to an earlier page does not lower the step.
    const auto further = furthest(held.step, pageStep);
    if (further != held.step) {
        held.step = further;
        changed = true;
    }
    return changed;
}

// Returns a copy, so the caller can read it without the lock.
SetupFactsHeld SetupFactsState::held() const {
    std::lock_guard guard(lock_);
    return held_;
}

// The callback runs with the lock held. It must not call this object's methods, which take the
// same lock.
bool SetupFactsState::change(const std::function<bool(SetupFactsHeld&)>& change) {
    std::lock_guard guard(lock_);
    return change(held_);
}

std::optional<SetupReportFacts::Stop> SetupFactsState::stop() const {
    std::lock_guard guard(lock_);
    return held_.stop;
}

// The first stop wins. Test and write share one lock, so two threads cannot both record theirs.
bool SetupFactsState::recordStopIfNone(const SetupReportFacts::Stop& stop) {
    std::lock_guard guard(lock_);
    if (held_.stop) return false;
    held_.stop = stop;
    return true;
}

void SetupFactsState::clear() {
    std::lock_guard guard(lock_);
    held_ = SetupFactsHeld{};
}

// Built on first use and kept until the program ends, which lets a queued report refer to it.
SetupFactsState& setupFacts() {
    static SetupFactsState state;
    return state;
}

// Queues nothing until the terms are accepted. The caller's facts are captured by reference and
// must outlive the queued call.
void queueSetupReport(SetupFactsState& facts, bool termsAccepted, std::function<void()> send) {
    if (!termsAccepted) return;
    // The flag is tested and set in one locked step, so of several requests made before the send
    // only the first queues one.
    const bool queued = facts.change([](SetupFactsHeld& held) {
        if (held.reportQueued) return false;
        held.reportQueued = true;
        return true;
    });
    if (!queued) return;
    onMain([&facts, send = std::move(send)] {
        // Cleared before send runs, so that a change made during the send can queue a report of
        // its own.
        facts.change([](SetupFactsHeld& held) {
            held.reportQueued = false;
            return true;
        });
        if (send) send();
    });
}

}  // namespace jev
