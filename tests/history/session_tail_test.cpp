/*
 * Checks how a transcript that has grown is sent on without repeating what the runtime already
 * holds. The reading is tested on plain files first: from a held byte count and digest it gives a
 * piece of complete lines, nothing new, or the advice to send the whole file. The Exchange tests
 * then run the same decision against a real runtime server. They import a file whole so that the
 * runtime has a cursor, let the file grow, run one exchange, and compare its outcome with the
 * cursor and the number of tail requests.
 */
#include "history/session_tail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/api_test_util.h"
#include "platform/crypto.h"
#include "platform/main_loop.h"
#include "support/odd_files.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using SessionTail::NothingNew;
using SessionTail::Piece;
using SessionTail::SendWhole;

// Binary mode keeps the bytes as given, which the digests depend on, and trunc lets one path serve
// case after case. The stream closes on return, so the content is on disk before it is read.
void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

const std::string kHeld = "{\"type\":\"user\",\"n\":1}\n{\"type\":\"assistant\",\"n\":2}\n";

// Builds the expected piece: the tail, then size and digest of what is held, then size and digest
// of held and tail together. With the 49 bytes of kHeld and an 8-byte tail the sizes are 49 and
// 57.
Piece pieceOf(const std::string& held, const std::string& tail) {
    return Piece{tail, static_cast<std::int64_t>(held.size()), crypto::sha256Hex(held),
                 static_cast<std::int64_t>(held.size() + tail.size()), crypto::sha256Hex(held + tail)};
}

TEST(SessionTail, ReadsOnlyCompleteLinesAfterATrustedPrefix) {
    struct Case {
        const char* name;
        std::string file;         // what is on disk now
        std::int64_t heldBytes;   // what the runtime holds
        std::string heldSHA;
        SessionTail::Reading expected;
    };
    const std::string two = "{\"n\":3}\n{\"n\":4,\"é\":\"ü\"}\n";
    std::string edited = kHeld;
    // With the length unchanged, only the digest of the held part can reveal the edit; a check of
    // sizes would append the tail to a different text.
    edited[2] = 'T';  // same length, first line changed
    std::string upper = crypto::sha256Hex(kHeld);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::int64_t held = static_cast<std::int64_t>(kHeld.size());
    // A half line is left for a later reading and is no error. Whatever casts doubt on the held
    // part sends the file whole: fewer bytes than held, another digest (compared with case), or
    // nothing held at all, even though the digest of empty text would match.
    const std::vector<Case> cases = {
        {"two lines and a half added", kHeld + two + "{\"n\":5,\"par", held, crypto::sha256Hex(kHeld), pieceOf(kHeld, two)},
        {"unchanged", kHeld, held, crypto::sha256Hex(kHeld), NothingNew{}},
        {"only a partial line added", kHeld + "{\"n\":3", held, crypto::sha256Hex(kHeld), NothingNew{}},
        {"truncated below what is held", kHeld.substr(0, 10), held, crypto::sha256Hex(kHeld), SendWhole{}},
        {"first line edited in place", edited + two, held, crypto::sha256Hex(kHeld), SendWhole{}},
        {"held digest in upper case", kHeld + two, held, upper, SendWhole{}},
        {"held 0", kHeld + two, 0, crypto::sha256Hex(""), SendWhole{}},
        {"a tail that is not UTF-8", kHeld + "{\"n\":\"\xff\xfe\"}\n", held, crypto::sha256Hex(kHeld), SendWhole{}},
    };
    test::TempDir dir("tail");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "t.jsonl";
        writeBytes(file, c.file);
        EXPECT_EQ(SessionTail::read(file, c.heldBytes, c.heldSHA), c.expected);
    }
    // A file that cannot be opened gives the same answer as one that does not match.
    EXPECT_EQ(SessionTail::read(dir / "missing.jsonl", held, crypto::sha256Hex(kHeld)), SessionTail::Reading(SendWhole{}));
}

TEST(SessionTail, APrefixLongerThanOneChunkIsHashedAcrossChunks) {
    test::TempDir dir("tail");
    std::string held;
    while (held.size() < SessionTail::kChunkBytes * 2 + 100) held += "{\"line\":\"" + std::string(200, 'x') + "\"}\n";
    const std::string tail = "{\"last\":true}\n";
    // The held part is longer than two chunks, so its digest has to be carried over from one read
    // to the next. The half line at the end must stay out of the piece.
    writeBytes(dir / "big.jsonl", held + tail + "{\"half");
    EXPECT_EQ(SessionTail::read(dir / "big.jsonl", static_cast<std::int64_t>(held.size()), crypto::sha256Hex(held)),
              SessionTail::Reading(pieceOf(held, tail)));
}

// What stands at a transcript's path but is no regular file (a fifo without a writer, a link to /dev/zero, a
// folder, a socket) is answered at once as a file to send whole, whose reader then refuses it; a sparse giant
// does not match what the runtime holds.
TEST(SessionTail, WhatIsNotARegularFileIsAnsweredWithoutWaiting) {
    test::HangGuard guard;
    for (const auto& kind : test::oddFileKinds()) {
        SCOPED_TRACE(kind.name);
        test::TempDir dir("tail");
        kind.make(dir / "t.jsonl");
        // The held size is above 0, so the answer cannot come from the rule for an empty cursor;
        // it has to come from what stands at the path.
        EXPECT_EQ(SessionTail::read(dir / "t.jsonl", static_cast<std::int64_t>(kHeld.size()), crypto::sha256Hex(kHeld)),
                  SessionTail::Reading(SendWhole{}));
    }
}

// A mark is only given at the end of a line, so a tail that later starts there starts with a fresh
// line. Empty content has no line feed and so no mark.
TEST(SessionTail, MarksOnlyContentThatEndsWithALineFeed) {
    EXPECT_EQ(SessionTail::mark("{}\n"), (SessionTail::Mark{3, crypto::sha256Hex("{}\n")}));
    EXPECT_EQ(SessionTail::mark("{}\n{"), std::nullopt);
    EXPECT_EQ(SessionTail::mark(""), std::nullopt);
}

// Dash, dot and underscore are encoded too, although URLs allow them as they are, while letters
// and digits of other scripts stay unencoded.
TEST(SessionTail, TheCursorIdKeepsOnlyLettersMarksAndDigits) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0a1b2c3d-0000-4000-8000-00000000000a", "0a1b2c3d%2D0000%2D4000%2D8000%2D00000000000a"},
        {"domo-jev:/home/a b/x.jsonl", "domo%2Djev%3A%2Fhome%2Fa%20b%2Fx%2Ejsonl"},
        {"Café\xcc\x81_١٢", "Café\xcc\x81%5F١٢"},  // a combining mark and Arabic-Indic digits stay
        {"a&b=c", "a%26b%3Dc"},
    };
    for (const auto& [id, encoded] : cases) EXPECT_EQ(SessionTail::encodeExternalID(id), encoded) << id;
}

// ---- The exchange against the real runtime ----

struct Exchange : ::testing::Test {
    // The order of the members matters: file is built from dir, so dir has to come first. The
    // client waits for SetUp, which marks the main thread before building it.
    test::RuntimeServer server;
    std::unique_ptr<test::LoneClient> client;
    test::TempDir dir{"tailx"};
    fs::path file = dir / "0a1b2c3d-0000-4000-8000-00000000000a.jsonl";
    const std::string id = "0a1b2c3d-0000-4000-8000-00000000000a";

    void SetUp() override {
        markMainThread();
        client = std::make_unique<test::LoneClient>(server.deployDir());
        client->host.setSessionCookieHeader(server.login());
    }

    // Turns the callback into a return value by pumping the main loop until it has come. The lock
    // is taken anew for each look at the result, so the callback can store it in between; a wait
    // that ends without an answer throws.
    SessionTail::TailExchangeResult exchange() {
        std::mutex m;
        std::optional<SessionTail::TailExchangeResult> result;
        SessionTail::exchangeTail(client->api, {"claude-code", id, file, "2026-01-02T03:04:05Z"},
                                  [&](SessionTail::TailExchangeResult r) {
                                      std::lock_guard lock(m);
                                      result = r;
                                  });
        pumpMainUntil([&] {
            std::lock_guard lock(m);
            return result.has_value();
        });
        std::lock_guard lock(m);
        if (!result) throw std::runtime_error("the exchange never answered");
        return *result;
    }

    // Gives the runtime its starting cursor. Content that does not end in a line feed has no mark
    // and is sent without one.
    void importWhole(const std::string& content) {
        const auto mark = SessionTail::mark(content);
        nlohmann::json body = {{"surface", "claude-code"}, {"external_id", id}, {"transcript", content},
                               {"transcript_path", file.string()}, {"title", "t"}, {"scope", "all"}};
        if (mark) body.update({{"file_bytes", mark->bytes}, {"file_sha256", mark->sha256}});
        auto sent = test::send(client->api, "/chat/sessions/import", "POST", body);
        ASSERT_TRUE(pumpMainUntil([&] { return sent->done(); }));
        ASSERT_TRUE(sent->result->ok()) << sent->result->error().message;
    }

    nlohmann::json cursor() {
        auto r = server.request("GET", "/chat/sessions/import/cursor?surface=claude-code&external_id=" +
                                           SessionTail::encodeExternalID(id), "", {{"Cookie", client->host.sessionCookieHeader().value()}});
        return r.json();
    }

    // Counts from the start of the server, so in a test with several exchanges the number is their
    // sum.
    int tailRequests() {
        int n = 0;
        for (const auto& r : server.requests())
            if (r.value("path", "") == "/chat/sessions/import/tail") ++n;
        return n;
    }
};

TEST_F(Exchange, AnUnknownSessionIsSentWholeWithoutATailRequest) {
    writeBytes(file, kHeld);
    EXPECT_EQ(exchange().outcome, SessionTail::TailOutcome::sendWhole);
    EXPECT_EQ(tailRequests(), 0);
}

TEST_F(Exchange, ATailIsAppendedAndMovesTheHeldCursor) {
    writeBytes(file, kHeld);
    importWhole(kHeld);
    EXPECT_EQ(exchange().outcome, SessionTail::TailOutcome::nothingNew);
    const std::string added = "{\"n\":3}\n";
    // The cursor moves from 49 to 57 bytes: the complete line is taken, and the half line after it
    // stays for a later exchange.
    writeBytes(file, kHeld + added + "{\"n\":4");
    EXPECT_EQ(exchange().outcome, SessionTail::TailOutcome::tailSent);
    EXPECT_EQ(cursor(), (nlohmann::json{{"bytes", kHeld.size() + added.size()}, {"sha256", crypto::sha256Hex(kHeld + added)}}));
    EXPECT_EQ(tailRequests(), 1);
}

TEST_F(Exchange, ARefusedTailAsksForTheWholeFileAndOtherFailuresFail) {
    writeBytes(file, kHeld);
    importWhole(kHeld);
    writeBytes(file, kHeld + "{\"n\":3}\n");
    server.control({{"faults", {{{"path", "/chat/sessions/import/tail"}, {"status", 409}, {"times", 1}}}}});
    EXPECT_EQ(exchange().outcome, SessionTail::TailOutcome::sendWhole);
    // The refused tail did not move the cursor, so the second exchange tries the same line again
    // and meets the other status. Only the 409 means "send it whole"; a 500 is reported as an
    // error.
    server.control({{"faults", {{{"path", "/chat/sessions/import/tail"}, {"status", 500}, {"times", 1}}}}});
    const auto failed = exchange();
    EXPECT_EQ(failed.outcome, SessionTail::TailOutcome::failed);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->message.rfind("HTTP 500", 0), 0u) << failed.error->message;
}

TEST_F(Exchange, AHeldCursorThatDoesNotMatchTheFileSendsWhole) {
    writeBytes(file, kHeld);
    importWhole(kHeld);
    writeBytes(file, kHeld + "{\"n\":3}\n");
    // Plants a cursor of 5 bytes with the digest of "wrong", which the first 5 bytes of the file
    // do not have. The mismatch is found on this side, so no tail is sent.
    auto r = server.request("POST", "/__test__/state",
                            nlohmann::json{{"chat_session_cursor", {{"surface", "claude-code"}, {"external_id", id},
                                                                    {"bytes", 5}, {"sha256", crypto::sha256Hex("wrong")}}}}
                                .dump(),
                            server.testHeaders());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(exchange().outcome, SessionTail::TailOutcome::sendWhole);
    EXPECT_EQ(tailRequests(), 0);
}

}  // namespace
}  // namespace jev
