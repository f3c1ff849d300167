// Applying the choices and first light on hosts that are only a record: the retry of the tools that failed, and
// the waking moment at the end of set-up. The application core, the state file in a temporary deploy folder and
// the set-up host are the product's; the two steps' own hosts write down what they are asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/features/runtime_api.h"
#include "app/jev_domo_app.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "setup/road/apply_step_host.h"
#include "setup/recording_light_host.h"
#include "setup/road/first_light_host.h"
#include "support/app_fixture.h"
#include "wiring/app_setup_host.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// Puts a space before each id, so {"codex", "gemini"} becomes " codex gemini" and a caller's
// "connect" + joined(ids) reads "connect codex gemini". An empty list adds nothing and leaves the
// bare word.
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += " " + id;
    return out;
}

// Connects nothing: each connection run answers `answer`; the surfaces manifest is a value in memory.
class RecordingApplyHost final : public ApplyStepHost {
public:
    // One list in the order of the calls. The tests compare it whole, so a missing call, an extra
    // one or a changed order fails them.
    std::vector<std::string> calls;
    // Handed back as it stands, without being matched against the ids asked for. A test has to set
    // it before the retry, to outcomes that fit the tools it expects to be tried.
    std::vector<SurfaceApplyOutcome> answer;
    Json manifest = Json::object();
    void setBusy(bool busy) override { calls.push_back(busy ? "busy" : "idle"); }
    void loadSelectionPage(const std::string& message) override { calls.push_back("sources page: " + message); }
    void updateImportProgress(const std::string& text) override { calls.push_back("progress: " + text); }
    // A set iterates in sorted order, so the ids are noted alphabetically whatever order they were
    // chosen in.
    std::vector<SurfaceApplyOutcome> applySurfaceSelections(const std::set<std::string>& ids) override {
        return connect({ids.begin(), ids.end()});
    }
    // Calls `done` before returning, so a connection run through here is over when the call ends,
    // and a test can read the result without running the main loop.
    void applySurfaceSelectionsAsync(const std::vector<std::string>& ids,
                                     std::function<void(std::vector<SurfaceApplyOutcome>)> done) override {
        done(connect(ids));
    }
    // The change works on a copy, and the copy replaces the manifest only when `change` returns
    // true. A refused change therefore leaves the manifest as it was, and the caller gets false.
    bool updateSurfacesManifest(const std::function<bool(Json&)>& change) override {
        Json changed = manifest;
        if (!change(changed)) return false;
        manifest = std::move(changed);
        return true;
    }
    std::filesystem::path supportDir() override { return "/nonexistent"; }
    std::filesystem::path operatorHome() override { return "/home/operator"; }
    // The clock stands still at the epoch. The retry test compares the record field by field and
    // leaves its time out.
    std::chrono::system_clock::time_point now() override { return {}; }
    std::optional<bool> telepathy;
    std::optional<bool> telepathySelectionDraft() override { return telepathy; }
    void draftTelepathySelection(bool on) override { telepathy = on; }
    void showTelepathyTick(bool on) override { calls.push_back(on ? "tick telepathy" : "untick telepathy"); }
    std::vector<std::string> pendingRestoreSurfaces() override { return {}; }
    std::string mcpURL() override { return "http://127.0.0.1:1/mcp"; }

private:
    std::vector<SurfaceApplyOutcome> connect(const std::vector<std::string>& ids) {
        calls.push_back("connect" + joined(ids));
        return answer;
    }
};

// The wizard writes down where set-up goes after the tools instead of going there.
class StepsWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // Holds the step that would follow the tools. Neither override changes the current page, so
    // after a retry that connects everything the tests still find "connect" there.
    std::vector<std::string> next;
    void finishSetupAfterSurfaceConnections(const std::set<std::string>& ids) override {
        next.push_back("finish" + joined({ids.begin(), ids.end()}));
    }
    void loadReadyPage(bool) override { next.push_back("ready page"); }
};

// The callback given to `s` captures `this` and stores the two host pointers, so a Steps must stay
// where it was built. The pointers are declared before `s`: members are initialised in order of
// declaration, and a null initialiser running after the callback would wipe what it stored. The
// hosts themselves are owned by the set-up parts.
struct Steps {
    RecordingApplyHost* apply = nullptr;
    test::RecordingLightHost* light = nullptr;
    test::WizardApp<StepsWizard> s{"JEV_UI_TOKEN=t\n", nullptr, [this](JevDomoApp& a, SetupParts& parts) {
        auto applyHost = std::make_unique<RecordingApplyHost>();
        auto lightHost = std::make_unique<test::RecordingLightHost>(a);
        apply = applyHost.get();
        light = lightHost.get();
        parts.apply = std::move(applyHost);
        parts.firstLight = std::move(lightHost);
    }};
    // Read from `s`, so these two have to be declared after it.
    JevDomoApp* app = s.app;
    StepsWizard* wizard = s.wizard;
};

// Each row starts from the same record: codex and gemini failed, cursor connected. The retry may
// ask only for the first two, and the new record has to join their answers with cursor's earlier
// success.
TEST(StepsOnRecordingHosts, ARetryConnectsOnlyTheFailedToolsAndKeepsTheEarlierOnes) {
    const SurfaceApplyOutcome codexOK{"codex", true, "Codex connected"};
    const SurfaceApplyOutcome geminiOK{"gemini", true, "Gemini connected"};
    const SurfaceApplyOutcome geminiFailed{"gemini", false, "Gemini CLI failed: locked"};
    struct Row {
        const char* name;
        bool complete;  // set-up had ended before the retry
        std::vector<SurfaceApplyOutcome> answer;
        std::vector<std::string> succeeded;
        Json failures;
        std::vector<std::string> next;
        const char* page;
    } rows[] = {
        {"all connect", false, {codexOK, geminiOK}, {"codex", "cursor", "gemini"}, Json::object(),
         {"finish codex-history"}, "connect"},
        {"all connect after set-up", true, {codexOK, geminiOK}, {"codex", "cursor", "gemini"}, Json::object(),
         {"ready page"}, "connect"},
        {"one fails again", false, {codexOK, geminiFailed}, {"codex", "cursor"},
         Json{{"gemini", "Gemini CLI failed: locked"}}, {}, "surface-failures"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Steps t;
        // Decides where a fully successful retry ends: false goes on to finish set-up with the
        // recorded imports, true goes to the ready page.
        t.app->supportFiles().setOnboardingComplete(r.complete);
        t.wizard->recordOnboardingSurfaceOutcome(
            {{"codex", false, "Codex failed: no"}, {"cursor", true, "ok"}, {"gemini", false, "Gemini CLI failed: no"}},
            {"codex-history"}, {"codex", "cursor", "gemini"}, false);
        t.apply->answer = r.answer;
        t.app->setup().retryOnboardingSurfaceConnections();

        // One connection run for both failed tools, with the busy mark set before it and cleared
        // after it, also when a tool fails again. Cursor is absent because it had already
        // connected.
        EXPECT_EQ(t.apply->calls, (std::vector<std::string>{"busy", "connect codex gemini", "idle"}));
        const Json record = t.apply->manifest["onboardingSurfaceOutcome"];
        // In the row where gemini fails again, codex moves to the successes beside cursor, and
        // gemini's old message "Gemini CLI failed: no" gives way to the new "Gemini CLI failed:
        // locked". The selection and the imports stay as first recorded.
        EXPECT_EQ(record["succeeded"], Json(r.succeeded));
        EXPECT_EQ(record["failures"], r.failures);
        EXPECT_EQ(record["selected"], Json({"codex", "cursor", "gemini"}));
        EXPECT_EQ(record["imports"], Json({"codex-history"}));
        EXPECT_EQ(t.wizard->next, r.next);
        EXPECT_EQ(t.app->setup().currentSetupPage(), r.page);
    }
}

// Waking needs first light and, beside it, either a source receipt or the leave to wake empty. The
// rows cover both ways through and each kind of refusal; only the lack of a source sends the
// operator to the sources page with a message.
TEST(StepsOnRecordingHosts, TheWakingMomentComesForwardOnlyWithFirstLightAndASource) {
    struct Row {
        const char* name;
        bool qualified, receipt, wakesEmpty;
        std::vector<std::string> calls;
        const char* page;
    } rows[] = {
        {"a delivered source", true, true, false, {"forward", "menu", "welcome e-mail", "film aside"}, "ready"},
        {"set-up may wake empty", true, false, true, {"forward", "menu", "welcome e-mail", "film aside"}, "ready"},
        {"nothing to read yet", true, false, false,
         {"sources page: Connect or import at least one data source successfully before finishing setup. Your "
          "conversation has been kept."},
         "birth-conversation"},
        {"first light not reached", false, true, false, {}, "birth-conversation"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Steps t;
        if (r.receipt) t.app->updateStateFile(Json{{"onboarding_source_receipt", "web-export:run-1"}});
        t.app->defaults().setBool(SetupKeys::kWakesEmpty, r.wakesEmpty);
        // Gives a refused waking a known page to stay on, so the rows can tell staying from moving
        // to "ready".
        t.app->setup().assignCurrentSetupPageQuietly("birth-conversation");
        // First light is reached when the first conversation's runtime woke.
        if (r.qualified) t.wizard->changeSetupSession([](SetupSession& s) { s.firstDreamQualified = true; });
        t.app->setup().handleWakingMoment();
        // Runs the work queued on the main loop before anything is compared, so that steps posted
        // for later are in the list too.
        pumpMainPending();

        // For the row without first light the list is empty: no page, no message, nothing brought
        // forward.
        EXPECT_EQ(t.light->calls, r.calls);
        EXPECT_EQ(t.app->setup().currentSetupPage(), r.page);
        const bool woke = std::string(r.page) == "ready";
        // Waking greets the operator on the hello page, listening, with the engine counted healthy.
        EXPECT_EQ(t.wizard->lastView<Pages::HelloView>().has_value(), woke);
        EXPECT_EQ(t.app->setup().session().helloOnScreen, woke);
        EXPECT_EQ(t.app->runtime().status().jevState == JevState::healthy, woke);
        // In the row with nothing to read the flag was set to true above, so finding it false here
        // means the refusal took it back. First light has to be reached again before another
        // waking.
        if (!woke) {
            EXPECT_FALSE(t.app->setup().session().firstDreamQualified);
        }
    }
}

}  // namespace
}  // namespace jev
