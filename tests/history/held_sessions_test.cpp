// The held-session check against the real runtime: which files are left to send, which owed tools are settled, and
// the one log line, for every shape of answer.
#include "history/held_sessions.h"

#include <gtest/gtest.h>

#include "history/history_bookkeeping.h"
#include "platform/log.h"
#include "sweep_rig.h"

namespace jev {
namespace {

using namespace test;

// Sets up the two sides that notYetHeld compares, sessions the runtime holds and tools still owed
// in the defaults, and turns its callback into a return value.
struct HeldRig : Rig {
    // The result is an optional so that an empty list still ends the wait. If no answer comes
    // within 90 seconds, the expectation fails and the caller gets an empty list.
    std::vector<ImportCandidate> check(std::vector<ImportCandidate> candidates, std::optional<std::string> asked) {
        std::optional<std::vector<ImportCandidate>> left;
        notYetHeld(*host, std::move(candidates), std::move(asked), [&](std::vector<ImportCandidate> l) { left = std::move(l); });
        EXPECT_TRUE(pumpMainUntil([&] { return left.has_value(); }, 90s));
        return left.value_or(std::vector<ImportCandidate>{});
    }
    // Makes the runtime hold a session by importing a one-line transcript under this surface and
    // id. A failed ASSERT_EQ leaves only this function, so the calling test runs on.
    void hold(const std::string& surface, const std::string& id) {
        auto r = server.request("POST", "/chat/sessions/import",
                                Json{{"surface", surface}, {"external_id", id}, {"transcript", "x\n"}}.dump(),
                                {{"Content-Type", "application/json"}, {"Cookie", *app.session().sessionCookieHeader()}});
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // The map is built from this call alone and stored as one value, so a second call does not add
    // to the first.
    void owe(const std::map<std::string, int>& owed) {
        Json map = Json::object();
        for (const auto& [s, n] : owed) map[s] = n;
        fixture.defaults->set(HistoryKeys::kToolHistoryOwed, map);
    }
    // Only the names come back. A tool owed with count 0 still appears, because being owed depends
    // on the key and not on the number.
    std::set<std::string> owed() const {
        std::set<std::string> out;
        for (const auto& [s, n] : toolHistoryOwed(*fixture.defaults)) out.insert(s);
        return out;
    }
};

const std::string kA = "0a1b2c3d-0000-4000-8000-00000000000a", kB = "0a1b2c3d-0000-4000-8000-00000000000b";

// The id is the end of the file name, after the date. A different folder gives another path with
// the same id.
ImportCandidate codexFile(const std::string& id, const std::string& folder = "s") {
    return {"codex", "codex-history", "/h/.codex/" + folder + "/rollout-2026-01-01T00-00-00-" + id + ".jsonl"};
}
ImportCandidate claudeFile(const std::string& id) { return {"claude-code", "claude-code-history", "/h/.claude/projects/-p/" + id + ".jsonl"}; }

// An empty array and no answer must stay apart: the first says nothing is held, the second says
// nothing is known. One entry that is not a text spoils the whole list, so ["a", 1] does not yield
// "a".
TEST(HeldSessions, OnlyAnArrayOfTextsIsAnAnswer) {
    const std::vector<std::pair<Result<Json>, std::optional<std::vector<std::string>>>> cases = {
        {Json{{"held", {"a", "b"}}}, std::vector<std::string>{"a", "b"}},
        {Json{{"held", Json::array()}}, std::vector<std::string>{}},
        {Json::object(), std::nullopt},
        {Json{{"held", "a"}}, std::nullopt},
        {Json{{"held", {"a", 1}}}, std::nullopt},
        {Json::array({"a"}), std::nullopt},
        {SetupRequestError{"HTTP 500 from /chat/sessions/import/held: ", false}, std::nullopt},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(HeldSessions::heldIDs(reply), expected);
}

TEST(HeldSessions, HeldFilesAreDroppedAndToolsWithNothingLeftAreSettled) {
    HeldRig r;
    LogCapture log;
    r.hold("codex", kA);
    r.hold("claude-code", kA);
    r.owe({{"codex", 0}, {"claude-code", 1}, {"cursor", 2}});
    // Two Codex files carry one id; the Claude Code file with the same id is another tool's chat.
    const auto a1 = codexFile(kA, "one"), a2 = codexFile(kA, "two"), b = codexFile(kB), c = claudeFile(kA);
    // Codex holds kA, which drops both a1 and a2, and Claude Code holds kA, which drops c. That
    // makes 3 of 4, with b left.
    EXPECT_EQ(r.check({a1, b, c, a2}, std::nullopt), std::vector<ImportCandidate>{b});
    EXPECT_TRUE(log.contains("[tool-history] 3 of 4 chats are already in Jev and are not sent again"));
    EXPECT_EQ(r.owed(), (std::set<std::string>{"codex", "cursor"}));  // Claude Code has nothing left; Codex has b
    const auto asks = r.to("/chat/sessions/import/held");
    ASSERT_EQ(asks.size(), 2u);  // one request per tool, in the order the tools first appear
    // Ids keep the order of the candidates and their duplicates: a1, b and a2 give kA, kB, kA,
    // although c stands between b and a2.
    EXPECT_EQ(Json::parse(asks[0]["body"].get<std::string>()), (Json{{"surface", "codex"}, {"external_ids", {kA, kB, kA}}}));
    EXPECT_EQ(Json::parse(asks[1]["body"].get<std::string>()), (Json{{"surface", "claude-code"}, {"external_ids", {kA}}}));
}

// The held count goes by distinct path while the total counts every entry, hence 1 of 3. Both
// entries of the path are still dropped from the list.
TEST(HeldSessions, TwoCandidatesOfOnePathCountAsOneHeldFile) {
    HeldRig r;
    LogCapture log;
    r.hold("codex", kA);
    const auto a = codexFile(kA), b = codexFile(kB);
    EXPECT_EQ(r.check({a, b, a}, std::nullopt), std::vector<ImportCandidate>{b});
    EXPECT_TRUE(log.contains("[tool-history] 1 of 3 chats are already in Jev and are not sent again"));
}

TEST(HeldSessions, NoUsableAnswerKeepsEveryFileAndSettlesNothing) {
    const std::vector<std::pair<const char*, Json>> faults = {
        {"empty object", {{"status", 200}, {"body", "{}"}}},
        {"wrong type", {{"status", 200}, {"body", "{\"held\":{\"a\":1}}"}}},
        {"failed", {{"status", 500}}},
    };
    for (const auto& [name, fault] : faults) {
        HeldRig r;
        LogCapture log;
        // The runtime really holds kA, so a usable answer would drop the file. Only the faulted
        // reply can explain that it is kept.
        r.hold("codex", kA);
        r.owe({{"codex", 0}});
        Json f = fault;
        f["path"] = "/chat/sessions/import/held";
        r.fault(f);
        const auto a = codexFile(kA);
        EXPECT_EQ(r.check({a}, "codex"), std::vector<ImportCandidate>{a}) << name;
        EXPECT_EQ(r.owed(), std::set<std::string>{"codex"}) << name;
        EXPECT_FALSE(log.contains("[tool-history]")) << name;
    }
}

TEST(HeldSessions, AnAskedToolWithoutFilesIsSettledBeforeAnyQuestion) {
    HeldRig r;
    r.owe({{"codex", 0}, {"cursor", 0}});
    // With the server stopped, settling codex cannot depend on a reply. The Claude Code file is
    // kept because its question gets no answer, and cursor stays owed because it was not the asked
    // tool.
    r.server.stop();  // the runtime does not even answer
    const auto c = claudeFile(kA);
    EXPECT_EQ(r.check({c}, "codex"), std::vector<ImportCandidate>{c});
    EXPECT_EQ(r.owed(), std::set<std::string>{"cursor"});
    EXPECT_TRUE(r.check({}, std::nullopt).empty());
}

TEST(HeldSessions, NoCandidatesAskNothingAndSettleTheAskedTool) {
    HeldRig r;
    LogCapture log;
    // The count of 2 does not keep codex owed: it was asked for and has no files. Cursor was not
    // asked for and stays.
    r.owe({{"codex", 2}, {"cursor", 0}});
    EXPECT_TRUE(r.check({}, "codex").empty());
    EXPECT_TRUE(r.check({}, std::nullopt).empty());
    EXPECT_TRUE(r.to("/chat/sessions/import/held").empty());
    EXPECT_EQ(r.owed(), std::set<std::string>{"cursor"});
    EXPECT_FALSE(log.contains("[tool-history]"));
}

// Unlike a faulted reply, this one is a real answer, yet codex stays owed because one of its files
// is left to send.
TEST(HeldSessions, AnAnswerOfNothingHeldSettlesAToolOnlyWhenItHasNoFiles) {
    HeldRig r;
    r.owe({{"codex", 0}});
    const auto a = codexFile(kA);
    EXPECT_EQ(r.check({a}, "codex"), std::vector<ImportCandidate>{a});  // {"held": []}: a is still to send
    EXPECT_EQ(r.owed(), std::set<std::string>{"codex"});
}

}  // namespace
}  // namespace jev
