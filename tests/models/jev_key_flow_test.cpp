// The readers of the hosted-key web service's replies, its address and wording, the consent test and the
// waiting-time words: tables of replies as the service may send them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "models/jev_key_flow.h"
#include "platform/defaults.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using namespace JevKeyFlow;
using Json = nlohmann::json;
using K = Start::Kind;

// Lets a table row tell a reply that carried a body, even an empty or unreadable one, from a reply
// with none, which is written std::nullopt.
std::optional<std::string> body(const char* text) { return std::string(text); }

// Builds the expected Start of a row. Arguments left out stay empty, so a row for a refusal also
// states that no nonce, code, limit or sign-up address comes with it. In the 429 row, for example,
// the third argument is skipped with std::nullopt to reach the limit.
Start S(K kind, std::string nonce = "", std::optional<std::string> code = std::nullopt,
        std::optional<std::string> limit = std::nullopt, std::string signupEmail = "") {
    Start s;
    s.kind = kind;
    s.nonce = std::move(nonce);
    s.code = std::move(code);
    s.limit = std::move(limit);
    s.signupEmail = std::move(signupEmail);
    return s;
}
// Claim and Take share the field names used here, so one template serves both. R appears only as
// the return type and can't be deduced, hence answerOf<Claim>(...), while Kind follows from the
// argument.
template <class R, class Kind>
R answerOf(Kind kind, std::string key = "", std::string baseURL = "") {
    R r;
    r.kind = kind;
    r.key = std::move(key);
    r.baseURL = std::move(baseURL);
    return r;
}

// The setting is trimmed first and then loses a single trailing slash, so an address ending in two
// slashes keeps one. A setting of blanks counts as unset and gives the built-in address.
TEST(JevKeyFlow, SiteBaseTakesTheSettingTrimmedWithOneSlashLess) {
    struct Row {
        std::optional<std::string> setting;
        std::string base;
    } rows[] = {
        {std::string("  http://127.0.0.1:8123/ \n"), "http://127.0.0.1:8123"},
        {std::string("http://127.0.0.1:8123//"), "http://127.0.0.1:8123/"},
        {std::string("http://127.0.0.1:8123"), "http://127.0.0.1:8123"},
        {std::string("   "), builtInSiteBase()},
        {std::nullopt, builtInSiteBase()},
    };
    for (const Row& r : rows) {
        // Answers for one variable name and reports any other as unset. If siteBase asked for a
        // different name, it would get nothing and the rows with a real address would fail.
        const auto env = [&r](const std::string& name) {
            return name == "JEV_KEY_SITE_URL" ? r.setting : std::nullopt;
        };
        EXPECT_EQ(siteBase(env), r.base) << r.setting.value_or("(unset)");
    }
    EXPECT_TRUE(builtInSiteBase().starts_with("https://"));
    EXPECT_EQ(builtInSiteBase().find('/', 8), std::string::npos) << "the built-in address has no path";
}

// A started link needs status 200 or 202 and a nonce that is a non-empty string; a 500 with a
// nonce still fails. The code is optional: it is trimmed and put in capitals, " ab12-cd " becoming
// "AB12-CD", and a malformed one (13 letters, a doubled or leading hyphen, an inner space, a
// number) is dropped without failing the start.
TEST(JevKeyFlow, StartReadsEachStatus) {
    // Reasons are matched exactly, so "No_Signup" and " paused" both end as failed, whereas a
    // limit is trimmed with its case kept. An address mismatch whose sign-up address is blank is
    // failed too, since there would be no address to name.
    struct Row {
        long status;
        std::optional<std::string> body;
        Start start;
    } rows[] = {
        {200, body(R"({"nonce":" n1 ","code":" ab12-cd "})"), S(K::started, "n1", std::string("AB12-CD"))},
        {202, body(R"({"nonce":"n1"})"), S(K::started, "n1", std::nullopt)},
        {200, body(R"({})"), S(K::failed)},
        {200, body(R"({"nonce":""})"), S(K::failed)},
        {200, body(R"({"nonce":42})"), S(K::failed)},
        {200, body("not json"), S(K::failed)},
        {202, body(R"({"nonce":"n","code":"ABCDEFGHIJKLM"})"), S(K::started, "n", std::nullopt)},
        {202, body(R"({"nonce":"n","code":"AB--CD"})"), S(K::started, "n", std::nullopt)},
        {202, body(R"({"nonce":"n","code":"-AB"})"), S(K::started, "n", std::nullopt)},
        {202, body(R"({"nonce":"n","code":"AB CD"})"), S(K::started, "n", std::nullopt)},
        {202, body(R"({"nonce":"n","code":12})"), S(K::started, "n", std::nullopt)},
        {400, std::nullopt, S(K::badEmail)},
        {422, body("{}"), S(K::badEmail)},
        {403, body(R"({"reason":"no_signup"})"), S(K::noSignup)},
        {403, body(R"({"reason":"email_mismatch","signup_email":" a@b.co "})"), S(K::emailMismatch, "", std::nullopt, std::nullopt, "a@b.co")},
        {403, body(R"({"reason":"email_mismatch","signup_email":"   "})"), S(K::failed)},
        {403, body(R"({"reason":"No_Signup"})"), S(K::failed)},
        {403, std::nullopt, S(K::failed)},
        {409, std::nullopt, S(K::alreadyIssued)},
        {429, body(R"({"limit":" EMAIL_HOUR "})"), S(K::busy, "", std::nullopt, std::string("EMAIL_HOUR"))},
        {429, body(R"({"limit":"  "})"), S(K::busy)},
        {503, body(R"({"reason":"paused"})"), S(K::paused)},
        {503, body(R"({"reason":" paused"})"), S(K::failed)},
        {0, std::nullopt, S(K::failed)},
        {500, body(R"({"nonce":"n"})"), S(K::failed)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(start(r.status, r.body), r.start) << r.status << " " << r.body.value_or("(none)");
    }
}

TEST(JevKeyFlow, ClaimTakeOfferAndBoundReadTheirReplies) {
    using C = Claim::Kind;
    // Status 503 splits on its reason: "paused" is an answer of its own, while "busy" reads as
    // pending, just like 202. Status 410 means used when the reason is "claimed" and lapsed
    // without a body. A 200 whose key is blank after trimming is failed, not issued.
    struct ClaimRow {
        long status;
        std::optional<std::string> body;
        Claim claim;
    } claims[] = {
        {200, body(R"({"key":" sk-1 ","base_url":" http://x/v1 "})"), answerOf<Claim>(C::issued, "sk-1", "http://x/v1")},
        {200, body(R"({"key":"sk-1"})"), answerOf<Claim>(C::issued, "sk-1", "")},
        {200, body(R"({"key":"  "})"), answerOf<Claim>(C::failed)},
        {202, std::nullopt, answerOf<Claim>(C::pending)},
        {409, std::nullopt, answerOf<Claim>(C::alreadyIssued)},
        {410, body(R"({"reason":"claimed"})"), answerOf<Claim>(C::used)},
        {410, std::nullopt, answerOf<Claim>(C::lapsed)},
        {503, body(R"({"reason":"paused"})"), answerOf<Claim>(C::paused)},
        {503, body(R"({"reason":"busy"})"), answerOf<Claim>(C::pending)},
        {404, std::nullopt, answerOf<Claim>(C::unknown)},
        {0, std::nullopt, answerOf<Claim>(C::failed)},
    };
    for (const auto& r : claims) EXPECT_EQ(claim(r.status, r.body), r.claim) << r.status;

    using T = Take::Kind;
    // The same statuses read differently from a claim: a 503 without a reason is failed here, not
    // pending, and 409 is divided by its reason, with already issued as the answer when there is
    // no body. For 401 the status alone decides, even with the reason "full" beside it.
    struct TakeRow {
        long status;
        std::optional<std::string> body;
        Take take;
    } takes[] = {
        {200, body(R"({"key":"sk-2","base_url":"http://y"})"), answerOf<Take>(T::issued, "sk-2", "http://y")},
        {200, body(R"({})"), answerOf<Take>(T::failed)},
        {409, std::nullopt, answerOf<Take>(T::alreadyIssued)},
        {409, body(R"({"reason":"full"})"), answerOf<Take>(T::full)},
        {409, body(R"({"reason":"held_elsewhere"})"), answerOf<Take>(T::heldElsewhere)},
        {503, body(R"({"reason":"paused"})"), answerOf<Take>(T::paused)},
        {503, std::nullopt, answerOf<Take>(T::failed)},
        {401, body(R"({"reason":"full"})"), answerOf<Take>(T::unknownInstall)},
        {0, std::nullopt, answerOf<Take>(T::failed)},
    };
    for (const auto& r : takes) EXPECT_EQ(take(r.status, r.body), r.take) << r.status;

    // A reason comes back only from a 200 whose "available" is the JSON value false, not the
    // string "false", and only if the trimmed word is a known one: " held_here " passes, "gone"
    // does not.
    struct OfferRow {
        long status;
        std::optional<std::string> body;
        std::optional<std::string> reason;
    } offers[] = {
        {200, body(R"({"available":false,"reason":" held_here "})"), std::string("held_here")},
        {200, body(R"({"available":false,"reason":"gone"})"), std::nullopt},
        {200, body(R"({"available":"false","reason":"full"})"), std::nullopt},
        {200, body(R"({"available":true,"reason":"full"})"), std::nullopt},
        {500, body(R"({"available":false,"reason":"full"})"), std::nullopt},
    };
    for (const auto& r : offers) EXPECT_EQ(offer(r.status, r.body), r.reason) << r.body.value_or("");
    // Both flags must be a JSON true in a 200 reply. The string "true", a 202 and a body that is
    // an array rather than an object all count as no.
    EXPECT_TRUE(offerWaitlisted(200, body(R"({"waitlisted":true})")));
    EXPECT_FALSE(offerWaitlisted(200, body(R"({"waitlisted":"true"})")));
    EXPECT_FALSE(offerWaitlisted(202, body(R"({"waitlisted":true})")));
    EXPECT_TRUE(offerAvailable(200, body(R"({"available":true})")));
    EXPECT_FALSE(offerAvailable(200, body("[true]")));

    // The address is trimmed and must then look like one; "a@b" is turned down. "bound" has to be
    // a JSON true, and the status has to be 200 even when the body is otherwise complete.
    struct BoundRow {
        long status;
        std::optional<std::string> body;
        std::optional<std::string> email;
    } bounds[] = {
        {200, body(R"({"bound":true,"email":"  ann@example.org \n"})"), std::string("ann@example.org")},
        {200, body(R"({"bound":true,"email":"not an address"})"), std::nullopt},
        {200, body(R"({"bound":true,"email":"a@b"})"), std::nullopt},
        {200, body(R"({"bound":"true","email":"ann@example.org"})"), std::nullopt},
        {200, body(R"({"bound":false,"email":"ann@example.org"})"), std::nullopt},
        {404, body(R"({"bound":true,"email":"ann@example.org"})"), std::nullopt},
    };
    for (const auto& r : bounds) EXPECT_EQ(bound(r.status, r.body), r.email) << r.body.value_or("");
}

// The order of the tests decides. No connection comes first, so status 0 with "budget exceeded" is
// unreachable. The allowance words come next, in any case, so a 403 saying "BUDGET used" is
// allowance and not key_refused. Only then does the status speak. A body that is not valid UTF-8
// has its words ignored, which leaves the 403 with "budget \xff" as key_refused.
TEST(JevKeyFlow, CheckFailedTakesTheFirstMatchingRow) {
    struct Row {
        long status;
        std::optional<std::string> body;
        bool offline;
        std::string reason;
    } rows[] = {
        {0, body("budget exceeded"), false, "unreachable"},
        {200, std::nullopt, true, "unreachable"},
        {403, body(R"({"error":"BUDGET used"})"), false, "allowance"},
        {429, body("monthly allowance"), false, "allowance"},
        {401, body("nope"), false, "key_refused"},
        {403, std::string("budget \xff"), false, "key_refused"},
        {500, body("oops"), false, "check_failed"},
    };
    for (const Row& r : rows) EXPECT_EQ(checkFailed(r.status, r.body, r.offline).reason, r.reason) << r.status;
    EXPECT_EQ(checkFailed(0, std::nullopt, false).sentence,
              "I could not reach sponsored credit just now. Check your connection, then check again.");
}

TEST(JevKeyFlow, SentencesOfEachAnswer) {
    EXPECT_EQ(sentence(S(K::started, "n")), "");
    EXPECT_EQ(sentence(S(K::busy, "", std::nullopt, std::string("email_day"))),
              "We've sent this address several links today. Use the newest one in your inbox, or try again tomorrow.");
    // A limit is compared exactly once trimmed: in capitals it is an unknown one.
    EXPECT_EQ(sentence(start(429, body(R"({"limit":"EMAIL_HOUR"})"))),
              "We've sent a few links already. Use the newest one in your inbox, or try again later.");
    EXPECT_EQ(busy(std::string("all")), "Lots of people are asking for links right now. Try again in a few minutes.");
    // The sentence names the linked address, so the expected answer has to carry signupEmail.
    const Start mismatch = S(K::emailMismatch, "", std::nullopt, std::nullopt, "ann@example.org");
    EXPECT_EQ(sentence(mismatch), "This computer is already linked to ann@example.org, so sponsored credit stays with "
                                  "that address here. Use it, or bring your own model.");
    // The sentence shows the site without its scheme. Taking it from builtInSiteBase keeps the
    // expected text right when the built-in address changes.
    const std::string site = builtInSiteBase().substr(std::string("https://").size());
    EXPECT_EQ(sentence(S(K::noSignup)), "That email hasn't signed up for the beta. Use the email you signed up with, or "
                                       "sign up at " + site + "/install/request/.");
    EXPECT_EQ(sentence(S(K::failed)), "Jev could not reach its website just now. Check your connection and try again, "
                                     "or use your own model instead.");
}

TEST(JevKeyFlow, UserAgentNamesThisSystemNotAnother) {
    // The code name in brackets must not appear. This row gives the same words whether they come
    // from NAME with VERSION_ID or from PRETTY_NAME cut at the bracket, so it does not tell the
    // two apart.
    EXPECT_EQ(systemWords("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"),
              "Debian GNU/Linux 12");
    // An unquoted value is read as well, and a missing version leaves no trailing space. Empty
    // text falls back to "Linux".
    EXPECT_EQ(systemWords("NAME=Arch Linux\n"), "Arch Linux");
    EXPECT_EQ(systemWords(""), "Linux");
    const std::string agent = userAgent();
    EXPECT_TRUE(agent.starts_with("Jev/")) << agent;
    EXPECT_EQ(agent.find("macOS"), std::string::npos) << agent;
    EXPECT_TRUE(agent.ends_with(")")) << agent;
}

// Seconds are rounded to the nearest minute with halves going up: 89 is 1.48 minutes, so one, and
// 90 is 1.5, so two. Minutes are spelled out up to ten and are digits from 11. At 5430 seconds,
// 90.5 minutes rounds past 90 and the words change to hours: 1.51 hours gives 2. Negative and NaN
// durations count as under a minute.
TEST(JevKeyFlow, AboutTimeWords) {
    struct Row {
        double seconds;
        std::string words;
    } rows[] = {
        {29, "under a minute"},      {30, "about one minute"},   {89, "about one minute"},
        {90, "about two minutes"},   {600, "about ten minutes"}, {660, "about 11 minutes"},
        {5429, "about 90 minutes"},  {5430, "about 2 hours"},    {-5, "under a minute"},
        {std::nan(""), "under a minute"},
    };
    for (const Row& r : rows) EXPECT_EQ(aboutTime(r.seconds), r.words) << r.seconds;
    // 1e300 fits no integer type, and converting it to one unchecked would be undefined behaviour,
    // so the size has to be bounded before any conversion.
    EXPECT_TRUE(aboutTime(1e300).starts_with("about ")) << "a duration past any count still has words";
}

TEST(JevKeyFlow, ConsentAndInstallTokenFromTheDefaults) {
    test::TempDir dir;
    // Declared after the directory and so destroyed before it: the directory outlives the object
    // whose file lies in it.
    Defaults defaults(dir.path() / "defaults.json");
    EXPECT_FALSE(jevModelConsentAccepted(defaults));
    // The stored version must equal the accepted one exactly; a trailing space refuses it. The map
    // runs in key order, so the padded value is stored right after the accepted one and shows that
    // an earlier yes does not stick. A new consent version needs a new accepted row here.
    for (const auto& [stored, accepted] : std::map<std::string, bool>{
             {"2026-10-19", true}, {"2026-10-19 ", false}, {"2025-01-01", false}, {"", false}}) {
        defaults.setString(kConsentVersionKey, stored);
        EXPECT_EQ(jevModelConsentAccepted(defaults), accepted) << "'" << stored << "'";
    }
    // Has to come before the first setString of the token, as it covers the unset case. A blank
    // token then reads the same as none, and a real one is returned trimmed.
    EXPECT_EQ(installToken(defaults), std::nullopt);
    defaults.setString(kInstallTokenKey, "  ");
    EXPECT_EQ(installToken(defaults), std::nullopt);
    defaults.setString(kInstallTokenKey, " tok-1\n");
    EXPECT_EQ(installToken(defaults), std::optional<std::string>("tok-1"));
}

}  // namespace
}  // namespace jev
