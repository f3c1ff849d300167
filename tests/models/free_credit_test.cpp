// Free credit and the waitlist over the product's wiring, against the stand-in product site and the fake hosted
// model: the claim (consent first, one request at a time, its refusals, a link that is out closed), the offer
// question, the join, the six-hourly free-place check on the manual clock with its notice, the tray row and the
// model card's snooze.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/support_files.h"
#include "models/hosted_key_rules.h"
#include "models/models.h"
#include "platform/defaults.h"
#include "platform/fake/fakes.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "shell/shell.h"
#include "shell/status_menu.h"
#include "support/fake_model_server.h"
#include "support/product_site.h"
#include "support/temp_dir.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// Rig stores this token with two spaces before it and a line break after it, so a request body
// that equals it shows that the padding was trimmed.
constexpr const char* kToken = "install-tok-1";
// The one bearer key the fake hosted model is told to accept. The site issues it with a space on
// either side, so the saved copy must be the trimmed one.
constexpr const char* kKey = "jk-free-key";

// A wizard whose outward steps only leave a record. A join shows up as an entry in applied and a
// claimed key as a submit, with no runtime started and no model really saved.
class JoinWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // One entry for each call, imports first and surfaces second. An empty list is how the tests
    // see that a refused join did not move set-up on.
    std::vector<std::pair<std::set<std::string>, std::set<std::string>>> applied;
    int submits = 0;
    void applySelectedSetup(const std::set<std::string>& imports, const std::set<std::string>& surfaces) override {
        applied.emplace_back(imports, surfaces);
    }
    // Answers yes within the call, so whatever waits for the runtime continues at once and needs
    // no further turn of the main loop.
    void ensureRuntimeForSetup(std::function<void(bool)> then) override { then(true); }
    // Counts and does nothing else, so the models' choice can be examined just as it stood when
    // set-up was asked to submit it.
    void submitChosenModel() override { ++submits; }
};

// One app wired to its own product site, hosted model and log capture. Members are destroyed in
// reverse order, so the app in s goes first and the servers it talks to outlive it. Keep s last.
struct Rig {
    test::ProductSite site;
    test::FakeModelServer hosted;
    LogCapture log;
    std::unique_ptr<test::WizardApp<JoinWizard>> s;

    explicit Rig(std::optional<std::string> keySite = std::nullopt) {
        hosted.requireBearer(kKey);
        ModelsSettings settings;
        settings.keySiteBase = keySite.value_or(site.address());
        // The callback holds settings by reference, and settings is local to this constructor, so
        // the callback has to run before the constructor returns.
        s = std::make_unique<test::WizardApp<JoinWizard>>(
            "JEV_UI_TOKEN=t\n", [&settings](JevDomoApp& a, Features& f) { f.models = makeWiredModels(a, settings); });
        // Set only after the app exists, because defaults() reaches the store through it.
        defaults().setString("jevInstallToken", std::string("  ") + kToken + "\n");
    }
    JevDomoApp& app() { return *s->app; }
    // The cast is to a reference, so a wiring that supplied another implementation would throw
    // std::bad_cast here and not hand back null.
    Models& models() { return dynamic_cast<Models&>(app().models()); }
    Defaults& defaults() { return app().defaults(); }
    FakeNotifier& notifier() { return fake<FakeNotifier>(s->f.platform->notifier); }
    // The manual clock in seconds, the unit in which the waitlist record keeps joined_at and
    // checked_at. It moves when a test advances the scheduler, so exact comparisons hold.
    double now() { return std::chrono::duration<double>(s->f.scheduler.now().time_since_epoch()).count(); }
    std::vector<test::ProductSite::Request> sent(const std::string& route) {
        std::vector<test::ProductSite::Request> out;
        for (const auto& r : site.requests())
            if (r.route() == route) out.push_back(r);
        return out;
    }
    // The arguments of every call of window.<function> the page heard.
    std::vector<Json> heard(const std::string& function) {
        // A script adds at most one entry. For window.jevOffer({"reason":"full"}); the argument is
        // cut from after the opening bracket to the last ");" in the script, so a ");" inside a
        // message does not shorten it. Text that is not JSON becomes a discarded value and does
        // not throw, so it still counts towards the size.
        std::vector<Json> out;
        auto* view = s->view();
        const std::string call = "window." + function + "(";
        for (const std::string& script : view->scripts()) {
            const auto at = script.find(call);
            if (at == std::string::npos) continue;
            const auto end = script.rfind(");");
            out.push_back(Json::parse(script.substr(at + call.size(), end - at - call.size()), nullptr, false));
        }
        return out;
    }
    // Records the consent before loading the key page. Passing false gives the same page with the
    // box left unticked.
    void onModelStep(bool consented) {
        models().recordJevModelConsent(consented);
        app().setup().loadApiKeyPage("", false);
        s->view();
    }
    // Empty when no record is stored, which is how the tests tell a removed or never written
    // record from one without a place.
    std::optional<Json> waitlist() { return defaults().value("jevFreeWaitlist"); }
};

// ---- The claim ----

TEST(FreeCredit, AClaimWithoutTheConsentSaysSoAndSendsNothing) {
    // The refusal goes to the page alone. The marker "before" must survive in the wait's
    // lastMessage, which shows that the shared wait is left untouched when the consent is missing.
    Rig t;
    t.onModelStep(false);
    t.app().models().changeJevKeyWait([](JevKeyWait& w) { w.lastMessage = "before"; });
    t.models().takeFreeCredit();
    ASSERT_TRUE(pumpMainUntil([&] { return !t.heard("jevKeyState").empty(); }));
    EXPECT_EQ(t.heard("jevKeyState").back(), (Json{{"state", "error"}, {"message", "Tick the box to agree before using free credit."},
                                                  {"email", ""}, {"reason", "consent"}, {"code", ""}}));
    EXPECT_EQ(t.app().models().jevKeyWait().lastMessage, "before");
    EXPECT_TRUE(t.sent("/api/jev-key/claim").empty());
}

// The status is weighed before the body. A 401 gives unknown_install although its body says
// "full", and a 409 with no body falls back to already_issued. A 200 whose key is a number counts
// as a failure with an empty reason, as does a 500 with plain text.
TEST(FreeCredit, ARefusedClaimPushesItsSentenceAndReason) {
    struct Row {
        int status;
        std::string body, reason;
    } rows[] = {
        {409, R"({"reason":"held_elsewhere"})", "held_elsewhere"},
        {409, R"({"reason":"full"})", "full"},
        {409, "", "already_issued"},
        {401, R"({"reason":"full"})", "unknown_install"},
        {503, R"({"reason":"paused"})", "paused"},
        {200, R"({"key":42})", ""},
        {500, "oops", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
        // A new Rig for each row, so pushes and requests are counted from zero.
        Rig t;
        t.onModelStep(true);
        t.site.answer("POST", "/api/jev-key/claim", {{r.status, r.body}});
        t.models().takeFreeCredit();
        // Exactly two pushes are expected: "sending" when the claim goes out, then "error" once
        // the answer is read.
        ASSERT_TRUE(pumpMainUntil([&] { return t.heard("jevKeyState").size() == 2; }));
        const JevKeyWait& w = t.app().models().jevKeyWait();
        EXPECT_FALSE(w.sending);
        EXPECT_EQ(w.lastReason, r.reason);
        EXPECT_EQ(t.heard("jevKeyState")[0].value("state", ""), "sending");
        const Json last = t.heard("jevKeyState")[1];
        EXPECT_EQ(last.value("state", ""), "error");
        EXPECT_EQ(last.value("reason", ""), r.reason);
        // Compares the page's sentence with the one kept in the wait, without fixing its words
        // here, so that the two cannot drift apart.
        EXPECT_EQ(last.value("message", ""), w.lastMessage);
        EXPECT_TRUE(t.log.contains("[jevs-model] free credit claim answered " + std::to_string(r.status)));
        ASSERT_EQ(t.sent("/api/jev-key/claim").size(), 1u);
        const auto claim = t.sent("/api/jev-key/claim").front();
        EXPECT_EQ(claim.method, "POST");
        EXPECT_EQ(Json::parse(claim.body), (Json{{"install_token", kToken}, {"consent", true}}));
        EXPECT_EQ(claim.header("Content-Type"), "application/json");
        EXPECT_EQ(claim.header("User-Agent"), "") << "only the join sends one";
    }
}

// The key goes to the hosted model for a check before set-up is asked to submit it. One
// Authorization header there shows that the check ran once and with the trimmed key.
TEST(FreeCredit, TwoClaimsInARowSendOneAndAnIssuedKeyIsCheckedAndSaved) {
    Rig t;
    t.onModelStep(true);
    t.site.answer("POST", "/api/jev-key/claim",
                  {{200, Json{{"key", std::string(" ") + kKey + " "}, {"base_url", t.hosted.address() + "/v1"}}.dump()}});
    t.models().takeFreeCredit();
    // The main loop is not pumped between the two calls, so the first claim is still open when the
    // second one arrives and has to be dropped.
    t.models().takeFreeCredit();
    ASSERT_TRUE(pumpMainUntil([&] { return t.s->wizard->submits == 1; }));
    EXPECT_EQ(t.sent("/api/jev-key/claim").size(), 1u);
    EXPECT_EQ(t.app().models().choice().provider, "jev");
    EXPECT_EQ(t.app().models().choice().providerKey, kKey);
    // The verified identity ties together the provider, the key, the base address from the site's
    // answer and the model name. The answer itself names no model.
    EXPECT_EQ(t.app().models().choice().verifiedModelProbe,
              (ModelProbeIdentity{"jev", kKey, t.hosted.address() + "/v1", "jev-chat"}));
    EXPECT_EQ(t.hosted.authorizations(), (std::vector<std::string>{std::string("Bearer ") + kKey}));
}

// An open link and a claim share one JevKeyWait, so the claim first has to end the link: the nonce
// is cleared, the generation rises and the stored record is nulled. The claim is refused here, and
// the link stays closed all the same.
TEST(FreeCredit, AClaimClosesALinkThatIsOut) {
    Rig t;
    t.onModelStep(true);
    // A link is out, with its record in the state file.
    t.app().updateStateFile(Json{{"jev_key_pending", {{"email", "a@b.c"}, {"nonce", "n-1"}, {"code", "K7"}}}});
    std::int64_t generation = 0;
    // The generation is read while the link is put in place, as the value that the claim must
    // exceed.
    t.app().models().changeJevKeyWait([&generation](JevKeyWait& w) {
        w.nonce = "n-1";
        w.code = "K7";
        w.email = "a@b.c";
        generation = w.generation;
    });
    t.site.answer("POST", "/api/jev-key/claim", {{409, R"({"reason":"full"})"}});
    t.models().takeFreeCredit();
    // Three pushes where a claim without a link makes two: the extra "idle" comes first, from
    // closing the link.
    ASSERT_TRUE(pumpMainUntil([&] { return t.heard("jevKeyState").size() == 3; }));
    const JevKeyWait& w = t.app().models().jevKeyWait();
    EXPECT_FALSE(w.nonce);
    EXPECT_GT(w.generation, generation);
    std::ifstream file(t.s->f.deploy() / ".jev-domo-state.json");
    const Json state = Json::parse(file, nullptr, false);
    ASSERT_TRUE(state.is_object());
    // The key stays in the file with a null value. The contains test must come first, because
    // state is const and operator[] on a missing key of a const object is undefined.
    EXPECT_TRUE(state.contains("jev_key_pending") && state["jev_key_pending"].is_null());
    std::vector<std::string> words;
    for (const Json& j : t.heard("jevKeyState")) words.push_back(j.value("state", ""));
    EXPECT_EQ(words, (std::vector<std::string>{"idle", "sending", "error"}));
}

// The two cases differ in what the page hears. Without a token it is told nothing at all, while
// local only gives a sentence that points to a model on this computer.
TEST(FreeCredit, NoTokenOrLocalOnlyWithAPublicSiteSendsNoClaim) {
    {
        Rig t;
        t.onModelStep(true);
        t.defaults().remove("jevInstallToken");
        t.models().takeFreeCredit();
        pumpMainPending();
        EXPECT_TRUE(t.heard("jevKeyState").empty());
    }
    {
        // Declared before the Rig, so the variable is set while the app is built and is restored
        // only after the app is gone.
        test::ScopedEnv localOnly("JEV_LOCAL_ONLY", "1");
        Rig t("https://site.example.com");
        t.onModelStep(true);
        t.models().takeFreeCredit();
        ASSERT_TRUE(pumpMainUntil([&] { return !t.heard("jevKeyState").empty(); }));
        EXPECT_EQ(t.heard("jevKeyState").back().value("message", ""),
                  "Local only is on, so free credit cannot be used. Choose a model on this computer above.");
        EXPECT_FALSE(t.app().models().jevKeyWait().sending);
    }
}

// ---- The offer question ----

TEST(FreeCredit, TheOfferIsKeptAndReachesOnlyTheModelStepOrSettings) {
    struct Row {
        const char* what;
        bool onModelStep, fromSettings;
        std::string body, reason;
        bool waitlisted, heard;
    } rows[] = {
        {"model step", true, false, R"({"available":false,"reason":" full ","waitlisted":true})", "full", true, true},
        {"settings", false, true, R"({"available":false,"reason":"held_here"})", "held_here", false, true},
        {"elsewhere", false, false, R"({"available":false,"reason":"full"})", "full", false, false},
        {"unknown reason", true, false, R"({"available":false,"reason":"sold_out","waitlisted":"yes"})", "", false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rig t;
        if (r.onModelStep) t.onModelStep(true);
        t.s->view();
        t.site.answer("POST", "/api/jev-key/offer", {{200, r.body}});
        t.models().handleJevKeyBridge("jevOfferAsk", r.fromSettings ? Json{{"from", "settings"}} : Json::object());
        ASSERT_TRUE(pumpMainUntil([&] { return t.sent("/api/jev-key/offer").size() == 1; }));
        // An empty reason may also be the value before any answer, so the row that expects one is
        // held until the page has heard jevOffer.
        ASSERT_TRUE(pumpMainUntil([&] { return t.models().freeCreditOffer() == r.reason && (!r.heard || !t.heard("jevOffer").empty()); }));
        // Gives an unwanted push its chance to arrive before the "elsewhere" row checks that there
        // was none.
        pumpMainPending();
        EXPECT_EQ(t.app().models().jevKeyWait().fromSettings, r.fromSettings);
        if (r.heard)
            EXPECT_EQ(t.heard("jevOffer"), (std::vector<Json>{{{"reason", r.reason}, {"waitlisted", r.waitlisted}}}));
        else
            EXPECT_TRUE(t.heard("jevOffer").empty());
        EXPECT_EQ(Json::parse(t.sent("/api/jev-key/offer").front().body), (Json{{"install_token", kToken}}));
    }
}

// ---- The waitlist ----

TEST(FreeCredit, AnAcceptedJoinKeepsOlderKeysAndGoesOnWithSetUp) {
    Rig t;
    t.onModelStep(true);
    t.defaults().set("jevFreeWaitlist", Json{{"place_ready", true}, {"note", "kept"}, {"joined_at", 1}});
    t.site.answer("POST", "/api/jev-key/waitlist", {{200, R"({"waitlisted":true})"}});
    t.models().handleJevKeyBridge("joinWaitlist", Json::object());
    t.models().joinFreeWaitlist();  // a second join while the first runs is ignored
    ASSERT_TRUE(pumpMainUntil([&] { return t.s->wizard->applied.size() == 1; }));
    // Another turn of the loop, so that a request from the ignored second join would be there to
    // count.
    pumpMainPending();
    EXPECT_EQ(t.sent("/api/jev-key/waitlist").size(), 1u);
    const auto join = t.sent("/api/jev-key/waitlist").front();
    // rfind with position 0 matches only at the start, so this tests for the prefix "Jev/"
    // whatever follows it.
    EXPECT_EQ(join.header("User-Agent").rfind("Jev/", 0), 0u) << join.header("User-Agent");
    EXPECT_EQ(Json::parse(join.body), (Json{{"install_token", kToken}}));
    EXPECT_EQ(t.waitlist(), (Json{{"place_ready", true}, {"note", "kept"}, {"joined_at", t.now()}, {"checked_at", t.now()}}));
    EXPECT_EQ(t.app().setup().session().modelChoice, "waitlist");
    EXPECT_FALSE(t.s->wizard->modelSubmitInFlight());
    EXPECT_TRUE(t.log.contains("[waitlist] this computer joined the waitlist"));
    // Success pushes nothing more to the page: "joining" is the only state, and set-up simply
    // moves on.
    EXPECT_EQ(t.heard("jevWaitlist"), (std::vector<Json>{{{"state", "joining"}, {"message", ""}}}));
}

// A missing token and a 401 share one sentence, but the missing token is noticed before anything
// is sent. A 200 joins only with waitlisted as a JSON true. Both false and the text "true" end as
// unreachable, and no record is written.
TEST(FreeCredit, ARefusedJoinSaysWhy) {
    struct Row {
        const char* what;
        bool token;
        int status;
        std::string body, message;
        std::size_t requests;
    } rows[] = {
        {"no install token", false, 200, "", FreeCredit::kCannotJoin, 0},
        {"401", true, 401, "{}", FreeCredit::kCannotJoin, 1},
        {"200 not waitlisted", true, 200, R"({"waitlisted":false})", FreeCredit::kJoinUnreachable, 1},
        {"waitlisted as text", true, 200, R"({"waitlisted":"true"})", FreeCredit::kJoinUnreachable, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rig t;
        t.onModelStep(true);
        if (!r.token) t.defaults().remove("jevInstallToken");
        t.site.answer("POST", "/api/jev-key/waitlist", {{r.status, r.body}});
        t.models().joinFreeWaitlist();
        // Looks at the latest push, because "joining" may come before the error.
        ASSERT_TRUE(pumpMainUntil([&] {
            const auto heard = t.heard("jevWaitlist");
            return !heard.empty() && heard.back().value("state", "") == "error";
        }));
        EXPECT_EQ(t.heard("jevWaitlist").back().value("message", ""), r.message);
        EXPECT_EQ(t.sent("/api/jev-key/waitlist").size(), r.requests);
        EXPECT_FALSE(t.waitlist());
        EXPECT_TRUE(t.s->wizard->applied.empty());
        // The in-flight flag must be released after a refusal, or the next join would be ignored
        // as in the test below.
        EXPECT_FALSE(t.s->wizard->modelSubmitInFlight());
    }
}

// A join and a model save are kept apart by the wizard's in-flight flag. It is set by hand here,
// and the join must then neither send nor tell the page anything.
TEST(FreeCredit, AJoinWhileTheModelIsBeingSavedIsIgnored) {
    Rig t;
    t.onModelStep(true);
    t.s->wizard->setModelSubmitInFlight(true);
    t.models().joinFreeWaitlist();
    pumpMainPending();
    EXPECT_TRUE(t.sent("/api/jev-key/waitlist").empty());
    EXPECT_TRUE(t.heard("jevWaitlist").empty());
}

// ---- The free-place check ----

struct Waiting : Rig {
    explicit Waiting(test::ProductSite::Answer offer = {200, R"({"available":true})"}) {
        // Set-up has to be finished, since no place is asked for before that, even by a forced
        // check.
        app().supportFiles().setOnboardingComplete(true);
        // 21599 s is one second short of six hours (21600 s), so an unforced check is not yet due
        // and advance(1) makes it due. A forced check asks at once.
        defaults().set("jevFreeWaitlist", Json{{"joined_at", now() - 21599}, {"checked_at", now() - 21599}});
        site.answer("POST", "/api/jev-key/offer", {offer});
    }
};

TEST(FreeCredit, ThePlaceIsAskedForSixHoursAfterTheLastCheckAndAnnounced) {
    Waiting t;
    const double before = t.now();
    t.models().checkWaitlistPlace(false);
    pumpMainPending();
    EXPECT_TRUE(t.sent("/api/jev-key/offer").empty()) << "21599 s after the last check";
    t.s->f.scheduler.advance(1);
    t.models().checkWaitlistPlace(false);
    // Written before the question went.
    EXPECT_EQ(t.waitlist()->value("checked_at", 0.0), before + 1);
    ASSERT_TRUE(pumpMainUntil([&] { return !t.notifier().posts().empty(); }));
    EXPECT_EQ(t.sent("/api/jev-key/offer").size(), 1u);
    EXPECT_EQ(t.waitlist()->value("place_ready", false), true);
    // The answer adds place_ready to the record and leaves the time of joining as it was.
    EXPECT_EQ(t.waitlist()->value("joined_at", 0.0), before - 21599);
    EXPECT_TRUE(t.models().freePlaceReady());
    const NotificationRequest& notice = t.notifier().posts().front();
    EXPECT_EQ(notice.id, "jev-free-place-ready");
    EXPECT_EQ(notice.title, "A free place is ready");
    EXPECT_EQ(notice.body, "Switch Jev to it in Settings, AI models.");
    EXPECT_TRUE(t.log.contains("[waitlist] a free place is ready for this computer"));
    // A click on it does nothing further; once a place is reported nothing more is asked, forced or not.
    t.notifier().click("jev-free-place-ready");
    pumpMainPending();
    t.models().checkWaitlistPlace(true);
    // A further 21600 s makes a check due by time alone, so it is the recorded place that holds
    // the question back.
    t.s->f.scheduler.advance(21600);
    t.models().checkWaitlistPlace(false);
    pumpMainPending();
    EXPECT_EQ(t.sent("/api/jev-key/offer").size(), 1u);
    EXPECT_EQ(t.notifier().posts().size(), 1u);
}

// The time of a check is kept even when the site fails, so a failing site is not asked again at
// once. The forced check stamps the present time, and 21599 s later the unforced one is still a
// second early. Had the old stamp stayed, 43198 s would have passed and a second request would go
// out.
TEST(FreeCredit, AnUnansweredCheckAlsoWaitsSixHours) {
    Waiting t({500, "{}"});
    t.models().checkWaitlistPlace(true);
    ASSERT_TRUE(pumpMainUntil([&] { return t.sent("/api/jev-key/offer").size() == 1; }));
    pumpMainPending();
    t.s->f.scheduler.advance(21599);
    t.models().checkWaitlistPlace(false);
    pumpMainPending();
    EXPECT_EQ(t.sent("/api/jev-key/offer").size(), 1u);
    EXPECT_FALSE(t.models().freePlaceReady());
    EXPECT_TRUE(t.notifier().posts().empty());
}

// The question is already on its way when the record is removed. A late "available" must not bring
// the record back or post a notice.
TEST(FreeCredit, APlaceReportedAfterAModelWasConnectedChangesNothing) {
    Waiting t;
    t.models().checkWaitlistPlace(true);
    // A model is connected before the answer is handled: the record is gone.
    t.models().modelStateChangedForWaitlist("ok");
    ASSERT_FALSE(t.waitlist());
    // This shows only that the question reached the site. The pump after it lets the answer be
    // handled before the record is looked at again.
    ASSERT_TRUE(pumpMainUntil([&] { return t.sent("/api/jev-key/offer").size() == 1; }));
    pumpMainPending();
    t.s->f.scheduler.advance(1);
    EXPECT_FALSE(t.waitlist());
    EXPECT_TRUE(t.notifier().posts().empty());
}

// The record does not depend on the notice: the place counts as ready although posting fails and
// leaves only a log line.
TEST(FreeCredit, WithoutANotificationServerThePlaceIsStillRecorded) {
    Waiting t;
    t.notifier().setMode(FakeNotifier::Mode::noServer);
    t.models().checkWaitlistPlace(true);
    ASSERT_TRUE(pumpMainUntil([&] { return t.log.contains("no notification server"); }));
    EXPECT_TRUE(t.models().freePlaceReady());
    EXPECT_TRUE(t.notifier().posts().empty());
}

TEST(FreeCredit, SetUpUnfinishedOrNoTokenAsksNothing) {
    {
        Waiting t;
        t.app().supportFiles().setOnboardingComplete(false);
        // Forced, so the six-hour wait cannot be what stops the question.
        t.models().checkWaitlistPlace(true);
        pumpMainPending();
        EXPECT_TRUE(t.sent("/api/jev-key/offer").empty());
    }
    {
        Waiting t;
        t.defaults().remove("jevInstallToken");
        t.models().checkWaitlistPlace(true);
        pumpMainPending();
        EXPECT_TRUE(t.sent("/api/jev-key/offer").empty());
        // The token is looked for before the time is stamped, so a check that could not ask does
        // not put off the next one by six hours.
        EXPECT_EQ(t.waitlist()->value("checked_at", 0.0), t.now() - 21599) << "nothing written either";
    }
}

// ---- The model card and the tray row ----

TEST(FreeCredit, TwoDismissalsADayApartHideTheCardThreeDaysFromTheSecond) {
    Rig t;
    t.app().models().modelCardDismissed();
    t.s->f.scheduler.advance(86400);
    t.app().models().modelCardDismissed();
    // The second dismissal falls at T + 86400 s, and three days are 259200 s, so the card stays
    // hidden until T + 345600 s. now() is read after the advance and already includes the first
    // day.
    EXPECT_EQ(t.defaults().number("jevModelCardSnoozedUntil"), std::optional<double>(t.now() + 259200));
}

// A place found for this computer shows where the operator looks: the tray gains its row and the compact window's
// address asks for the model card, which a waitlist record without a place keeps hidden.
TEST(FreeCredit, AReadyPlaceBringsTheTrayRowAndTheModelCard) {
    Waiting t;
    t.app().supportFiles().setMcpToken(std::string("runtime-token"));  // resident: the tray shows its full menu
    Shell& shell = dynamic_cast<Shell&>(t.app().shell());
    // The menu is built anew from a fresh snapshot on each call, so the same lambda serves before
    // and after the place is found. It returns a copy because find() points into a menu that ends
    // with the call.
    auto freePlaceRow = [&]() -> std::optional<MenuItem> {
        const MenuModel menu = StatusMenu::build(shell.statusItem().snapshot());
        const MenuItem* row = menu.find("freePlace");
        return row ? std::optional<MenuItem>(*row) : std::nullopt;
    };
    auto asksForTheCard = [&] {
        return shell.compact().compactURL("memories", std::nullopt, false, std::nullopt).find("&modelcard=1") !=
               std::string::npos;
    };
    // The record exists already but has no place_ready, so being on the waitlist alone brings
    // neither the row nor the card.
    EXPECT_FALSE(freePlaceRow());
    EXPECT_FALSE(asksForTheCard());
    t.models().checkWaitlistPlace(true);
    ASSERT_TRUE(pumpMainUntil([&] { return t.models().freePlaceReady(); }));
    const auto row = freePlaceRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Switch to your free place…");
    EXPECT_EQ(row->action, "openFreePlaceSettings");
    EXPECT_TRUE(asksForTheCard());
}

}  // namespace
}  // namespace jev
