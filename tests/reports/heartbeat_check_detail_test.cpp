// The privacy filter of failing health checks: the whole-text patterns, the small value readers, the check keys,
// and what each known check keeps, with its caps of both kinds (look at the first N, keep the first N valid).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reports/heartbeat_check_detail.h"

using Json = nlohmann::json;
namespace D = jev::HeartbeatCheckDetail;

namespace {

// Has no cause, so the tests of causes write their checks out in full. The id may have more than
// two pieces; the results are always looked up under the shortened key.
Json check(const std::string& id, Json detail, const std::string& status = "down") {
    return Json{{"id", id}, {"status", status}, {"detail", std::move(detail)}};
}

TEST(HeartbeatCheckDetail, SmallCountsAreNonNegativeWholeNumbersUnderTheCeiling) {
    // Too large a number is cut to 999999 and not refused, while fractions are dropped, so 7.9
    // gives 7. The last two rows do not fit a signed 64-bit integer and must be cut before any
    // conversion: the largest unsigned value could otherwise turn into -1. Booleans and digits in
    // quotes are not counts.
    const struct {
        Json value;
        std::optional<std::int64_t> count;
    } rows[] = {
        {12, 12},           {0, 0},          {1234567, 999999},    {999999, 999999}, {7.9, 7},
        {0.4, 0},           {-1, {}},        {-3.5, {}},           {true, {}},       {false, {}},
        {"12", {}},         {nullptr, {}},   {Json::array({3}), {}}, {1e300, 999999},
        {18446744073709551615ull, 999999},
    };
    for (const auto& r : rows) EXPECT_EQ(D::smallCount(r.value), r.count) << r.value.dump();
    EXPECT_EQ(D::smallCount(Json()), std::nullopt);
}

TEST(HeartbeatCheckDetail, TextsPassOnlyWhenTheWholeTextMatches) {
    // An empty column means the reader refuses the text. A part name is what stands before the
    // colon, so "claude_code:main" gives "claude_code", while a model name keeps the colon and an
    // error type may not have one. The row "ok\n" guards against a pattern whose end also matches
    // before a final newline. The long rows show each reader's limit: 40 characters pass as a
    // part, 41 do not.
    const struct {
        Json value;
        std::optional<std::string> part, type, model;
    } rows[] = {
        {"claude_code", "claude_code", "claude_code", "claude_code"},
        {"claude_code:main", "claude_code", {}, "claude_code:main"},
        {":main", {}, {}, {}},
        {"Claude", {}, "Claude", "Claude"},
        {"9lives", {}, {}, "9lives"},
        {"a", "a", "a", "a"},
        {std::string(40, 'a'), std::string(40, 'a'), std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), {}, std::string(41, 'a'), std::string(41, 'a')},
        {std::string(61, 'a'), {}, {}, std::string(61, 'a')},
        {std::string(81, 'a'), {}, {}, {}},
        {"ok\n", {}, {}, {}},
        {"two words", {}, {}, {}},
        {"llama3.2:3b", {}, {}, "llama3.2:3b"},
        {"org/model@v1+x", {}, {}, "org/model@v1+x"},
        {"ValueError", {}, "ValueError", "ValueError"},
        {"_private", {}, "_private", {}},
        {"caf\xc3\xa9", {}, {}, {}},
        {"", {}, {}, {}},
        {7, {}, {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value.dump());
        EXPECT_EQ(D::ownPartName(r.value), r.part);
        EXPECT_EQ(D::errorTypeName(r.value), r.type);
        EXPECT_EQ(D::modelName(r.value), r.model);
    }
    // Cause names pass up to 60 characters and, as "Timeout" shows, may not start with a capital.
    EXPECT_TRUE(D::isCauseName(std::string(60, 'c')));
    EXPECT_FALSE(D::isCauseName(std::string(61, 'c')));
    EXPECT_FALSE(D::isCauseName("Timeout"));
}

TEST(HeartbeatCheckDetail, FramesAreTheRuntimesOwnFilesOnly) {
    // Only the first frame can be reported, as file#func. If it is refused, a good second one does
    // not take its place, and an entry that is not an object spoils the whole list even after a
    // good first frame. Any slash refuses the file, so no folder name can get through.
    const struct {
        Json frames;
        std::optional<std::string> frame;
    } rows[] = {
        {Json::parse(R"([{"file":"watcher.py","func":"tick"}])"), "watcher.py#tick"},
        {Json::parse(R"([{"file":"my-mod.v2.py","func":"_run"},{"file":"x.py","func":"y"}])"), "my-mod.v2.py#_run"},
        {Json::parse(R"([{"file":"/home/ann/watcher.py","func":"tick"}])"), {}},
        {Json::parse(R"([{"file":"pkg/watcher.py","func":"tick"}])"), {}},
        {Json::parse(R"([{"file":"watcher.pyc","func":"tick"}])"), {}},
        {Json::parse(R"([{"file":".py","func":"tick"}])"), {}},
        {Json::parse(R"([{"file":"watcher.py","func":"tick here"}])"), {}},
        {Json::parse(R"([{"file":"bad path.py","func":"tick"},{"file":"good.py","func":"tick"}])"), {}},
        {Json::parse(R"([])"), {}},
        {Json::parse(R"({"file":"watcher.py","func":"tick"})"), {}},
        {Json::parse(R"([{"file":"watcher.py","func":"tick"}, 3])"), {}},
    };
    for (const auto& r : rows) EXPECT_EQ(D::ownFrame(r.frames), r.frame) << r.frames.dump();
}

TEST(HeartbeatCheckDetail, ErrorTypesKeepTheFirstFourValid) {
    // "not valid" and 3 are passed over without using up a place, so D is still the fourth and E
    // is cut.
    EXPECT_EQ(D::errorTypes(Json::parse(R"(["A", "not valid", 3, "B", "C", "D", "E"])")),
              (std::vector<std::string>{"A", "B", "C", "D"}));
    // A bare text is not read as a list of one.
    EXPECT_TRUE(D::errorTypes(Json("A")).empty());
}

TEST(HeartbeatCheckDetail, CheckKeysAreTheFirstTwoPieces) {
    // Empty pieces do not count, so a doubled, leading or trailing dot changes nothing. Longer ids
    // fall together under one key, which is why checks can share an entry in the results.
    const std::pair<std::string, std::string> rows[] = {
        {"llm.lanes", "llm.lanes"},           {"llm.lanes.chat", "llm.lanes"}, {"llm..lanes", "llm.lanes"},
        {".llm.lanes.", "llm.lanes"},         {"system", "system"},            {"", ""},
        {"source.documents.a.b", "source.documents"},
    };
    for (const auto& [id, key] : rows) EXPECT_EQ(D::checkKey(id), key) << id;
}

TEST(HeartbeatCheckDetail, LanesLookAtTheFirstSixOnly) {
    Json lanes = Json::array();
    // These six give nothing worth keeping, yet they use up the six that are looked at, so the
    // good seventh lane is never read. With no lane left, the check itself gets no entry.
    for (int i = 0; i < 6; ++i) lanes.push_back({{"state", "ok"}});
    lanes.push_back({{"purpose", "chat"}});
    EXPECT_EQ(D::build(Json::array({check("llm.lanes", {{"lanes", lanes}})})), Json::object());
    // A detail that is not an object gives nothing.
    EXPECT_EQ(D::build(Json::array({check("llm.lanes", "lanes: all failing")})), Json::object());

    // "chat:fast" is cut to "chat", ok_calls is sent as ok, and the unknown key "secret"
    // disappears. The empty give-up record still yields an empty list of providers.
    const Json lane = Json::parse(R"({"purpose":"chat:fast","state":"failing","cause":"gave_up","failed":3,
        "ok_calls":12,"secret":"text of the user","gave_up":{}})");
    // Neither the capitalised purpose nor the state "ok" is kept, so this lane is left out
    // entirely and not sent as an empty object.
    const Json other = Json::parse(R"({"purpose":"Embed","state":"ok"})");
    const Json detail = D::build(Json::array({check("llm.lanes.main", {{"lanes", {lane, other}}})}));
    EXPECT_EQ(detail, Json::parse(R"({"llm.lanes":{"lanes":[{"purpose":"chat","state":"failing","cause":"gave_up",
        "failed":3,"ok":12,"gave_up":{"providers":[]}}]}})"));

    // The median 41.7 becomes 41 and "first:x" becomes "first". Only the first three providers are
    // looked at: "Bad One" is refused but still takes its place, so "ollama", the fourth, is not
    // reached.
    const Json given = Json::parse(R"({"purpose":"chat","cause":"gave_up","gave_up":{"allowed_s":30,
        "waited_s_median":41.7,"which":"first:x","providers":["openai","Bad One","anthropic","ollama"],"extra":1}})");
    EXPECT_EQ(D::build(Json::array({check("llm.lanes", {{"lanes", {given}}})}))["llm.lanes"]["lanes"][0]["gave_up"],
              Json::parse(R"({"allowed_s":30,"waited_s_median":41,"which":"first","providers":["openai","anthropic"]})"));
    // A lane that did not give up keeps no give-up record.
    Json slow = given;
    // The record is still in the lane, so only the changed cause can be what removes it.
    slow["cause"] = "slow";
    EXPECT_FALSE(D::build(Json::array({check("llm.lanes", {{"lanes", {slow}}})}))["llm.lanes"]["lanes"][0].contains("gave_up"));
}

TEST(HeartbeatCheckDetail, DocumentCountsKeepFourReasonsInKeyOrder) {
    // JSON objects are read in key order, where "Z" comes before "a"; it is refused for its
    // capital and takes no place, so a to d are kept and e is cut. The quoted "3" and the -1 are
    // left out, and 1234567 is cut to 999999.
    const Json detail = Json::parse(R"({"stuck":2,"failed":1234567,"unreadable":"3","retrying":-1,"auto_retry_cap":5,
        "path":"/home/ann/secret.pdf","failed_why":{"b":1,"a":2,"Z":3,"c":4,"d":5,"e":6}})");
    EXPECT_EQ(D::build(Json::array({check("source.documents", detail)})),
              Json::parse(R"({"source.documents":{"stuck":2,"failed":999999,"auto_retry_cap":5,
                  "failed_why":{"a":2,"b":1,"c":4,"d":5}}})"));
    // Reasons with no valid count do not count towards the four.
    const Json why = Json::parse(R"({"failed_why":{"a":"x","b":true,"c":1,"d":2,"e":3,"f":4,"g":5}})");
    EXPECT_EQ(D::build(Json::array({check("source.documents", why)}))["source.documents"]["failed_why"],
              Json::parse(R"({"c":1,"d":2,"e":3,"f":4})"));
    // When nothing in a detail passes, the check has no entry at all, not an empty one.
    EXPECT_EQ(D::build(Json::array({check("source.documents", {{"path", "/x"}})})), Json::object());
}

TEST(HeartbeatCheckDetail, WatchersKeepTheFirstSixValid) {
    // The hyphen becomes an underscore and the part after the colon goes, giving "claude_code".
    // 125 seconds are 2 whole minutes. Of the error types only the first is a valid name, and the
    // log is dropped.
    const Json watcher = Json::parse(R"({"watcher":"claude-code:main","state":"failing","silent_seconds":125,
        "error_types":["TimeoutError","bad type",7],"frames":[{"file":"watch.py","func":"poll"}],"log":"secret"})");
    EXPECT_EQ(D::build(Json::array({check("system.watchers", {{"watchers", {watcher}}})})),
              Json::parse(R"({"system.watchers":{"watchers":[{"watcher":"claude_code","state":"failing",
                  "silent_minutes":2,"cause_types":["TimeoutError"],"frame":"watch.py#poll"}]}})"));
    Json list = Json::array();
    list.push_back({{"watcher", "x"}, {"state", "ok"}});        // a state not kept
    list.push_back({{"watcher", "Upper"}, {"state", "never"}});  // a name that is not ours
    // Unlike the lanes, refused watchers do not use up places: after the two above, w0 to w5 are
    // kept and w6 is cut.
    for (int i = 0; i < 7; ++i) list.push_back({{"watcher", "w" + std::to_string(i)}, {"state", "stopped"}});
    const Json kept = D::build(Json::array({check("system.watchers", {{"watchers", list}})}))["system.watchers"]["watchers"];
    // Must stop the test when it fails, as the lines below index into the list.
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept[0], Json::parse(R"({"watcher":"w0","state":"stopped"})"));
    EXPECT_EQ(kept[5]["watcher"], "w5");
    // A stopped watcher carries no error types or frame.
    Json stopped = watcher;
    // The error types and frames are still in the input, so it is the state that keeps them out.
    stopped["state"] = "stopped";
    EXPECT_EQ(D::build(Json::array({check("system.watchers", {{"watchers", {stopped}}})}))["system.watchers"]["watchers"][0],
              Json::parse(R"({"watcher":"claude_code","state":"stopped","silent_minutes":2})"));
}

TEST(HeartbeatCheckDetail, MonthsAreTheFirstFourWithTheirPlace) {
    Json months = Json::array();
    // The sessions count up from 10 so that each month can be told by its number: the fourth has
    // 13 and gets ago 3, its position in the list counted from 0.
    for (int i = 0; i < 5; ++i) months.push_back({{"sessions", 10 + i}, {"re_explained", 1}, {"topic", "private"}});
    const Json detail = {{"months", months}, {"before_jev", 4}, {"baseline", "thin"}};
    const Json out = D::build(Json::array({check("recall.re-explain", detail)}))["recall.re-explain"];
    ASSERT_EQ(out["months"].size(), 4u);
    EXPECT_EQ(out["months"][3], Json::parse(R"({"ago":3,"sessions":13,"re_explained":1})"));
    EXPECT_EQ(out["before_jev"], 4);
    EXPECT_EQ(out["baseline"], "thin");
    // "plenty" is not one of the known words, so the baseline is dropped while the months stay.
    EXPECT_FALSE(D::build(Json::array({check("recall.re-explain", {{"months", months}, {"baseline", "plenty"}})}))
                     ["recall.re-explain"].contains("baseline"));
    // The earlier count means nothing without months, so alone it gives no entry.
    EXPECT_EQ(D::build(Json::array({check("recall.re-explain", {{"before_jev", 4}})})), Json::object());
}

TEST(HeartbeatCheckDetail, ChecksSharingAKeyLaterWinsInBuildEarlierInCauses) {
    // In the details the second check replaces the first, so stuck is 2, and the third cannot
    // replace it because its path gives nothing. In the causes the first one stays. "Rate Limited"
    // is not a valid cause, and system.store has a valid cause but a detail that is not kept, so
    // it shows up only in the causes.
    const Json checks = Json::array({
        Json{{"id", "source.documents.pdf"}, {"status", "down"}, {"cause", "stuck_files"}, {"detail", {{"stuck", 1}}}},
        Json{{"id", "source.documents.web"}, {"status", "down"}, {"cause", "fetch_failed"}, {"detail", {{"stuck", 2}}}},
        Json{{"id", "source.documents.mail"}, {"status", "down"}, {"detail", {{"path", "/x"}}}},
        Json{{"id", "llm.lanes"}, {"status", "degraded"}, {"cause", "Rate Limited"}},
        Json{{"id", "system.store"}, {"status", "down"}, {"cause", "store_unreachable"}, {"detail", {{"stuck", 9}}}},
    });
    EXPECT_EQ(D::build(checks), Json::parse(R"({"source.documents":{"stuck":2}})"));
    EXPECT_EQ(D::causes(checks), (std::map<std::string, std::string>{{"source.documents", "stuck_files"},
                                                                     {"system.store", "store_unreachable"}}));
}

TEST(HeartbeatCheckDetail, CausesLookAtTheFirstTwelveChecksOnly) {
    Json checks = Json::array();
    // Twelve refused causes fill the whole range that is looked at, so the valid thirteenth is not
    // found.
    for (int i = 0; i < 12; ++i) checks.push_back({{"id", "check.n" + std::to_string(i)}, {"cause", "Bad"}});
    checks.push_back({{"id", "late.one"}, {"cause", "timeout"}});
    EXPECT_TRUE(D::causes(checks).empty());
    // Index 11 is the twelfth check, the last one inside the range.
    checks[11]["cause"] = "timeout";
    EXPECT_EQ(D::causes(checks), (std::map<std::string, std::string>{{"check.n11", "timeout"}}));
}

TEST(HeartbeatCheckDetail, ModelDetailKeepsOnlyWhatPasses) {
    // A job stands or falls with its purpose: the first is dropped for "Chat" although its model
    // would pass, while the third keeps its purpose and loses the unknown place and the model with
    // a space. Only four error kinds are looked at, and three of them are refused, so "late" is
    // cut although it is valid. Prompts and keys never pass.
    const Json reply = Json::parse(R"({
        "jobs":[
          {"purpose":"Chat","model":"gpt-4o"},
          {"purpose":"embed:x","state":"failing","job":"index","provider":"ollama","lives":"this_machine",
           "model":"nomic-embed-text:latest","ok":3,"failed":1234567,"prompt":"the user's words",
           "error_kinds":[{"kind":"timeout","n":2},{"kind":"Bad","n":1},{"kind":"refused","n":-1},
                          {"kind":"reset","n":true},{"kind":"late","n":5}]},
          {"purpose":"chat","lives":"moon","model":"has space"}
        ],
        "providers":[{"provider":"openai","state":"ok","key":"sk-secret"},{"provider":"Bad","state":"ok"}],
        "other":1})");
    EXPECT_EQ(D::models(reply), Json::parse(R"({
        "jobs":[
          {"purpose":"embed","state":"failing","job":"index","provider":"ollama","lives":"this_machine",
           "model":"nomic-embed-text:latest","ok":3,"failed":999999,"error_kinds":[{"kind":"timeout","n":2}]},
          {"purpose":"chat"}
        ],
        "providers":[{"provider":"openai","state":"ok"}]})"));
    EXPECT_EQ(D::models(Json::object()), Json::object());
    // Lists of the wrong type, or with nothing valid in them, leave no key behind, not an empty
    // list.
    EXPECT_EQ(D::models(Json::parse(R"({"jobs":"x","providers":[1]})")), Json::object());
    // Only the first eight jobs are looked at.
    Json many = {{"jobs", Json::array()}};
    // The capital X makes each purpose invalid, yet all eight use up their places, so "ninth" is
    // not read.
    for (int i = 0; i < 8; ++i) many["jobs"].push_back({{"purpose", "X"}});
    many["jobs"].push_back({{"purpose", "ninth"}});
    EXPECT_EQ(D::models(many), Json::object());
}

}  // namespace
