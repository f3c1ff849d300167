// The recovery key: the offer against a real runtime (asked, made, shown, held until saved, asked again after
// the runtime was made to answer), the key's markup, and the key kept out of every log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/log.h"
#include "pages/restore/restore_pages.h"
#include "recording_restore_host.h"
#include "restore/restore_decisions.h"
#include "restore/restore_service.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A hyphen stays inside the span of the group it ends, and a <wbr> stands between two spans, so a
// narrow page can wrap the key there and keep the hyphen at the line's end. "AB--CD" shows the
// split: "AB-", then "-" as a group of its own, then "CD". An empty key still gives one empty
// span, and escaping turns "<b>" and "&" into entities within their group.
TEST(RecoveryKeyMarkup, GroupsKeepTheirHyphensAndBreakOnlyBetweenThem) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"ABCD-EFGH-JKMN-PQRS",
         "<span class=\"rk-group\">ABCD-</span><wbr><span class=\"rk-group\">EFGH-</span><wbr><span "
         "class=\"rk-group\">JKMN-</span><wbr><span class=\"rk-group\">PQRS</span>"},
        {"AB--CD", "<span class=\"rk-group\">AB-</span><wbr><span class=\"rk-group\">-</span><wbr><span "
                   "class=\"rk-group\">CD</span>"},
        {"NOHYPHEN", "<span class=\"rk-group\">NOHYPHEN</span>"},
        {"", "<span class=\"rk-group\"></span>"},
        {"A<b>-&\"x", "<span class=\"rk-group\">A&lt;b&gt;-</span><wbr><span class=\"rk-group\">&amp;&quot;x</span>"},
    };
    for (const auto& [key, html] : rows) EXPECT_EQ(Pages::recoveryKeyHTML(key), html) << key;
}

// The page borrows the indexing page for its frame while its lights stand on recoveryKey, so the
// two fields differ on purpose and must be checked apart.
TEST(RecoveryKeyMarkup, ThePageCarriesTheKeyAndTheNameEscaped) {
    const auto page = Pages::recoveryKeyPage({"A&B", "K1-K2"});
    EXPECT_EQ(page.page, SetupPage::indexing);
    EXPECT_EQ(page.lights, SetupPage::recoveryKey);
    EXPECT_EQ(page.title, "Your recovery key");
    EXPECT_EQ(page.eyebrow, "Backups");
    EXPECT_EQ(page.lead, "A&amp;B's backups are sealed with your password. This key opens them too.");
    EXPECT_EQ(page.primaryTitle, "I've saved it");
    EXPECT_EQ(page.primaryURL, "jevdomo://recovery-key-saved");
    EXPECT_EQ(page.backURL, std::nullopt);
    EXPECT_EQ(page.glyph, std::optional<bool>(false));
    // The body must hold exactly what recoveryKeyHTML returns, which ties this page to the markup
    // rows above.
    EXPECT_NE(page.body.find(Pages::recoveryKeyHTML("K1-K2")), std::string::npos);
    EXPECT_NE(page.body.find("A&amp;B"), std::string::npos);
    // A "__JEV" left in the body would be a template placeholder that was not filled.
    EXPECT_EQ(page.body.find("__JEV"), std::string::npos);
    EXPECT_NE(page.script.find("recoveryKeySaved"), std::string::npos);
}

// The match is exact and case-sensitive, on a text value under "owed" in an object. A number, an
// array or no reply at all counts as nothing owed, so a garbled answer does not hold the user up.
TEST(RecoveryKeyDecisions, OnlyMakeOrUnsavedOweAKey) {
    const std::vector<std::pair<std::optional<Json>, bool>> rows = {
        {Json{{"owed", "make"}}, true},   {Json{{"owed", "unsaved"}}, true}, {Json{{"owed", "none"}}, false},
        {Json{{"owed", "MAKE"}}, false},  {Json{{"owed", ""}}, false},       {Json{{"owed", 1}}, false},
        {Json::object(), false},          {Json::array({"make"}), false},    {std::nullopt, false},
    };
    for (const auto& [reply, owed] : rows) EXPECT_EQ(recoveryKeyOwed(reply), owed) << (reply ? reply->dump() : "none");
}

// One runtime lives through the whole test while fresh() replaces host and service, which is how a
// test plays several launches against the same stored key. The service is declared after the host
// it works with, so it is destroyed first.
class RecoveryKeyTest : public ::testing::Test {
protected:
    test::TempDir root{"jevrecoverykey"};
    test::RuntimeServer runtime;
    test::RecordingHost host;
    std::unique_ptr<RestoreService> service;
    int continued = 0;

    void SetUp() override {
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        fresh();
    }
    // A new launch of the application against the same runtime.
    void fresh() {
        // Replacing the host wipes runtimeComesBack, so a value set by the test before fresh() is
        // copied out here and put back below.
        const std::function<bool()> comesBack = host.runtimeComesBack;
        host = test::RecordingHost{};
        host.support = fs::canonical(root.path()) / "support";
        host.home = fs::canonical(root.path());
        host.runtime = &runtime;
        host.cookie = runtime.login();
        host.runtimeComesBack = comesBack;
        service = std::make_unique<RestoreService>(host);
        // The counter starts again with each launch, so a later 1 means that this launch went on,
        // not the one before.
        continued = 0;
    }
    void offer() {
        // The callback stands for whatever step follows the offer. It stays uncalled while a key
        // page is up, so continued tells whether the flow is held.
        service->offerRecoveryKey(false, [this] { ++continued; });
        host.settle();
    }
    // Counts exact matches of method and path, so a request to ".../recovery-key/saved" is not
    // counted as one to ".../recovery-key". The requests come from the runtime, not the host, and
    // so add up across fresh().
    long requests(const std::string& method, const std::string& path) {
        const auto all = runtime.requests();
        return std::count_if(all.begin(), all.end(), [&](const Json& r) {
            return r.value("method", "") == method && r.value("path", "") == path;
        });
    }
};

TEST_F(RecoveryKeyTest, AKeyIsMadeShownHeldUntilSavedAndNotOfferedAgainOnceSaved) {
    // The capture begins before the first offer, so the check at the end covers the making,
    // showing and saving of the key.
    LogCapture log;
    offer();
    ASSERT_EQ(host.recoveryPages.size(), 1u);
    const std::string key = host.recoveryPages[0].key;
    // Six groups of five characters with five hyphens between them, 35 characters in all;
    // regex_match requires the whole text to fit.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-Z]{5}(-[0-9A-Z]{5}){5}"))) << key;
    EXPECT_EQ(host.recoveryPages[0].name, "Nova");
    EXPECT_EQ(host.setupPages.back(), "recovery-key");
    EXPECT_EQ(continued, 0);
    EXPECT_TRUE(service->holdsRecoveryKeyContinuation());

    service->recoveryKeySaved();
    host.settle();
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(requests("POST", "/jev/backups/recovery-key/saved"), 1);
    // "I've saved it" a second time: nothing, and no request.
    service->recoveryKeySaved();
    host.settle();
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(requests("POST", "/jev/backups/recovery-key/saved"), 1);

    // The next launch finds nothing owed and goes straight on.
    fresh();
    offer();
    EXPECT_EQ(continued, 1);
    EXPECT_TRUE(host.recoveryPages.empty());
    // The count spans both launches: the one POST is from the first, so the second launch made no
    // key.
    EXPECT_EQ(requests("POST", "/jev/backups/recovery-key"), 1);
    // The application never logs the key.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST_F(RecoveryKeyTest, AKeyNotSavedIsMadeAgainOnTheNextLaunch) {
    offer();
    ASSERT_EQ(host.recoveryPages.size(), 1u);
    // Copied before fresh(), which throws away the host and the pages it recorded.
    const std::string first = host.recoveryPages[0].key;
    fresh();
    offer();
    ASSERT_EQ(host.recoveryPages.size(), 1u);
    EXPECT_NE(host.recoveryPages[0].key, first);
    EXPECT_EQ(continued, 0);
}

// A GET row replaces the answer to the question, and a mint row leaves the question to the runtime
// and replaces the answer to the POST. Either way, no usable key means no page and the next step
// runs at once.
TEST_F(RecoveryKeyTest, WhatTheRuntimeAnswersDecidesWhetherThePageComes) {
    struct Row {
        std::string name;
        Json faults;
        bool page;
    };
    auto get = [](const std::string& body) {
        return Json{{"path", "/jev/backups/recovery-key"}, {"method", "GET"}, {"status", 200}, {"body", body}};
    };
    auto mint = [](int status, const std::string& body) {
        return Json{{"path", "/jev/backups/recovery-key"}, {"method", "POST"}, {"status", status}, {"body", body}};
    };
    const std::vector<Row> rows = {
        {"owed make", Json::array({get(R"({"owed":"make"})")}), true},
        {"owed unsaved", Json::array({get(R"({"owed":"unsaved"})")}), true},
        {"owed none", Json::array({get(R"({"owed":"none"})")}), false},
        {"owed not a text", Json::array({get(R"({"owed":true})")}), false},
        {"no owed", Json::array({get("{}")}), false},
        {"an empty key", Json::array({mint(201, R"({"recovery_key":""})")}), false},
        {"a key of another type", Json::array({mint(201, R"({"recovery_key":12345})")}), false},
        {"no key", Json::array({mint(201, "{}")}), false},
        {"the mint fails", Json::array({mint(500, R"({"detail":"no"})")}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The runtime is shared by the rows, so each starts from a reset before its own fault is
        // set.
        runtime.control({{"reset", true}});
        runtime.control({{"faults", row.faults}});
        fresh();
        offer();
        EXPECT_EQ(host.recoveryPages.size(), row.page ? 1u : 0u);
        // Page and continuation exclude each other: a shown page holds the next step back, and
        // without a page it runs exactly once.
        EXPECT_EQ(continued, row.page ? 0 : 1);
        // Each of these questions gets an answer with status 200 or the runtime's own, so there is
        // no cause to make the runtime answer, even when the mint fails with 500.
        EXPECT_EQ(host.runtimeEnsured, 0);
    }
}

// With one failure the first GET gets 503, the runtime is made to answer, and the second GET
// succeeds: two questions and a page. With two failures the second GET fails as well and the flow
// goes on without a page. If the runtime does not come back, no second question is sent.
TEST_F(RecoveryKeyTest, AFailedQuestionIsAskedOnceMoreAfterTheRuntimeWasMadeToAnswer) {
    struct Row {
        std::string name;
        int failures;       // failed answers to the question before it succeeds
        bool comesBack;     // the runtime can be made to answer
        bool page;
        long questions;
    };
    const std::vector<Row> rows = {
        {"fails once", 1, true, true, 2},
        {"fails twice", 2, true, false, 2},
        {"the runtime does not come back", 1, false, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Questions are counted per row, so the request log is cleared along with the state.
        runtime.control({{"reset", true}, {"clear_requests", true}});
        runtime.control({{"faults", Json::array({{{"path", "/jev/backups/recovery-key"}, {"method", "GET"},
                                                  {"status", 503}, {"times", row.failures}}})}});
        // Must be set before fresh(), which carries it over to the new host.
        host.runtimeComesBack = [comes = row.comesBack] { return comes; };
        fresh();
        offer();
        EXPECT_EQ(host.runtimeEnsured, 1);
        EXPECT_EQ(requests("GET", "/jev/backups/recovery-key"), row.questions);
        EXPECT_EQ(host.recoveryPages.size(), row.page ? 1u : 0u);
        EXPECT_EQ(continued, row.page ? 0 : 1);
    }
}

// The fault is set after the offer and names the saved path alone, so the key is made and shown as
// usual. The 500 then must not trap the user on the page: the next step runs once and the held
// continuation is let go.
TEST_F(RecoveryKeyTest, TellingTheRuntimeFailsAndTheStepGoesOnAllTheSame) {
    offer();
    ASSERT_EQ(host.recoveryPages.size(), 1u);
    runtime.control({{"faults", Json::array({{{"path", "/jev/backups/recovery-key/saved"}, {"status", 500}}})}});
    service->recoveryKeySaved();
    host.settle();
    EXPECT_EQ(continued, 1);
    EXPECT_FALSE(service->holdsRecoveryKeyContinuation());
}

}  // namespace
}  // namespace jev
