// The check of a collected hosted key over the product's wiring, against the fake hosted model behind its key:
// what each failure pushes and sends, Local only, an outcome dropped after the key changed, and where a pass
// goes (Settings, the use-with page, set-up's next step with a hidden window's 4 s reveal).
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/log.h"
#include "models/models.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "support/fake_model_server.h"
#include "support/owned_state_seam.h"
#include "support/product_site.h"
#include "support/temp_dir.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// The one key the fake hosted model accepts; another key, such as "jk-wrong", is refused there.
constexpr const char* kGoodKey = "jk-good-key";

// The wizard with the steps a pass may take recorded in place of being taken.
class KeyWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // The names of the steps in the order they were asked for, so that a test can compare the
    // whole sequence.
    std::vector<std::string> steps;
    std::vector<std::string> apiKeyMessages;
    // The answer handed to whoever asks for the runtime. It stays true unless a test changes it.
    bool runtimeUp = true;
    // Calls back before returning, so the step that follows a ready runtime is recorded right
    // after "ensureRuntime" in the same turn.
    void ensureRuntimeForSetup(std::function<void(bool)> then) override {
        steps.push_back("ensureRuntime");
        then(runtimeUp);
    }
    void startJev() override { steps.push_back("startJev"); }
    void submitChosenModel() override { steps.push_back("submitChosenModel"); }
    void pushUseWithState() override { steps.push_back("pushUseWithState"); }
    // Records the message and then really draws the page, because the tests need a page on screen
    // to receive pushes.
    void loadApiKeyPage(const std::string& message, bool welcomeBack) override {
        apiKeyMessages.push_back(message);
        DrawnWizard::loadApiKeyPage(message, welcomeBack);
    }
    void applySelectedSetup(const std::set<std::string>&, const std::set<std::string>&) override {
        steps.push_back("applySelectedSetup");
    }
};

// The application with the models service against a stand-in product site and the fake hosted model.
struct Rig {
    // The servers are declared before the application, and members are destroyed in reverse order,
    // so the application goes first while the servers it may still be talking to are alive.
    test::ProductSite site;
    test::FakeModelServer hosted;
    LogCapture log;
    std::unique_ptr<test::WizardApp<KeyWizard>> s;

    explicit Rig(std::optional<std::string> keySite = std::nullopt) {
        hosted.requireBearer(kGoodKey);
        ModelsSettings settings;
        settings.keySiteBase = keySite.value_or(site.address());
        // The lambda holds settings by reference, so it has to run before this constructor
        // returns.
        s = std::make_unique<test::WizardApp<KeyWizard>>(
            "JEV_UI_TOKEN=t\n", [&settings](JevDomoApp& a, Features& f) { f.models = makeWiredModels(a, settings); });
    }
    JevDomoApp& app() { return *s->app; }
    // The cast is to a reference, so a models service of another type throws here instead of
    // giving a null pointer.
    Models& models() { return dynamic_cast<Models&>(app().models()); }
    KeyWizard& wizard() { return *s->wizard; }
    std::string base() const { return hosted.address() + "/v1"; }
    // The main window as it is (looking never shows it).
    HeadlessMainWindow* window() { return headless<HeadlessWindowSystem>(s->f.platform->windows).mainWindow(); }
    // Every window.jevKeyState the page heard: [state, message, reason].
    std::vector<std::vector<std::string>> keyStates() {
        // Reads the pushes back from the scripts the headless view was given. Each matching script
        // adds one entry, in the order the view received them; without a window or a headless view
        // the list is empty.
        std::vector<std::vector<std::string>> out;
        auto* view = window() ? dynamic_cast<HeadlessWebView*>(window()->webView()) : nullptr;
        if (!view) return out;
        const std::string call = "window.jevKeyState(";
        for (const std::string& script : view->scripts()) {
            const auto at = script.find(call);
            if (at == std::string::npos) continue;
            // Searches from the end, since the JSON argument may itself hold ");" inside a
            // message.
            const auto end = script.rfind(");");
            const Json j = Json::parse(script.substr(at + call.size(), end - at - call.size()), nullptr, false);
            out.push_back({j.value("state", ""), j.value("message", ""), j.value("reason", "")});
        }
        return out;
    }
    // Adopts the key and waits until its check is over.
    void collect(const std::string& key, const std::string& baseURL) {
        // Adopting the key is what starts the check, so scripted replies and page set-up must come
        // before this call.
        models().adoptJevKey(key, baseURL);
        // A fatal failure here leaves only this helper; the calling test runs on and reports its
        // own checks too.
        ASSERT_TRUE(pumpMainUntil([&] { return !app().models().jevKeyWait().checking; }));
        pumpMainPending();
    }
    // Puts set-up on the model step. The consent is recorded before the page is loaded, and the
    // messages of that first load are cleared so that later ones stand alone.
    void onModelStep(bool consented) {
        models().recordJevModelConsent(consented);
        app().setup().loadApiKeyPage("", false);
        wizard().apiKeyMessages.clear();
        s->view();
    }
};

// Takes each kind of failure through a fresh application and looks at four places: the requests
// sent, the waiting state, the pushes to the page and the log. No step of set-up may be taken, and
// the key must be kept but not marked as verified.
TEST(SponsoredKey, EachFailureIsWordedAndLeavesTheKeyUnverified) {
    struct Row {
        const char* what;
        std::string key;
        bool emptyBase;
        // A scripted answer for the fake model. Left empty when the row needs none, as when the
        // server's own bearer rule refuses the key.
        std::optional<test::FakeModelReply> reply;
        std::string reason;
        // Zero for the empty base address, which must fail before anything is sent.
        std::size_t requests;
    } rows[] = {
        {"an empty base address", kGoodKey, true, std::nullopt, "unreachable", 0},
        {"a refused key", "jk-wrong", false, std::nullopt, "key_refused", 1},
        {"a used-up allowance", kGoodKey, false, test::FakeModelReply{429, "", "stop", std::string(R"({"error":"Monthly BUDGET spent"})")}, "allowance", 1},
        {"an answer without a reply", kGoodKey, false, test::FakeModelReply{200, "   "}, "check_failed", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rig t;
        t.onModelStep(true);
        // Scripted before the key is adopted, because the request goes out as part of that call's
        // check.
        if (r.reply) t.hosted.script({*r.reply});
        t.collect(r.key, r.emptyBase ? "" : t.base());
        EXPECT_EQ(t.hosted.log().size(), r.requests);
        const JevKeyWait& w = t.app().models().jevKeyWait();
        EXPECT_EQ(w.lastReason, r.reason);
        EXPECT_FALSE(w.checkFailure.empty());
        EXPECT_EQ(w.lastMessage, w.checkFailure);
        EXPECT_FALSE(t.app().models().choice().verifiedModelProbe);
        EXPECT_EQ(t.app().models().choice().providerKey, r.key) << "the key stays for another try";
        // Pushes can reach the view after the check has ended, so the test waits for both the
        // "checking" and the closing one.
        ASSERT_TRUE(pumpMainUntil([&] { return t.keyStates().size() >= 2; }));
        const auto states = t.keyStates();
        EXPECT_EQ(states.front()[0], "checking");
        EXPECT_EQ(states.back(), (std::vector<std::string>{"unchecked", w.checkFailure, r.reason}));
        EXPECT_TRUE(t.log.contains("[jevs-model] the sponsored key did not answer the check ("));
        EXPECT_TRUE(t.wizard().steps.empty());
    }
}

// The same setting gives two outcomes: the fake model on this computer is asked once and the key
// passes, while a public https address ends as "unreachable". The environment value is set before
// either application is built and outlasts both.
TEST(SponsoredKey, LocalOnlySendsToALoopbackBaseAndNothingToAPublicOne) {
    test::ScopedEnv localOnly("JEV_LOCAL_ONLY", "1");
    {
        Rig t;
        t.onModelStep(true);
        t.collect(kGoodKey, t.base());
        EXPECT_EQ(t.hosted.log().size(), 1u);
        // Compares the whole identity, so the pass is tied to this key, this base address and this
        // model.
        EXPECT_EQ(t.app().models().choice().verifiedModelProbe,
                  (ModelProbeIdentity{"jev", kGoodKey, t.base(), "jev-chat"}));
    }
    {
        Rig t;
        t.onModelStep(true);
        t.collect(kGoodKey, "https://credit.example.com/v1");
        EXPECT_EQ(t.app().models().jevKeyWait().lastReason, "unreachable");
        EXPECT_EQ(t.app().models().jevKeyWait().lastMessage,
                  "I could not reach sponsored credit just now. Check your connection, then check again.");
        EXPECT_TRUE(t.log.contains("(0, unreachable)"));
    }
}

// Holds the model's reply, changes the provider while the request is open, then lets the reply go.
// The late pass must not be credited to the new choice.
TEST(SponsoredKey, AnOutcomeAfterTheKeyChangedIsDroppedAndEndsTheCheck) {
    Rig t;
    t.onModelStep(true);
    t.hosted.script({test::FakeModelReply{.hold = true}});
    t.models().adoptJevKey(kGoodKey, t.base());
    // Waits for the request to arrive; changing the key earlier could mean that there was no
    // outcome to drop.
    ASSERT_TRUE(pumpMainUntil([&] { return t.hosted.log().size() == 1; }));
    EXPECT_TRUE(t.app().models().jevKeyWait().checking);
    t.app().models().chooseProvider("openai", "sk-other", "", "gpt-4o");
    t.hosted.release();
    // The dropped outcome still ends the check: no page keeps saying "checking".
    ASSERT_TRUE(pumpMainUntil([&] { return !t.app().models().jevKeyWait().checking; }));
    pumpMainPending();
    EXPECT_FALSE(t.app().models().choice().verifiedModelProbe);
    EXPECT_FALSE(t.log.contains("the sponsored key answered the check"));
    // Neither "got" nor "unchecked" may be pushed for a key that is no longer the chosen one.
    for (const auto& state : t.keyStates()) EXPECT_EQ(state[0], "checking");
    EXPECT_TRUE(t.wizard().steps.empty());
}

// The current page is use-with, yet the pass belongs to Settings: it is saved from there and the
// set-up page stays where it was.
TEST(SponsoredKey, APassFromSettingsSavesThereAndLeavesSetUpAlone) {
    Rig t;
    t.app().setup().loadUseWithPage("");
    // Set before the key is adopted, so that the mark is already there when the check finishes.
    t.app().models().changeJevKeyWait([](JevKeyWait& w) { w.fromSettings = true; });
    t.s->view();
    t.collect(kGoodKey, t.base());
    EXPECT_TRUE(t.log.contains("the sponsored key answered the check"));
    EXPECT_EQ(t.app().setup().currentSetupPage(), "use-with");
    // The use-with page redraws for each push (it is on screen) and the Settings save asks for the runtime, but no
    // step of set-up is taken.
    const auto& steps = t.wizard().steps;
    // Allows just the two expected names, so that a set-up step such as submitChosenModel fails
    // with its name printed.
    for (const std::string& step : steps) EXPECT_TRUE(step == "pushUseWithState" || step == "ensureRuntime") << step;
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "pushUseWithState"), 2) << "got twice (start and pass), no redraw of its own";
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "ensureRuntime"), 1) << "the Settings save";
}

TEST(SponsoredKey, APassOnTheUseWithPageRedrawsItAndGoesNoFurther) {
    Rig t;
    t.app().setup().loadUseWithPage("");
    t.s->view();
    t.collect(kGoodKey, t.base());
    // Waits for the third redraw, then drains the loop, so that a step taken too many would show
    // in the exact comparison below.
    ASSERT_TRUE(pumpMainUntil([&] { return t.wizard().steps.size() == 3; }));
    pumpMainPending();
    // "checking" and "got" redraw it as pushes; the pass redraws it once more and takes no step.
    EXPECT_EQ(t.wizard().steps, (std::vector<std::string>{"pushUseWithState", "pushUseWithState", "pushUseWithState"}));
    EXPECT_TRUE(t.app().models().choice().verifiedModelProbe);
}

// Without consent a pass may show the window but not leave the step. The window is hidden first so
// that its return can be seen.
TEST(SponsoredKey, APassBeforeTheConsentBringsTheWindowForwardAndGoesNoFurther) {
    Rig t;
    t.onModelStep(false);
    t.window()->iconify();
    ASSERT_FALSE(t.window()->isVisibleOnScreen());
    t.collect(kGoodKey, t.base());
    ASSERT_TRUE(pumpMainUntil([&] { return t.window()->isVisibleOnScreen(); }));
    pumpMainPending();
    EXPECT_TRUE(t.wizard().steps.empty());
    EXPECT_FALSE(t.app().setup().session().revealOnNextStep);
}

// Covers both ends of the delayed reveal. Set-up moves on at once and leaves a mark; if the mark
// is still there when the delay ends, the window is shown, and if the next page has taken it, the
// window stays hidden.
TEST(SponsoredKey, APassWithAHiddenWindowGoesOnAtOnceAndRevealsAfterFourSeconds) {
    for (const bool nextPageDrawsFirst : {false, true}) {
        SCOPED_TRACE(nextPageDrawsFirst ? "the next page draws first" : "nothing draws");
        Rig t;
        t.onModelStep(true);
        t.window()->iconify();
        t.collect(kGoodKey, t.base());
        ASSERT_TRUE(pumpMainUntil([&] { return t.wizard().steps.size() == 2; }));
        EXPECT_EQ(t.wizard().steps, (std::vector<std::string>{"ensureRuntime", "submitChosenModel"}));
        EXPECT_TRUE(t.app().setup().session().revealOnNextStep);
        // Taking the mark also clears it, which is how the later timer learns that it has nothing
        // to do.
        if (nextPageDrawsFirst) EXPECT_TRUE(t.app().setup().takeRevealOnNextStep());
        // The scheduler's time is moved by hand: at 3.9 s the window must still be hidden, and 0.2
        // s more brings it to 4.1 s, past the delay.
        t.s->f.scheduler.advance(3.9);
        EXPECT_FALSE(t.window()->isVisibleOnScreen());
        t.s->f.scheduler.advance(0.2);
        pumpMainPending();
        EXPECT_EQ(t.window()->isVisibleOnScreen(), !nextPageDrawsFirst);
        EXPECT_FALSE(t.app().setup().session().revealOnNextStep);
    }
}

TEST(SponsoredKey, APassWhileTheRuntimeIsStillToInstallStartsTheInstall) {
    Rig t;
    t.onModelStep(true);
    // A backup waits to be restored and no runtime is installed: leaving the model step installs it.
    test::presetRestore(t.app().restore(), [&](RestoreState& r) { r.pendingRestoreArchive = t.s->f.root / "b.zip"; });
    // Guards the set-up of the test: if this step did not install, "startJev" below would prove
    // nothing.
    ASSERT_TRUE(t.app().models().modelStepInstalls());
    t.collect(kGoodKey, t.base());
    ASSERT_TRUE(pumpMainUntil([&] { return t.wizard().steps.size() == 2; }));
    EXPECT_EQ(t.wizard().steps, (std::vector<std::string>{"ensureRuntime", "startJev"}));
}

// The window is already visible, so no reveal is left pending and the chosen model is submitted
// straight after the runtime is ready.
TEST(SponsoredKey, APassOnAVisibleWindowComesForwardThenSaves) {
    Rig t;
    t.onModelStep(true);
    t.collect(kGoodKey, t.base());
    ASSERT_TRUE(pumpMainUntil([&] { return t.wizard().steps.size() == 2; }));
    EXPECT_EQ(t.wizard().steps, (std::vector<std::string>{"ensureRuntime", "submitChosenModel"}));
    EXPECT_FALSE(t.app().setup().session().revealOnNextStep);
    EXPECT_EQ(t.keyStates().back()[0], "got");
    // The fake hosted model was asked once, with the key as a bearer.
    ASSERT_EQ(t.hosted.authorizations(), (std::vector<std::string>{std::string("Bearer ") + kGoodKey}));
    const Json asked = Json::parse(t.hosted.log().front().body);
    EXPECT_EQ(asked.value("model", ""), "jev-chat");
}

}  // namespace
}  // namespace jev
