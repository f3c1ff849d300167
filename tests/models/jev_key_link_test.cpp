// The hosted key by e-mail link, over the product's wiring on the manual clock, against a stand-in product site
// on loopback: the link request and its refusals, the poll with its generation guard and its lapse, the
// adoption of the collected key, and the two records of the state file that let a wait or a key outlive a
// relaunch. The records' reading and the rules of the flow's ends are tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/iso_time.h"
#include "app/log.h"
#include "models/jev_key_link.h"
#include "models/models.h"
#include "pass_through_models_host.h"
#include "platform/main_loop.h"
#include "setup/drawn_wizard.h"
#include "support/product_site.h"
#include "wiring/app_models_host.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace jev {
namespace {

using Claim = JevKeyFlow::Claim::Kind;
using Start = JevKeyFlow::Start::Kind;

// ---- Tables ------------------------------------------------------------------------------------------------------

TEST(JevKeyRecords, PendingRecordReadsOnlyWhatItMayTrust) {
    // The first row writes this id into its record and expects the same text back in deviceID; the
    // later rows leave the field out and expect nullopt.
    const std::string device = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Row {
        std::string record;  // the value under jev_key_pending
        bool read;
        // The defaults stand for "nothing usable was read", so a row names only the fields it
        // expects to survive. A refused row needs just its record and false.
        std::string code = "";
        std::optional<std::string> deviceID = std::nullopt;
        std::optional<std::string> sentAt = std::nullopt;  // as written back in ISO form
        SetupChoices choices = {};
    } rows[] = {
        {R"({"email":"a@b.org","nonce":"n1","code":"ab-12","device_id":")" + device +
             R"(","sent_at":"2026-12-18T05:00:00Z","imports":["claude-code",3],"surfaces":["codex"]})",
         true, "AB-12", device, "2026-12-18T05:00:00Z", {{"claude-code"}, {"codex"}}},
        // A fraction of a second is dropped; a code of 13 characters is none; choices that are not arrays count
        // as empty.
        {R"({"email":"a@b.org","nonce":"n1","code":"ABCDEFGHIJKLM","sent_at":"2026-12-18T05:00:00.750Z","imports":"x"})",
         true, "", std::nullopt, "2026-12-18T05:00:00Z"},
        // An unreadable time and a numeric code are none.
        {R"({"email":"a@b.org","nonce":"n1","code":7,"sent_at":"yesterday"})", true},
        {R"({"email":"a@b.org","nonce":""})", false},
        {R"({"email":"","nonce":"n1"})", false},
        {R"({"email":"a@b.org","nonce":5})", false},
        {R"({"nonce":"n1"})", false},
        {R"("n1")", false},
        {"null", false},
    };
    for (const Row& r : rows) {
        // readPending takes the whole state object and looks up the record itself, so each row is
        // wrapped under its key first. Json::parse throws on a malformed row, which fails the test
        // at once.
        const Json state{{"jev_key_pending", Json::parse(r.record)}};
        const auto got = JevKeyRecords::readPending(state);
        ASSERT_EQ(got.has_value(), r.read) << r.record;
        // Refused rows end here, because the comparisons below dereference the result.
        if (!got) continue;
        EXPECT_EQ(got->email, "a@b.org");
        EXPECT_EQ(got->nonce, "n1");
        EXPECT_EQ(got->code, r.code) << r.record;
        EXPECT_EQ(got->deviceID, r.deviceID) << r.record;
        // Times are compared in their written form, so a missing time and an unreadable one such
        // as "yesterday" both have to come out as nullopt.
        EXPECT_EQ(got->sentAt ? std::optional<std::string>(iso8601(*got->sentAt)) : std::nullopt, r.sentAt) << r.record;
        // In the first row the imports are ["claude-code",3]: the number is left out and the
        // string beside it is kept, so one bad entry does not cost the whole list.
        EXPECT_EQ(got->choices, r.choices) << r.record;
    }
    // A state that is an array has no keys to look up. The reader has to answer with no record
    // here instead of throwing.
    EXPECT_FALSE(JevKeyRecords::readPending(Json::array()));
}

// The key decides whether there is a record: it must be a string with something in it. The base
// address is optional, and an absent or numeric one reads as an empty string.
TEST(JevKeyRecords, ClaimedRecordNeedsAKey) {
    struct Row {
        std::string record;
        // The expected key doubles as the flag for whether the record reads at all. Every row that
        // gives a key also gives a base address, which is why both can be dereferenced below.
        std::optional<std::string> key, baseURL;
    } rows[] = {
        {R"({"key":"hk-1","base_url":"https://h.example/v1","imports":["a"],"surfaces":[]})", "hk-1",
         "https://h.example/v1"},
        {R"({"key":"hk-1"})", "hk-1", ""},
        {R"({"key":"hk-1","base_url":42})", "hk-1", ""},
        {R"({"key":""})", std::nullopt, std::nullopt},
        {R"({"key":["hk-1"]})", std::nullopt, std::nullopt},
        {R"("hk-1")", std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto got = JevKeyRecords::readClaimed(Json{{"jev_key_claimed", Json::parse(r.record)}});
        ASSERT_EQ(got.has_value(), r.key.has_value()) << r.record;
        if (!got) continue;
        EXPECT_EQ(got->key, *r.key);
        EXPECT_EQ(got->baseURL, *r.baseURL);
    }
}

// Checks writer and reader against each other, which the tables above cannot do: if a field name
// changed on one side only, those tables could still pass, while this round trip would fail.
TEST(JevKeyRecords, WrittenRecordsReadBack) {
    JevKeyWait wait;
    wait.email = "a@b.org";
    wait.nonce = "n-9";
    wait.code = "QX-7";
    // The odd 640 ms put the start off the whole second: 05:00:00.640 has to be written as
    // 05:00:00Z.
    wait.startedAt = *parseIso8601("2026-12-18T05:00:00Z") + std::chrono::milliseconds(640);
    const SetupChoices choices{{"claude-code", "codex-history"}, {"codex"}};
    const Json pending = JevKeyRecords::pending(wait, "dev-1", choices);
    EXPECT_EQ(pending["sent_at"], "2026-12-18T05:00:00Z") << "whole seconds, UTC, Z";
    // The writer returns only the record's value. The caller puts it under its key, as the flow
    // does in the state file.
    const auto back = JevKeyRecords::readPending(Json{{"jev_key_pending", pending}});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nonce, "n-9");
    EXPECT_EQ(back->code, "QX-7");
    EXPECT_EQ(back->deviceID, std::optional<std::string>("dev-1"));
    EXPECT_EQ(back->choices, choices);
    const auto claimed =
        JevKeyRecords::readClaimed(Json{{"jev_key_claimed", JevKeyRecords::claimed("hk", "https://h/v1", choices)}});
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->choices, choices);
}

TEST(JevKeyLinkRules, RefusalReasonsAndClaimEnds) {
    // A reason is the short code the page receives beside the message. Started is no refusal and
    // failed has no particular cause, so both give an empty one.
    const std::pair<Start, std::string> reasons[] = {
        {Start::busy, "rate_limited"},     {Start::emailMismatch, "email_mismatch"}, {Start::paused, "paused"},
        {Start::alreadyIssued, "already_issued"}, {Start::badEmail, "bad_email"},   {Start::noSignup, "no_signup"},
        {Start::started, ""},              {Start::failed, ""},
    };
    for (const auto& [kind, reason] : reasons) EXPECT_EQ(JevKeyLinkRules::refusalReason(kind), reason);

    // Unknown and failed share this text: for the user both mean that the wait is over and a new
    // link is needed.
    const std::string wrong = "Something went wrong collecting your key. Send a new link and try again.";
    // The fields of an end are the state pushed to the page, the message, the reason, and whether
    // a log line is written. PollAnswersThatEndTheWait checks the same four from the outside, so a
    // change here needs one there too.
    const std::pair<Claim, JevKeyLinkRules::ClaimEnd> ends[] = {
        {Claim::used, {"lapsed", "That link has already been used. Send a new one.", "", false}},
        {Claim::lapsed, {"lapsed", "That link has expired, or a newer one was sent. Send a new link.", "", false}},
        {Claim::paused, {"error", "New sign-ups are paused for now. You can use your own key instead.", "", true}},
        {Claim::alreadyIssued,
         {"error",
          "Sponsored credit for that email was already handed out, and this Jev does not hold its key. Use your own "
          "model here, or write to us.",
          "already_issued", true}},
        {Claim::unknown, {"error", wrong, "", true}},
        {Claim::failed, {"error", wrong, "", true}},
    };
    for (const auto& [kind, end] : ends) EXPECT_EQ(JevKeyLinkRules::claimEnd(kind), end) << static_cast<int>(kind);
}

// ---- The flow against the stand-in site ---------------------------------------------------------------------------

class LinkHost final : public test::PassThroughModelsHost {
public:
    using PassThroughModelsHost::PassThroughModelsHost;
    // Both flags are read at each call, so a test may set them after the application has been
    // built.
    bool localOnly = false;
    bool restoreWaits = false;
    // The override records the address and does not pass it on to the wrapped host. The order and
    // number of entries therefore show exactly when the flow adopted an address.
    std::vector<std::string> adoptedEmails;
    bool localOnlyIsOn() override { return localOnly; }
    bool restorePending() override { return restoreWaits; }
    void adoptAccountEmail(const std::string& email) override { adoptedEmails.push_back(email); }
};

// Filled while the application is built, before the wizard's fixture is done: so constructed first.
struct HostSlot {
    // Not owned: the models feature takes the host over, and the pointer is good for as long as
    // that feature lives. As a member of Link this field would get its nullptr after the WizardApp
    // base had run the lambda, and the pointer stored there would be lost.
    LinkHost* host = nullptr;
};

// Builds the application with the product's own models wiring, changed in two places: the site
// address points to the test's choice, and the host is wrapped in a LinkHost that the test can
// steer and read.
struct Link : HostSlot, test::WizardApp<test::DrawnWizard> {
    // Stays null until a test puts a page on screen, and pushes() is empty until then. A test that
    // reads pushes().back() has to set it first.
    HeadlessWebView* page = nullptr;
    explicit Link(const std::string& siteBase, bool installed = true)
        : WizardApp("JEV_UI_TOKEN=t\n", [this, siteBase](JevDomoApp& a, Features& features) {
              ModelsSettings settings;
              settings.keySiteBase = siteBase;
              auto watched = std::make_unique<LinkHost>(makeAppModelsHost(a));
              host = watched.get();
              features.models = makeWiredModels(a, std::move(settings), std::move(watched));
          }) {
        // An installed runtime is imitated by one token given both to the state file and to the
        // support files. With false neither is set, which is how a test gets the application
        // before its install.
        if (installed) {
            f.writeState(R"({"mcp_token":"runtime-token"})");
            app->supportFiles().setMcpToken("runtime-token");
        }
        // These choices belong to the wizard, not to the key, but both records must carry them.
        // The tests look for exactly these two values in the state file.
        app->setup().keepChoicesForModelStep({"claude-code"}, {"codex"});
    }
    // startJevKey and rememberClaimedJevKey are called on the concrete class, so the interface has
    // to be cast. The reference form throws std::bad_cast if another implementation was wired in.
    Models& models() { return dynamic_cast<Models&>(app->models()); }
    const JevKeyWait& wait() { return app->models().jevKeyWait(); }
    fs::path stateFile() { return f.deploy() / ".jev-domo-state.json"; }
    // Reads the file afresh at each call, so a value taken earlier does not show later writes.
    // Subscripting a missing key of a non-const object gives null, so is_null() holds for a
    // cleared record and for one never written; contains() tells them apart.
    Json state() {
        std::ifstream in(stateFile());
        return Json::parse(in, nullptr, false);
    }
    // The model step on screen, so that the page hears the pushes.
    void showModelStep() {
        app->setup().loadApiKeyPage("", false);
        page = view();
    }
    // Every object window.jevKeyState heard, in order.
    std::vector<Json> pushes() {
        // Work still queued for the main loop is run first, so that a push already on its way is
        // counted.
        pumpMainPending();
        std::vector<Json> out;
        if (!page) return out;
        // A push is this head, one JSON object and two closing characters. From window.jevKeyState
        // && window.jevKeyState({"state":"sending"}); the cut leaves {"state":"sending"}. If the
        // form of the script changes, the head and the 2 below must follow.
        const std::string head = "window.jevKeyState && window.jevKeyState(";
        for (const auto& script : page->scripts())
            if (script.rfind(head, 0) == 0)
                out.push_back(Json::parse(script.substr(head.size(), script.size() - head.size() - 2), nullptr, false));
        return out;
    }
    std::vector<std::string> pushedStates() {
        std::vector<std::string> out;
        for (const Json& p : pushes()) out.push_back(p.value("state", ""));
        return out;
    }
};

// Returns copies in the order the site received them. The route is compared without the query, so
// a poll with its nonce and device_id still matches the bare path.
std::vector<test::ProductSite::Request> requestsTo(const test::ProductSite& site, const std::string& method,
                                                   const std::string& route) {
    std::vector<test::ProductSite::Request> out;
    for (const auto& r : site.requests())
        if (r.method == method && r.route() == route) out.push_back(r);
    return out;
}

// The number of polls the site has seen. The tests use it both as a sign of progress to wait for
// and as proof that nothing more was asked.
std::size_t claims(const test::ProductSite& site) { return requestsTo(site, "GET", "/api/jev-key/claim").size(); }

// The mask drops the file type: a private regular file has st_mode 0100600 and gives 0600. A file
// that cannot be examined gives 0, which fails any comparison with 0600.
mode_t modeOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Follows one key the whole way: start, first poll without an answer, second poll with the key,
// adoption, check. The steps share one application and one clock, so their order matters.
TEST(JevKeyLink, PendingThenIssuedAdoptsTheKeyAndKeepsTheRecordsPrivate) {
    // Created before the application, so that lines logged while it is being built are searched
    // for secrets as well.
    LogCapture log;
    test::ProductSite site;
    // The spaces and small letters are deliberate: " ab-12 " has to arrive as AB-12 in the wait,
    // in the push and in the record.
    site.answer("POST", "/api/jev-key/start", {{202, R"({"nonce":"nonce-secret-1","code":" ab-12 "})"}});
    // The first poll finds the link unopened, the second gets the key. The spaces around the key
    // must be gone before it is adopted or stored.
    site.answer("GET", "/api/jev-key/claim",
                {{202, "{}"}, {200, R"({"key":" hosted-key-secret ","base_url":"https://hosted.example/v1"})"}});
    Link l(site.address());
    l.showModelStep();
    const std::string device = l.app->models().jevDeviceID();
    // The application may hold timers of its own, so the re-poll is recognised as one more than
    // this number.
    const std::size_t timersBefore = l.f.scheduler.pendingCount();

    l.models().startJevKey("ann@example.org");
    // Waits for the poll and also for the timer that its answer sets. With the poll alone, the
    // clock could be advanced before the re-poll was scheduled, and the second poll would not come
    // due.
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 1 && l.f.scheduler.pendingCount() == timersBefore + 1; }));
    // The request as sent, and the wait it began.
    const auto starts = requestsTo(site, "POST", "/api/jev-key/start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].header("content-type"), "application/json");
    // The whole body is compared, so an extra field sent to the site would fail here.
    EXPECT_EQ(Json::parse(starts[0].body), (Json{{"email", "ann@example.org"}, {"device_id", device}}));
    const auto firstPoll = requestsTo(site, "GET", "/api/jev-key/claim")[0];
    // The clock has not moved yet, so the first poll goes out directly after the link is confirmed
    // and does not wait for the interval.
    EXPECT_EQ(firstPoll.query("nonce"), "nonce-secret-1");
    EXPECT_EQ(firstPoll.query("device_id"), device);
    EXPECT_EQ(l.wait().nonce, std::optional<std::string>("nonce-secret-1"));
    EXPECT_EQ(l.wait().code, "AB-12");
    // The address is adopted once the site has confirmed the link, while the key is still to come.
    EXPECT_EQ(l.host->adoptedEmails, std::vector<std::string>{"ann@example.org"});
    const auto pushes = l.pushes();
    // Exactly two pushes: the poll answered with 202 adds none. The assertion also covers the
    // index 1 used next.
    ASSERT_EQ(l.pushedStates(), (std::vector<std::string>{"sending", "waiting"}));
    EXPECT_EQ(pushes[1], (Json{{"state", "waiting"}, {"message", ""}, {"email", "ann@example.org"}, {"reason", ""},
                               {"code", "AB-12"}}));

    // The pending record, private, beside what the state file held.
    Json state = l.state();
    // The record is merged into the file. Replacing the file would lose the runtime's token.
    EXPECT_EQ(state["mcp_token"], "runtime-token");
    const Json pending = state["jev_key_pending"];
    EXPECT_EQ(pending["email"], "ann@example.org");
    EXPECT_EQ(pending["nonce"], "nonce-secret-1");
    EXPECT_EQ(pending["code"], "AB-12");
    EXPECT_EQ(pending["device_id"], device);
    // The manual clock still stands at the moment of the start, so its present time is the
    // expected one, cut to the whole seconds that the record keeps.
    EXPECT_EQ(pending["sent_at"], iso8601(std::chrono::time_point_cast<std::chrono::seconds>(l.f.scheduler.now())));
    EXPECT_EQ(pending["imports"], Json::array({"claude-code"}));
    EXPECT_EQ(pending["surfaces"], Json::array({"codex"}));
    // The file now holds the nonce, with which the key is collected, so only its owner may read
    // it.
    EXPECT_EQ(modeOf(l.stateFile()), 0600u);

    // Three seconds on, the next poll collects the key.
    l.f.scheduler.advance(3);
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->models().choice().providerKey == "hosted-key-secret"; }));
    EXPECT_EQ(claims(site), 2u);
    const ModelChoice& c = l.app->models().choice();
    EXPECT_EQ(c.provider, "jev");
    EXPECT_EQ(c.chosenModel, "jev-chat");
    EXPECT_EQ(c.providerBaseURL, "https://hosted.example/v1");
    // Adopting a key does not count as having verified it; the check comes afterwards and is
    // awaited below.
    EXPECT_FALSE(c.verifiedModelProbe);
    EXPECT_FALSE(l.wait().nonce);
    state = l.state();
    EXPECT_TRUE(state["jev_key_pending"].is_null());
    // The choices move over from the pending record, so a relaunch with only the claimed record
    // can still restore them.
    EXPECT_EQ(state["jev_key_claimed"], (Json{{"key", "hosted-key-secret"},
                                              {"base_url", "https://hosted.example/v1"},
                                              {"imports", Json::array({"claude-code"})},
                                              {"surfaces", Json::array({"codex"})}}));
    EXPECT_EQ(modeOf(l.stateFile()), 0600u);
    EXPECT_TRUE(log.contains("[jevs-model] key start answered 202"));
    // The collected key goes to its check.
    EXPECT_TRUE(pumpMainUntil([&] { return log.contains("[jevs-model] the sponsored key did not answer the check"); }));
    // Nothing further is polled once the key is in.
    l.f.scheduler.advance(30);
    pumpMainPending();
    EXPECT_EQ(claims(site), 2u);
    // Neither secret reaches the log or the page.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("hosted-key-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("nonce-secret-1"), std::string::npos) << line;
    }
    for (const auto& script : l.page->scripts()) {
        EXPECT_EQ(script.find("hosted-key-secret"), std::string::npos) << script;
        EXPECT_EQ(script.find("nonce-secret-1"), std::string::npos) << script;
    }
}

// Three starts on one application, each resting on the wait that the one before left behind.
TEST(JevKeyLink, StartsThatSendNothingOrReplaceTheWait) {
    test::ProductSite site;
    // Two different nonces make it possible to tell which wait a poll belongs to.
    site.scriptReplies("/api/jev-key/start", {{202, R"({"nonce":"n-1"})"}, {202, R"({"nonce":"n-2"})"}});
    site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
    Link l(site.address());
    l.showModelStep();
    const std::size_t timersBefore = l.f.scheduler.pendingCount();

    // A second start while the first request is under way is ignored.
    l.models().startJevKey("ann@example.org");
    // Nothing is pumped between the two calls, so the first request cannot have been answered yet
    // when the second start comes.
    l.models().startJevKey("bob@example.org");
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 1 && l.f.scheduler.pendingCount() == timersBefore + 1; }));
    EXPECT_EQ(requestsTo(site, "POST", "/api/jev-key/start").size(), 1u);
    EXPECT_EQ(l.wait().email, "ann@example.org");

    // An address without the e-mail shape sends nothing and says so; the link that is out stays.
    l.models().startJevKey("ann at example.org");
    // The bad address is refused before the present wait is touched. The page gets the text as
    // typed, so that it can be corrected there.
    EXPECT_EQ(l.wait().nonce, std::optional<std::string>("n-1"));
    EXPECT_EQ(l.pushes().back(), (Json{{"state", "error"},
                                       {"message", "That email does not look right. Check it and try again."},
                                       {"email", "ann at example.org"},
                                       {"reason", "bad_email"},
                                       {"code", ""}}));
    EXPECT_EQ(requestsTo(site, "POST", "/api/jev-key/start").size(), 1u);

    // A start while a link is out sends a new request; the old wait's re-poll, due with the new one, sends nothing.
    l.models().startJevKey("ann@example.org");
    // Two timers more than at the outset: starting again does not cancel the old wait's re-poll,
    // it only makes it out of date.
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 2 && l.f.scheduler.pendingCount() == timersBefore + 2; }));
    EXPECT_EQ(l.wait().nonce, std::optional<std::string>("n-2"));
    // Both re-polls come due in this step. The one of n-1 belongs to an older generation and drops
    // out, so the count goes from 2 to 3 and not to 4.
    l.f.scheduler.advance(3);
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 3; }));
    pumpMainPending();
    std::vector<std::string> nonces;
    for (const auto& r : requestsTo(site, "GET", "/api/jev-key/claim")) nonces.push_back(r.query("nonce"));
    // n-1 appears once, from before it was replaced. A second n-1 would mean that the generation
    // guard had failed.
    EXPECT_EQ(nonces, (std::vector<std::string>{"n-1", "n-2", "n-2"}));
}

TEST(JevKeyLink, RefusedLinkRequests) {
    // Used for answers that fit no known refusal: a success whose nonce is a number, and a 500
    // with a body that is no JSON. Both leave the reason empty.
    const std::string failed =
        "Jev could not reach its website just now. Check your connection and try again, or use your own model instead.";
    struct Row {
        int status;
        std::string body;
        std::string message, email, reason;
    } rows[] = {
        {429, R"({"limit":"email_hour"})",
         "We've sent this address a few links in the last hour. Use the newest one in your inbox, or try again in an "
         "hour.",
         "ann@example.org", "rate_limited"},
        {503, R"({"reason":"paused"})", "New sign-ups are paused for now. You can use your own key instead.",
         "ann@example.org", "paused"},
        {409, "", "Sponsored credit for that email was already handed out, and this Jev does not hold its key. Use "
                  "your own model here, or write to us.",
         "ann@example.org", "already_issued"},
        {422, "{}", "That email does not look right. Check it and try again.", "ann@example.org", "bad_email"},
        {200, R"({"nonce":7})", failed, "ann@example.org", ""},
        {500, "not json", failed, "ann@example.org", ""},
    };
    // A fresh site and application for each row, so no wait, record or adopted address carries
    // over.
    for (const Row& r : rows) {
        test::ProductSite site;
        site.scriptReplies("/api/jev-key/start", {{r.status, r.body}});
        Link l(site.address());
        l.showModelStep();
        l.models().startJevKey("ann@example.org");
        // This is only a real wait if sending is already true on entry, so it depends on
        // startJevKey setting it before it returns.
        ASSERT_TRUE(pumpMainUntil([&] { return !l.wait().sending; })) << r.status;
        EXPECT_EQ(l.pushes().back(), (Json{{"state", "error"}, {"message", r.message}, {"email", r.email},
                                           {"reason", r.reason}, {"code", ""}}))
            << r.status << " " << r.body;
        EXPECT_EQ(l.wait().lastReason, r.reason);
        // The poll, the pending record and the adopted address all follow from a confirmed link. A
        // refusal must cause none of them.
        EXPECT_EQ(claims(site), 0u);
        // contains() is stricter here than is_null(): the key must not even have been written as
        // null.
        EXPECT_FALSE(l.state().contains("jev_key_pending"));
        EXPECT_TRUE(l.host->adoptedEmails.empty());
    }
}

TEST(JevKeyLink, ALinkedComputerAsksForItsLinkedAddress) {
    test::ProductSite site;
    // The site names the address this computer is linked to, with spaces that must be trimmed
    // before it is shown or sent.
    site.scriptReplies("/api/jev-key/start",
                       {{403, R"({"reason":"email_mismatch","signup_email":" first@example.org "})"},
                        {202, R"({"nonce":"n-1"})"}});
    site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
    Link l(site.address());
    l.showModelStep();
    l.models().startJevKey("ann@example.org");
    // The check for an empty list comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(pumpMainUntil([&] { return !l.pushes().empty() && l.pushes().back().value("state", "") == "error"; }));
    EXPECT_EQ(l.pushes().back()["email"], "first@example.org");
    EXPECT_EQ(l.pushes().back()["reason"], "email_mismatch");
    EXPECT_EQ(l.pushes().back()["message"],
              "This computer is already linked to first@example.org, so sponsored credit stays with that address "
              "here. Use it, or bring your own model.");
    // boundEmail is what later starts go by; email changes along with it, so the page offers the
    // address that will work.
    EXPECT_EQ(l.wait().boundEmail, "first@example.org");
    EXPECT_EQ(l.wait().email, "first@example.org");

    // The next start asks for the linked address whatever was typed, and the account address is not changed.
    l.models().startJevKey("someone-else@example.org");
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 1; }));
    const auto starts = requestsTo(site, "POST", "/api/jev-key/start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(Json::parse(starts[1].body)["email"], "first@example.org");
    // The second start did get its link, yet no address is adopted, unlike the plain start in the
    // first test: the linked address is not the one the user typed.
    EXPECT_TRUE(l.host->adoptedEmails.empty());
}

TEST(JevKeyLink, PollAnswersThatEndTheWait) {
    const std::string wrong = "Something went wrong collecting your key. Send a new link and try again.";
    struct Row {
        int status;
        std::string body;
        std::string state, message, reason;
        // The two 410 rows are ordinary ends of a link and are not logged. The others are, with
        // the status in the line.
        bool logged;
    } rows[] = {
        {410, R"({"reason":"claimed"})", "lapsed", "That link has already been used. Send a new one.", "", false},
        {410, "", "lapsed", "That link has expired, or a newer one was sent. Send a new link.", "", false},
        {503, R"({"reason":"paused"})", "error", "New sign-ups are paused for now. You can use your own key instead.",
         "", true},
        {409, "{}", "error",
         "Sponsored credit for that email was already handed out, and this Jev does not hold its key. Use your own "
         "model here, or write to us.",
         "already_issued", true},
        {404, "{}", "error", wrong, "", true},
        {200, R"({"key":"  "})", "error", wrong, "", true},
    };
    // The rows show what decides an end: 410 is split by its reason, 409 and 404 need only the
    // status, and a 200 whose key is nothing but spaces counts as a failure.
    for (const Row& r : rows) {
        LogCapture log;
        test::ProductSite site;
        site.scriptReplies("/api/jev-key/start", {{202, R"({"nonce":"n-1","code":"ZZ-1"})"}});
        site.answer("GET", "/api/jev-key/claim", {{r.status, r.body}});
        Link l(site.address());
        l.showModelStep();
        l.models().startJevKey("ann@example.org");
        // Three states are sending, waiting and the end, so the wait did begin before the poll
        // ended it.
        ASSERT_TRUE(pumpMainUntil([&] { return l.pushedStates().size() == 3; })) << r.status << " " << r.body;
        // The code ZZ-1 was shown while waiting and must be empty in the last push, since it
        // belongs to a link that no longer counts.
        EXPECT_EQ(l.pushes().back(), (Json{{"state", r.state}, {"message", r.message}, {"email", "ann@example.org"},
                                           {"reason", r.reason}, {"code", ""}}))
            << r.status << " " << r.body;
        EXPECT_FALSE(l.wait().nonce);
        EXPECT_EQ(l.wait().lastMessage, r.message);
        EXPECT_TRUE(l.state()["jev_key_pending"].is_null()) << "written, then cleared";
        // Compared as equal to the column, so a line that should not be there fails as surely as
        // one that is missing.
        EXPECT_EQ(log.contains("[jevs-model] key claim ended without a key (" + std::to_string(r.status) + ")"),
                  r.logged)
            << r.status;
        l.f.scheduler.advance(30);
        pumpMainPending();
        EXPECT_EQ(claims(site), 1u) << "no poll after the end";
    }
}

// The half hour is measured on this side. The site here would go on answering 503 without end, so
// only the application's own clock can finish the wait.
TEST(JevKeyLink, TheWaitLapsesAtHalfAnHourWithoutARequest) {
    test::ProductSite site;
    site.scriptReplies("/api/jev-key/start", {{202, R"({"nonce":"n-1"})"}});
    // A 503 without the pause keeps the wait going.
    site.answer("GET", "/api/jev-key/claim", {{503, R"({"reason":"maintenance"})"}});
    Link l(site.address());
    l.showModelStep();
    const std::size_t timersBefore = l.f.scheduler.pendingCount();
    l.models().startJevKey("ann@example.org");
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 1 && l.f.scheduler.pendingCount() == timersBefore + 1; }));
    // The clock jumps to the half hour: the re-polls due before it still ask (as many as their answers come back
    // in time for); the one due at or after it lapses the wait without asking.
    l.f.scheduler.advance(1800);
    // The answers come over a real connection while the clock jumps, so there are two possible
    // outcomes: the wait has already lapsed, or a late answer has set another re-poll. Either one
    // lets the test go on.
    ASSERT_TRUE(pumpMainUntil([&] { return !l.wait().nonce || l.f.scheduler.pendingCount() == timersBefore + 1; }));
    const std::size_t asked = claims(site);
    // In the second outcome the clock stands at 1800 s and the next re-poll is due at 1803 s. That
    // is past the limit, so it lapses the wait without asking.
    if (l.wait().nonce) l.f.scheduler.advance(3);
    ASSERT_TRUE(pumpMainUntil([&] { return !l.wait().nonce; }));
    pumpMainPending();
    // At least the poll at the start and the re-poll due after 3 s. The exact number depends on
    // how fast the answers came, so only the lower bound is fixed.
    EXPECT_GE(asked, 2u);
    EXPECT_EQ(claims(site), asked) << "the lapse sends nothing";
    // The text differs from the one for a 410, because here the application itself gave up
    // waiting.
    EXPECT_EQ(l.pushes().back(), (Json{{"state", "lapsed"},
                                       {"message", "The link was not opened in time. Send a new one when you are ready."},
                                       {"email", "ann@example.org"},
                                       {"reason", ""},
                                       {"code", ""}}));
    EXPECT_TRUE(l.state()["jev_key_pending"].is_null());
}

// While the model step still has an install ahead of it, the flow keeps the key in memory only.
// The forced call is the way to write it all the same.
TEST(JevKeyLink, RecordsWaitForAnInstalledRuntimeUnlessForced) {
    test::ProductSite site;
    site.scriptReplies("/api/jev-key/start", {{202, R"({"nonce":"n-1"})"}});
    site.answer("GET", "/api/jev-key/claim", {{200, R"({"key":"hk-1","base_url":""})"}});
    Link l(site.address(), false);
    l.f.writeState(R"({"restore_note":"kept"})");
    l.host->restoreWaits = true;  // a restore waits and no runtime is installed: the step still installs
    // Everything below rests on this state, so the test stops here if the step would not install.
    ASSERT_TRUE(l.app->models().modelStepInstalls());
    l.showModelStep();
    l.models().startJevKey("ann@example.org");
    ASSERT_TRUE(pumpMainUntil([&] { return l.app->models().choice().providerKey == "hk-1"; }));
    EXPECT_EQ(l.app->models().choice().providerBaseURL, "") << "an empty base address is adopted as it is";
    Json state = l.state();
    EXPECT_FALSE(state["jev_key_pending"].is_object()) << "never written, only cleared";
    // The key has been adopted but not written: the unforced call made at adoption and the one
    // below hold back alike.
    EXPECT_FALSE(state.contains("jev_key_claimed"));
    l.models().rememberClaimedJevKey(false);
    EXPECT_FALSE(l.state().contains("jev_key_claimed"));
    l.models().rememberClaimedJevKey(true);
    state = l.state();
    EXPECT_EQ(state["jev_key_claimed"]["key"], "hk-1");
    // The forced write also merges, so the note put in the file beforehand survives.
    EXPECT_EQ(state["restore_note"], "kept");
    EXPECT_EQ(modeOf(l.stateFile()), 0600u);
    // Another provider chosen: nothing is written even when forced.
    l.app->models().chooseProvider("openai", "sk-own", "", "gpt-4o");
    // The file is emptied first; otherwise the record from the forced write above would still be
    // found.
    l.f.writeState("{}");
    l.models().rememberClaimedJevKey(true);
    EXPECT_FALSE(l.state().contains("jev_key_claimed"));
}

// Names under .invalid never resolve, so no answer could come from this site. The refusal has to
// be there after one pump of the main loop, with no request awaited.
TEST(JevKeyLink, LocalOnlyRefusesASiteOffThisComputer) {
    Link l("http://jev-site.invalid");
    l.host->localOnly = true;
    l.showModelStep();
    l.models().startJevKey("ann@example.org");
    pumpMainPending();
    EXPECT_FALSE(l.wait().sending);
    EXPECT_EQ(l.pushes().back()["message"],
              "Local only is on, so sponsored credit cannot be used. Choose On this computer above.");
    EXPECT_EQ(l.pushes().back()["reason"], "");
}

// ---- A relaunch -------------------------------------------------------------------------------------------------

TEST(JevKeyLink, ARelaunchTakesUpTheClaimedKeyFirst) {
    test::ProductSite site;
    Link l(site.address());
    // This record could be taken up on its own; a missing device_id does not prevent that. The
    // claimed key therefore wins by order, not because the other record is unusable.
    const Json pending{{"email", "ann@example.org"}, {"nonce", "n-old"}, {"sent_at", iso8601Now()}};
    // Replaces the whole file that the constructor wrote, so the token is given again.
    l.f.writeState(Json{{"mcp_token", "runtime-token"},
                        {"jev_key_pending", pending},
                        {"jev_key_claimed",
                         {{"key", "hk-kept"}, {"base_url", "https://h.example/v1"}, {"imports", {"chatgpt-export"}},
                          {"surfaces", {"cursor"}}}}}
                       .dump());
    LogCapture log;
    EXPECT_TRUE(l.app->models().resumeJevKeyWait());
    EXPECT_EQ(l.app->setup().currentSetupPage(), "api-key");
    const ModelChoice& c = l.app->models().choice();
    EXPECT_EQ(c.provider, "jev");
    EXPECT_EQ(c.providerKey, "hk-kept");
    EXPECT_EQ(c.chosenModel, "jev-chat");
    // The constructor kept claude-code and codex. Finding only the recorded values shows that the
    // record replaces the choices and does not add to them.
    EXPECT_EQ(l.app->setup().session().pendingSetupImports, std::set<std::string>{"chatgpt-export"});
    EXPECT_EQ(l.app->setup().session().pendingSetupSurfaces, std::set<std::string>{"cursor"});
    EXPECT_TRUE(log.contains("[jevs-model] reopened holding a collected key that was not saved; saving it now"));
    EXPECT_EQ(l.state()["jev_key_pending"], pending) << "the pending record is left as it was";
    pumpMainPending();
    // A poll for n-old would show here: taking up the key must not start the old wait as well.
    EXPECT_EQ(claims(site), 0u);
    // The page shows no hosted key in its key field.
    ASSERT_FALSE(l.wizard->drawn.empty());
    EXPECT_EQ(l.wizard->last().dump().find("hk-kept"), std::string::npos);
}

// The limit is checked on both sides, 1799 s and 1800 s, and the record must belong to this
// computer.
TEST(JevKeyLink, ARelaunchWaitsForThisComputersLinkAgain) {
    struct Row {
        std::string name;
        double secondsAgo;    // when the link was confirmed
        bool otherDevice;
        // resumed is what resumeJevKeyWait returns, polled whether the site is asked. A lapsed
        // link has true and false: the user is taken to the model step to be told, but nothing is
        // sent.
        bool resumed, polled;
    } rows[] = {
        {"a link of 1799 s is polled", 1799, false, true, true},
        {"a link of 1800 s lapses without a request", 1800, false, true, false},
        {"another computer's link is cleared", 10, true, false, false},
    };
    for (const Row& r : rows) {
        test::ProductSite site;
        site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
        Link l(site.address());
        const std::string device = l.app->models().jevDeviceID();
        // The record keeps whole seconds, so the time is cut before the age is taken off. If the
        // clock reads a fraction f past the second, the ages are 1799+f, still under 1800, and
        // 1800+f, not under it.
        const auto sent = std::chrono::time_point_cast<std::chrono::seconds>(l.f.scheduler.now()) -
                          std::chrono::seconds(static_cast<long>(r.secondsAgo));
        Json record{{"email", "ann@example.org"},
                    {"nonce", "n-kept"},
                    {"code", "QX-7"},
                    {"sent_at", iso8601(sent)},
                    {"imports", {"claude-code", "codex-history"}},
                    {"surfaces", {"codex"}}};
        record["device_id"] = r.otherDevice ? "7c9e6679-7425-40de-944b-e07fc1f90ae7" : device;
        l.f.writeState(Json{{"mcp_token", "runtime-token"}, {"jev_key_pending", record}}.dump());
        // The window and its view have to exist before the resume, because the lapse is pushed
        // during it and would otherwise go unseen.
        l.app->shell().showWindow();
        l.page = l.view();
        EXPECT_EQ(l.app->models().resumeJevKeyWait(), r.resumed) << r.name;
        if (r.polled) {
            ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 1; })) << r.name;
        }
        pumpMainPending();
        EXPECT_EQ(claims(site), r.polled ? 1u : 0u) << r.name;
        if (r.otherDevice) {
            // Another computer's record is cleared, not just passed over, so it is not looked at
            // again on the next launch.
            EXPECT_TRUE(l.state()["jev_key_pending"].is_null()) << r.name;
            EXPECT_NE(l.app->setup().currentSetupPage(), "api-key");
            continue;
        }
        EXPECT_EQ(l.app->setup().currentSetupPage(), "api-key") << r.name;
        // Holds for the lapsed link too: the provider and the choices are restored either way, so
        // the user can send a new link directly.
        EXPECT_EQ(l.app->models().choice().provider, "jev");
        EXPECT_EQ(l.app->setup().session().pendingSetupImports,
                  (std::set<std::string>{"claude-code", "codex-history"}));
        if (r.polled) {
            EXPECT_EQ(requestsTo(site, "GET", "/api/jev-key/claim")[0].query("nonce"), "n-kept");
            EXPECT_EQ(l.wait().nonce, std::optional<std::string>("n-kept"));
            EXPECT_EQ(l.wait().code, "QX-7");
        } else {
            EXPECT_FALSE(l.wait().nonce) << r.name;
            EXPECT_EQ(l.pushedStates().back(), "lapsed") << r.name;
            EXPECT_TRUE(l.state()["jev_key_pending"].is_null()) << r.name;
        }
    }
}

// Both records are offered, so each of the two conditions alone has to hold back the claimed key
// as well as the wait.
TEST(JevKeyLink, NothingIsTakenUpWithoutAnInstalledRuntimeOrWhileARestoreWaits) {
    const Json pending{{"email", "ann@example.org"}, {"nonce", "n-1"}};
    const Json claimed{{"key", "hk-1"}};
    for (const bool restore : {false, true}) {
        test::ProductSite site;
        // One flag makes both cases. False means no runtime and no restore waiting; true means a
        // runtime is installed and a restore waits.
        Link l(site.address(), restore);  // with restore: installed, but a restore waits
        l.host->restoreWaits = restore;
        l.f.writeState(Json{{"jev_key_pending", pending}, {"jev_key_claimed", claimed}}.dump());
        EXPECT_FALSE(l.app->models().resumeJevKeyWait());
        EXPECT_NE(l.app->setup().currentSetupPage(), "api-key");
        // The record is left as it was, so the key can still be taken up once the condition is
        // gone.
        EXPECT_EQ(l.state()["jev_key_claimed"], claimed);
    }
    // A state file that is not an object, and a pending record without a device, read as they should.
    test::ProductSite site;
    site.answer("GET", "/api/jev-key/claim", {{202, "{}"}});
    Link l(site.address());
    // The application stays installed although the file no longer holds a token: the token given
    // to the support files in the constructor is enough, as the resume below shows.
    l.f.writeState("[]");
    EXPECT_FALSE(l.app->models().resumeJevKeyWait());
    l.f.writeState(Json{{"jev_key_pending", pending}}.dump());
    EXPECT_TRUE(l.app->models().resumeJevKeyWait()) << "a record without a device is taken up";
    // The record has no sent_at either. An unknown start does not count as lapsed, so the site is
    // asked.
    ASSERT_TRUE(pumpMainUntil([&] { return claims(site) == 1; }));
}

}  // namespace
}  // namespace jev
