// The health reading as pure decisions: who owns a check, the operator's summary, what one reply (or a failed
// request) makes of the service's fields, the first tool check-in, and the one status sentence.
#include <gtest/gtest.h>

#include <time.h>

#include <nlohmann/json.hpp>

#include "reports/health_for_you.h"
#include "reports/health_reading.h"

using Json = nlohmann::json;
using jev::HealthReading;
using jev::readHealthReply;

namespace {

// Builds one check as the runtime lists it. update() overwrites keys that are already there, so
// extra could also replace the id or the status. The status is the caller's choice: several tests
// pass "ok" or odd spellings to get a check that must not count as failing.
Json failing(const std::string& id, const std::string& status, Json extra = Json::object()) {
    Json c = {{"id", id}, {"status", status}};
    c.update(extra);
    return c;
}

// The owner's text comes before the flags, so "jev" wins over self_healing. An owner that is a
// number is passed over and for_builder then decides. The flags count only as real booleans:
// "true" as text and 1 as a number are ignored, which leaves the check with "you", the answer when
// no rule applies.
TEST(HealthForYou, OwnerIsTheFirstRuleThatApplies) {
    const std::pair<Json, std::string> rows[] = {
        {Json::parse(R"({"owner":"jev","self_healing":true})"), "jev"},
        {Json::parse(R"({"owner":"","self_healing":true})"), "passing"},
        {Json::parse(R"({"owner":7,"for_builder":true})"), "jev"},
        {Json::parse(R"({"self_healing":"true","for_builder":1})"), "you"},
        {Json::parse(R"({"self_healing":false,"for_builder":true})"), "jev"},
        {Json::object(), "you"},
    };
    for (const auto& [check, owner] : rows) EXPECT_EQ(jev::HealthForYou::owner(check), owner) << check.dump();
}

TEST(HealthForYou, SummaryCountsOnlyTheOperatorsFailingChecks) {
    using Summary = std::pair<std::optional<std::string>, std::int64_t>;
    // With failing checks of the operator's own, the summary is the worst of them and the overall
    // status is dropped, in both directions: "ok" becomes "down" for a degraded and a down check,
    // and "down" becomes "degraded" for a single degraded one. When all failing checks are someone
    // else's the summary is "ok". With nothing failing the overall status stands, as "starting"
    // does. "DOWN" is not a failing status, as case matters.
    const struct {
        std::optional<std::string> overall;
        std::optional<Json> checks;
        Summary summary;
    } rows[] = {
        {std::nullopt, Json::array({failing("a", "down")}), {std::nullopt, 0}},
        {"down", std::nullopt, {"down", 0}},
        {"degraded", Json::array({failing("a", "down", {{"owner", "jev"}}), failing("b", "degraded", {{"self_healing", true}})}),
         {"ok", 0}},
        {"ok", Json::array({failing("a", "degraded"), failing("b", "down")}), {"down", 2}},
        {"ok", Json::array({failing("a", "degraded"), failing("b", "ok"), failing("c", "DOWN")}), {"degraded", 1}},
        {"starting", Json::array({failing("a", "ok")}), {"starting", 0}},
        {"down", Json::array({failing("a", "degraded", {{"owner", "you"}})}), {"degraded", 1}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.checks ? r.checks->dump() : "no checks");
        // A null pointer stands for a reply without a list of checks, which differs from an empty
        // list.
        EXPECT_EQ(jev::HealthForYou::of(r.overall, r.checks ? &*r.checks : nullptr), r.summary);
    }
}

TEST(HealthReading, AReplyFillsTheFieldsAndAFailureEmptiesThem) {
    // Three checks, two of them failing and neither the operator's: one is owned by "jev", the
    // other heals itself. So healthAttention is 2 while healthNeedsYou is 0 and the menu shows
    // "ok", although the runtime calls itself "degraded".
    const Json reply = {{"status", "degraded"},
                        {"checks", Json::array({failing("source.documents.pdf", "down", {{"owner", "jev"}, {"cause", "stuck_files"},
                                                                                         {"detail", {{"stuck", 3}}}}),
                                                failing("llm.lanes", "degraded", {{"self_healing", true}}),
                                                failing("system.store", "ok")})}};
    const auto read = readHealthReply(&reply, HealthReading{});
    const HealthReading& r = read.reading;
    EXPECT_EQ(r.healthOverall, "degraded");
    EXPECT_EQ(r.menuHealth, "ok") << "the runtime's own problems are not the operator's";
    EXPECT_EQ(r.healthNeedsYou, 0);
    EXPECT_EQ(r.healthAttention, 2);
    // The ids come back sorted and not in the order of the reply, and they stay whole.
    EXPECT_EQ(r.healthAttentionIDs, (std::vector<std::string>{"llm.lanes", "source.documents.pdf"}));
    ASSERT_TRUE(r.healthAttentionDetail);
    // Detail and causes are keyed by the first two pieces of the id, so "source.documents.pdf" is
    // filed under "source.documents". "llm.lanes" brought no detail and gets no entry.
    EXPECT_EQ(*r.healthAttentionDetail, Json::parse(R"({"source.documents":{"stuck":3}})"));
    EXPECT_EQ(r.healthAttentionCauses, (std::map<std::string, std::string>{{"source.documents", "stuck_files"}}));
    EXPECT_TRUE(read.checksRead);
    // Set because "llm.lanes" is among the attention ids; the test with fifteen failing checks
    // shows the same id being cut off and the flag staying false.
    EXPECT_TRUE(read.modelsWanted);

    // A failed request, or an answer that is not an object, empties everything.
    const Json notAnObject = Json::array({reply});
    // The cast gives both list entries the same type, without which the loop's initializer list
    // could not be deduced. The filled reading r goes in as the previous one, so the comparison
    // with a default reading shows that nothing is carried over from it.
    for (const Json* bad : {static_cast<const Json*>(nullptr), &notAnObject}) {
        const auto after = readHealthReply(bad, r);
        EXPECT_EQ(after.reading, HealthReading{});
        EXPECT_FALSE(after.checksRead);
    }
}

TEST(HealthReading, RepliesWithoutAListOfCheckObjectsClearTheAttention) {
    // Starts from a reading with attention and models filled in, so that the empty fields checked
    // below must have been cleared and cannot just have been left at their defaults.
    HealthReading before;
    before.healthAttention = 3;
    before.healthAttentionIDs = {"a.b"};
    before.healthAttentionCauses = {{"a.b", "x"}};
    before.healthReportModels = std::make_shared<const Json>(Json{{"jobs", Json::array({{{"purpose", "chat"}}})}});
    // A list is taken whole or not at all: in the third row the stray 3 also discards the failing
    // "a.b" beside it, so the menu keeps the overall "ok". Without a usable list the menu's health
    // is the overall status, and it is absent when that is absent.
    const struct {
        Json reply;
        std::optional<std::string> overall, menu;
    } rows[] = {
        {Json{{"status", "down"}}, "down", "down"},
        {Json{{"status", "down"}, {"checks", "none"}}, "down", "down"},
        {Json{{"status", "ok"}, {"checks", Json::array({failing("a.b", "down"), 3})}}, "ok", "ok"},
        {Json::object(), std::nullopt, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply.dump());
        const auto read = readHealthReply(&r.reply, before);
        EXPECT_EQ(read.reading.healthOverall, r.overall);
        EXPECT_EQ(read.reading.menuHealth, r.menu);
        EXPECT_EQ(read.reading.healthNeedsYou, 0);
        EXPECT_EQ(read.reading.healthAttention, 0);
        EXPECT_TRUE(read.reading.healthAttentionIDs.empty());
        EXPECT_TRUE(read.reading.healthAttentionCauses.empty());
        EXPECT_FALSE(read.reading.healthReportModels);
    }
    // A status that is not text shows no health, while the checks are still read.
    const Json odd = {{"status", 5}, {"checks", Json::array({failing("a.b", "down")})}};
    const auto read = readHealthReply(&odd, before);
    // The failing check belongs to the operator, yet without a readable overall status there is no
    // menu health at all.
    EXPECT_EQ(read.reading.menuHealth, std::nullopt);
    EXPECT_EQ(read.reading.healthAttention, 1);
    EXPECT_TRUE(read.checksRead);
}

TEST(HealthReading, MistypedChecksAreLeftOut) {
    // Only two of the five count. The first has no status, the second has a number for one, and
    // "Down" differs in case from "down". The check whose id is 4 is counted but cannot be listed,
    // so the ids hold just "c.d".
    const Json reply = {{"status", "ok"},
                        {"checks", Json::array({Json::object(), Json{{"id", "a.b"}, {"status", 3}},
                                                Json{{"id", 4}, {"status", "down"}}, failing("x.y", "Down"),
                                                failing("c.d", "down", {{"owner", "you"}, {"detail", "text"}})})}};
    const auto read = readHealthReply(&reply, HealthReading{});
    EXPECT_EQ(read.reading.healthAttention, 2) << "a check without a text id still counts";
    EXPECT_EQ(read.reading.healthAttentionIDs, (std::vector<std::string>{"c.d"}));
    EXPECT_EQ(read.reading.menuHealth, "down");
    // The check with the id 4 names no owner and so falls to the operator, next to "c.d" which
    // says so itself.
    EXPECT_EQ(read.reading.healthNeedsYou, 2);
    // A detail that is plain text is dropped, and what remains is an empty object, not a missing
    // value.
    EXPECT_EQ(*read.reading.healthAttentionDetail, Json::object());
}

TEST(HealthReading, AttentionIdsAreTheTwelveSmallestAndOnlyThoseAskForModels) {
    Json checks = Json::array();
    // Counts down so that the ids arrive in reverse and the expected order can only come from
    // sorting.
    for (int i = 13; i >= 0; --i) {
        char id[16];
        // Two digits make the order of the texts the order of the numbers. Unpadded, "check.10"
        // would sort before "check.2" and the twelve smallest would be different ones.
        std::snprintf(id, sizeof id, "check.%02d", i);
        checks.push_back(failing(id, "down", {{"owner", "jev"}}));
    }
    checks.push_back(failing("llm.lanes", "down", {{"owner", "jev"}}));  // sorts after every "check." id
    const Json reply = {{"status", "down"}, {"checks", checks}};
    HealthReading before;
    before.healthReportModels = std::make_shared<const Json>(Json{{"jobs", Json::array({{{"purpose", "chat"}}})}});
    const auto read = readHealthReply(&reply, before);
    // The count covers all fifteen, 14 numbered checks and "llm.lanes", while the list stops at
    // twelve. "check.12", "check.13" and "llm.lanes" fall off its end.
    EXPECT_EQ(read.reading.healthAttention, 15);
    ASSERT_EQ(read.reading.healthAttentionIDs.size(), 12u);
    EXPECT_EQ(read.reading.healthAttentionIDs.front(), "check.00");
    EXPECT_EQ(read.reading.healthAttentionIDs.back(), "check.11");
    EXPECT_FALSE(read.modelsWanted);
    EXPECT_FALSE(read.reading.healthReportModels) << "no model request: the model detail empties at once";
    // Every check here is owned by "jev", so even fifteen that are down leave the operator's menu
    // at "ok".
    EXPECT_EQ(read.reading.menuHealth, "ok");
}

TEST(HealthReading, AToolChecksInWithATalkAndATime) {
    // One matching check anywhere in the list is enough, and a check without detail before it is
    // stepped over. The id has to start with "surface." including the dot, so "surfaces" does not
    // match. talk must be the boolean true and not the text. The time is not parsed: "x" will do.
    const struct {
        Json checks;
        bool in;
    } rows[] = {
        {Json::parse(R"([{"id":"surface.claude-code","detail":{"talk":true,"last_seen_at":"2026-12-17T10:00:00Z"}}])"), true},
        {Json::parse(R"([{"id":"surface.claude-code","detail":{"talk":true,"last_seen_at":""}}])"), false},
        {Json::parse(R"([{"id":"surface.codex","detail":{"talk":"true","last_seen_at":"x"}}])"), false},
        {Json::parse(R"([{"id":"surfaces","detail":{"talk":true,"last_seen_at":"x"}}])"), false},
        {Json::parse(R"([{"id":"llm.lanes"},{"id":"surface.x","detail":{"talk":true,"last_seen_at":"x"}}])"), true},
    };
    for (const auto& r : rows) EXPECT_EQ(jev::SetupReportFacts::toolHasCheckedIn(r.checks), r.in) << r.checks.dump();
}

TEST(WindowOwner, StatusLineIsTheFirstRowThatApplies) {
    using jev::WindowOwner::statusLine;
    const std::optional<std::string> none;
    // A running update comes before a waiting one, and both come before the state, so a "down"
    // health does not show during an update. The health is looked at only in the state "healthy",
    // which is why "importing" with "down" still says importing. States and health values match by
    // exact case, and an unknown state such as "Healthy" gives the fallback text "Ready".
    const struct {
        std::string state;
        std::optional<std::string> health, updating, waiting;
        std::string sentence;
    } rows[] = {
        {"healthy", "down", "2.0", "2.1", "Ann is updating to 2.0"},
        {"dreaming", none, none, "2.1", "Ann updates to 2.1 after its dream or import"},
        {"starting", none, none, none, "Ann is getting going"},
        {"importing", "down", none, none, "Ann is importing data"},
        {"dreaming", none, none, none, "Ann is dreaming"},
        {"stopped", none, none, none, "Ann is not running"},
        {"healthy", "down", none, none, "Ann needs attention"},
        {"healthy", "degraded", none, none, "Ann needs a look"},
        {"healthy", "Down", none, none, "Ann is healthy"},
        {"healthy", none, none, none, "Ann is healthy"},
        {"unknown", "down", none, none, "Ready"},
        {"Healthy", none, none, none, "Ready"},
    };
    // The arguments are mostly texts and optional texts, so two swapped ones would still compile.
    // The name and the fallback sit between health and updating, unlike the order of the row's
    // fields.
    for (const auto& r : rows)
        EXPECT_EQ(statusLine(r.state, r.health, "Ann", "Ready", r.updating, r.waiting), r.sentence) << r.state;
}

// The main thread's share of a reading: 200 failing checks with detail, well within a tick. CPU time of this thread,
// so that a loaded machine does not change the verdict; the bound is loose for an unoptimised build.
TEST(HealthReading, TwoHundredChecksCostLittleCpu) {
    Json checks = Json::array();
    for (int i = 0; i < 200; ++i) {
        // Four families in turn, each id made unique by its number: 0 gives "llm.lanes.0" and 5
        // gives "source.documents.5". The hyphen in "re-explain" does not split the id.
        const std::string key = i % 4 == 0 ? "llm.lanes" : i % 4 == 1 ? "source.documents" : i % 4 == 2 ? "system.watchers" : "recall.re-explain";
        checks.push_back(failing(key + "." + std::to_string(i), i % 2 ? "down" : "degraded",
                                 {{"cause", "some_cause"}, {"owner", i % 3 ? "you" : "jev"},
                                  {"detail", {{"lanes", Json::array({{{"purpose", "chat"}, {"cause", "gave_up"}, {"gave_up", {{"providers", {"a", "b"}}}}}})},
                                              {"failed_why", {{"a", 1}, {"b", 2}}}, {"stuck", 4},
                                              {"watchers", Json::array({{{"watcher", "claude-code"}, {"state", "failing"}, {"frames", Json::array({{{"file", "w.py"}, {"func", "f"}}})}}})},
                                              {"months", Json::array({{{"sessions", 3}}})}}}}));
    }
    const Json reply = {{"status", "degraded"}, {"checks", checks}};
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const auto read = readHealthReply(&reply, HealthReading{});
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The nanosecond difference may be negative and the seconds make up for it: from 1.9 s to 2.1
    // s is 1000 ms minus 800 ms, so 200 ms.
    const double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    EXPECT_EQ(read.reading.healthAttention, 200);
    // The 200 details fold into one entry for each pair of leading id pieces, hence four.
    EXPECT_EQ(read.reading.healthAttentionDetail->size(), 4u);
    EXPECT_LT(ms, 50.0);
}

}  // namespace
