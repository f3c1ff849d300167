// The surfaces manifest as one locked store: its edge cases, the install id kept for the process, a manifest that
// cannot be read left alone, one that is not an object moved aside, and concurrent writers losing nothing.
#include <thread>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "surfaces/retired_names.h"
#include "surfaces/surfaces_manifest.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

using Json = nlohmann::json;
namespace sm = SurfacesManifest;

class Manifest : public Scratch {
protected:
    // The install id is kept for the whole process, so without this a test could be answered with
    // the id of the one before. It is forgotten again afterwards for whichever test follows.
    void SetUp() override { sm::forgetKeptInstallIdsForTesting(); }
    void TearDown() override { sm::forgetKeptInstallIdsForTesting(); }

    fs::path support() const { return at("support"); }
    fs::path manifestFile() const { return sm::url(support()); }
    // The file name is spelled out here while manifestFile asks sm::url for it; the two must name
    // the same path, or the tests would write one file and check another.
    fs::path put(const std::string& text) { return file("support/surfaces-written.json", text); }

    // The values are filled in by position: server name, endpoint, version, persona, time and
    // display name. The expected records and the failure sentence in the tests below repeat them
    // literally.
    static sm::SurfaceRecordFacts facts(const std::string& at = "2026-12-15T10:39:29Z") {
        return {"night-owl", "http://127.0.0.1:8211/mcp", "2.4.0", "memory", at, "Cursor"};
    }
    std::vector<fs::path> corruptCopies() const {
        std::vector<fs::path> copies;
        // With an error code a missing support folder gives no entries instead of an exception, so
        // the result is simply empty.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(support(), ec))
            if (entry.path().filename().string().rfind("surfaces-written.json.corrupt-", 0) == 0)
                copies.push_back(entry.path());
        return copies;
    }
};

TEST_F(Manifest, RecordingWritesTheRecordAndACompleteReceipt) {
    // The support folder does not exist yet: the write makes it.
    sm::recordSurfaceWritten(support(), "cursor", facts(), "Night Owl");
    sm::recordSurfaceWritten(support(), "codex", facts(), "Night Owl");
    const Json manifest = sm::read(support());
    const std::string id = manifest["installId"];
    // A UUID in text form: 32 hexadecimal digits and 4 hyphens make 36 characters.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << "upper-case hexadecimal";
    EXPECT_EQ(manifest["surfaces"]["cursor"], Json::parse(R"({"name":"night-owl","url":"http://127.0.0.1:8211/mcp"})"));
    EXPECT_EQ(manifest["guidanceReceipts"]["cursor"],
              Json::parse(R"({"version":"2.4.0","persona":"memory","status":"complete","at":"2026-12-15T10:39:29Z"})"));
    // Codex alone of the two gets a manual action, and its sentence is built with the display name
    // passed as the last argument, Night Owl, not with the server name night-owl.
    EXPECT_EQ(manifest["guidanceReceipts"]["codex"]["manual_action"],
              "Run /hooks in Codex and trust Night Owl's hooks.");
    EXPECT_FALSE(manifest["guidanceReceipts"]["cursor"].contains("manual_action"));
    EXPECT_EQ(sm::installId(support()), id);
}

TEST_F(Manifest, EdgeCasesOfTheStore) {
    struct Case {
        const char* name;
        const char* before;  // the manifest's text; nullptr: no file
        // Receives the support folder, not the manifest's path, as the store's functions do.
        std::function<void(const fs::path&)> act;
        const char* after;  // the manifest afterwards; nullptr: bytes unchanged (or still no file)
    };
    const std::vector<Case> cases = {
        {"forget without surfaces writes nothing", R"({"guidanceReceipts": {"cursor": {"status": "complete"}}})",
         [](const fs::path& s) { sm::forgetSurfaceWritten(s, "cursor"); }, nullptr},
        {"forget removes the record and receipt only",
         R"({"surfaces": {"cursor": {"name": "jev"}}, "guidanceReceipts": {"cursor": {}, "codex": {}}, "revokesOwed": {"cursor": {"at": "x"}}})",
         [](const fs::path& s) { sm::forgetSurfaceWritten(s, "cursor"); },
         R"({"surfaces": {}, "guidanceReceipts": {"codex": {}}, "revokesOwed": {"cursor": {"at": "x"}}})"},
        {"clearing nothing owed leaves the file untouched", R"({"revokesOwed": {"codex": {"at": "x"}}, "other": 1})",
         [](const fs::path& s) { EXPECT_TRUE(sm::clearRevokeOwed(s, "cursor")); }, nullptr},
        {"clearing nothing owed creates no file", nullptr,
         [](const fs::path& s) { EXPECT_TRUE(sm::clearRevokeOwed(s, "cursor")); }, nullptr},
        {"clearing what is owed keeps the empty object", R"({"revokesOwed": {"cursor": {"at": "x"}}})",
         [](const fs::path& s) { EXPECT_TRUE(sm::clearRevokeOwed(s, "cursor")); }, R"({"revokesOwed": {}})"},
        {"owed twice keeps the later time", R"({"revokesOwed": "odd", "keep": [1]})",
         [](const fs::path& s) {
             // The map starts as the string "odd", so the first call has to replace it with an
             // object. The second overwrites the time, from 10:00 to 11:00, and the unrelated keep
             // array survives both.
             EXPECT_TRUE(sm::recordRevokeOwed(s, "codex", "2026-12-15T10:00:00Z"));
             EXPECT_TRUE(sm::recordRevokeOwed(s, "codex", "2026-12-15T11:00:00Z"));
         },
         R"({"revokesOwed": {"codex": {"at": "2026-12-15T11:00:00Z"}}, "keep": [1]})"},
        {"a saved install id is never replaced", R"({"installId": "abc"})",
         [](const fs::path& s) { EXPECT_EQ(sm::installId(s), "abc"); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts without a support folder, so neither a manifest nor a copy moved aside
        // carries over from the case before.
        fs::remove_all(support(), ec);
        if (c.before) {
            put(c.before);
            // The file is dated 48 hours back. A rewrite with identical bytes would pass the byte
            // comparison below, but it would move this time forward and be caught.
            ageFile(manifestFile());
        }
        const auto beforeTime = c.before ? fs::last_write_time(manifestFile()) : fs::file_time_type{};
        c.act(support());
        if (c.after) {
            // Compared as parsed JSON, so key order and spacing in the written file do not matter,
            // while an extra or missing key does.
            EXPECT_EQ(sm::read(support()), Json::parse(c.after));
        } else if (c.before) {
            EXPECT_EQ(bytesOf(manifestFile()), c.before);
            EXPECT_EQ(fs::last_write_time(manifestFile()), beforeTime);
        } else {
            EXPECT_FALSE(present(manifestFile()));
        }
    }
}

TEST_F(Manifest, AnEmptyOrOddInstallIdIsReplacedAndTheRestKept) {
    for (const char* text : {R"({"installId": "", "x": true})", R"({"installId": 7, "x": true})"}) {
        SCOPED_TRACE(text);
        // Both rounds use the same support folder, so the id made in the first round could
        // otherwise answer the second. Forgetting it makes each odd value be handled from a fresh
        // start.
        sm::forgetKeptInstallIdsForTesting();
        put(text);
        const std::string id = sm::installId(support());
        EXPECT_EQ(id.size(), 36u);
        const Json now = sm::read(support());
        EXPECT_EQ(now["installId"], id);
        EXPECT_EQ(now["x"], true);
    }
}

TEST_F(Manifest, NamesFromTheRecord) {
    // One shape for each case: an empty name, a real name, a name that is a number, and a record
    // that is an array. Only a string counts as a recorded name; the other shapes fall back to the
    // name passed in.
    const Json manifest = Json::parse(
        R"({"surfaces": {"codex": {"name": ""}, "cursor": {"name": "old-owl"}, "vscode": {"name": 3}, "gemini": []}})");
    EXPECT_EQ(sm::surfaceServerName(manifest, "codex", "jev"), "") << "an empty recorded name counts as recorded";
    EXPECT_EQ(sm::surfaceServerName(manifest, "cursor", "jev"), "old-owl");
    EXPECT_EQ(sm::surfaceServerName(manifest, "vscode", "jev"), "jev");
    EXPECT_EQ(sm::surfaceServerName(manifest, "gemini", "jev"), "jev");
    EXPECT_EQ(sm::surfaceServerName(manifest, "qwen", "jev"), "jev");
    EXPECT_EQ(sm::surfaceServerName(Json::array(), "codex", "jev"), "jev");
    // The key's presence decides: an empty object without a time is still owed. In the next line
    // the name is only an element of an array, which does not count.
    EXPECT_TRUE(sm::revokeIsOwed(Json::parse(R"({"revokesOwed": {"codex": {}}})"), "codex"));
    EXPECT_FALSE(sm::revokeIsOwed(Json::parse(R"({"revokesOwed": ["codex"]})"), "codex"));
}

TEST_F(Manifest, TheEndpointTakesOnlyAPort) {
    struct Case {
        std::optional<std::string> port;
        const char* url;
        bool logged;
    };
    // Absent or blank values take the default 8211 silently, and surrounding white space is
    // trimmed, so " 9311\n" gives 9311. Anything else must be wholly a number from 1 to 65535: 0
    // and 65536 fall just outside, and "80/evil" is refused as a whole instead of being read as
    // 80. Those refusals are logged.
    const std::vector<Case> cases = {
        {std::nullopt, "http://127.0.0.1:8211/mcp", false}, {"", "http://127.0.0.1:8211/mcp", false},
        {"  ", "http://127.0.0.1:8211/mcp", false},         {"9311", "http://127.0.0.1:9311/mcp", false},
        {" 9311\n", "http://127.0.0.1:9311/mcp", false},    {"65535", "http://127.0.0.1:65535/mcp", false},
        {"0", "http://127.0.0.1:8211/mcp", true},           {"65536", "http://127.0.0.1:8211/mcp", true},
        {"80/evil", "http://127.0.0.1:8211/mcp", true},     {"8211@host", "http://127.0.0.1:8211/mcp", true},
        {"-1", "http://127.0.0.1:8211/mcp", true},          {"999999999999", "http://127.0.0.1:8211/mcp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.value_or("(absent)"));
        LogCapture log;
        EXPECT_EQ(sm::mcpURLForPort(c.port), c.url);
        // Compared with the flag in both directions, so a log line for a blank value fails just as
        // a missing one for a bad value does.
        EXPECT_EQ(log.contains("is not a port; using 8211"), c.logged);
    }
}

TEST_F(Manifest, ANonObjectIsMovedAsideThenReadsAsEmpty) {
    // Three of these are valid JSON of another type, one is cut-off text and one is an empty file;
    // a read treats them alike.
    for (const std::string text : {"[1, 2]", "not json {", "\"text\"", "", "null"}) {
        SCOPED_TRACE(text);
        std::error_code ec;
        fs::remove_all(support(), ec);
        put(text);
        LogCapture log;
        // The read itself moves the file aside, without any write being asked for. The checks
        // after it find the original bytes under the new name and nothing at the old one.
        EXPECT_EQ(sm::read(support()), Json::object());
        const auto copies = corruptCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(bytesOf(copies[0]), text);
        EXPECT_TRUE(log.contains("moved aside as " + copies[0].filename().string()));
        EXPECT_FALSE(present(manifestFile()));
    }
    // An array root: recording then writes an object with only what the record puts in, and a second bad file
    // gets a name of its own.
    put("[\"a\"]");
    sm::recordSurfaceWritten(support(), "cursor", facts(), "Jev");
    const Json manifest = sm::read(support());
    std::vector<std::string> keys;
    // The JSON object iterates its keys in sorted order, so the expected list is alphabetical and
    // not in the order of writing.
    for (const auto& item : manifest.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"guidanceReceipts", "installId", "surfaces"}));
    // One copy is from the loop's last round, "null", since each round clears the folder first;
    // the other is the array just replaced. A reused name would leave only one.
    EXPECT_EQ(corruptCopies().size(), 2u);
}

TEST_F(Manifest, AManifestThatCannotBeReadIsNeverReplaced) {
    // A folder stands where the manifest should be: it exists, and cannot be read as a file.
    fs::create_directories(manifestFile());
    // The file inside serves as a witness: if anything cleared or replaced the folder, its text
    // could not be read back at the end.
    file("support/surfaces-written.json/inside", "kept");
    LogCapture log;
    EXPECT_EQ(sm::read(support()), Json::object());
    EXPECT_FALSE(sm::write(support(), Json{{"a", 1}}));
    EXPECT_FALSE(sm::update(support(), [](Json& m) {
        m["a"] = 1;
        return true;
    }));
    EXPECT_FALSE(sm::recordRevokeOwed(support(), "codex", "2026-12-15T10:00:00Z"));
    // The recording reports failure by throwing, unlike the calls above, which return false. The
    // Cursor in the sentence is the display name from the facts.
    EXPECT_EQ(sentenceOf([&] { sm::recordSurfaceWritten(support(), "cursor", facts(), "Jev"); }),
              "Jev connected Cursor but could not persist its update receipt");
    RetiredNames::recordRetiredServerName(support(), "old", "jev");
    EXPECT_EQ(bytesOf(manifestFile() / "inside"), "kept");
    // Moving aside is for content that was read and found not to be an object; something that
    // cannot be read at all stays where it is.
    EXPECT_TRUE(corruptCopies().empty());
    EXPECT_TRUE(log.contains("[surfaces] manifest cannot be read; it is left unchanged"));
    EXPECT_TRUE(log.contains("[surfaces] revoke owed for codex, could not be persisted"));
    EXPECT_TRUE(log.contains("[surfaces] could not persist manifest: "));
}

TEST_F(Manifest, TheInstallIdIsKeptWhenItCannotBeSaved) {
    fs::create_directories(manifestFile());
    // The folder at the manifest's path keeps the new id from being saved, so the equal answer
    // below can come only from the copy held in the process.
    const std::string id = sm::installId(support());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(sm::installId(support()), id) << "the same id while it cannot be saved";
    // A connect in the meantime records the same id it answered.
    fs::remove(manifestFile());
    sm::recordSurfaceWritten(support(), "cursor", facts(), "Jev");
    EXPECT_EQ(sm::read(support())["installId"], id);
    EXPECT_EQ(sm::installId(support()), id);
    // Once saved, the file's id is the one of record.
    put(R"({"installId": "FROM-FILE"})");
    // The id in the file differs from the one the process still holds, and the file wins.
    EXPECT_EQ(sm::installId(support()), "FROM-FILE");
}

TEST_F(Manifest, EightThreadsUpdatingAtOnceLoseNothing) {
    constexpr int kThreads = 8;
    // Must stay a multiple of 3 for the count of owed revocations below. Clearing happens at i =
    // 0, 3, 6 and 9, which is 12 / 3 = 4; with 13 turns it would happen 5 times while 13 / 3 gives
    // 4.
    constexpr int kEach = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Unique to the thread and the turn, such as s3-7, so no two updates share a key
                // and a lost one shows as a smaller count.
                const std::string id = "s" + std::to_string(t) + "-" + std::to_string(i);
                sm::recordSurfaceWritten(support(), id, facts(), "Jev");
                sm::recordRevokeOwed(support(), id, "2026-12-15T10:00:00Z");
                RetiredNames::recordRetiredServerName(support(), "old-" + id, "jev");
                if (i % 3 == 0) sm::clearRevokeOwed(support(), id);
            }
        });
    for (auto& thread : threads) thread.join();
    const Json manifest = sm::read(support());
    EXPECT_EQ(manifest["surfaces"].size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(manifest["guidanceReceipts"].size(), std::size_t(kThreads * kEach));
    // Each thread leaves 12 - 4 = 8 owed, so 8 * 8 = 64 remain, against 8 * 12 = 96 entries in the
    // other maps.
    EXPECT_EQ(manifest["revokesOwed"].size(), std::size_t(kThreads * (kEach - kEach / 3)));
    EXPECT_EQ(manifest["retiredServerNames"].size(), std::size_t(kThreads * kEach));
    // A copy moved aside would mean that some thread had read a manifest that was not a whole
    // object, for example one only partly written.
    EXPECT_TRUE(corruptCopies().empty());
}

}  // namespace
}  // namespace jev::surfaces::test
