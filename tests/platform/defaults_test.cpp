/*
 * Exercises a JSON-backed settings store from its typed reads to its file on disk. A setter
 * changes the value in memory, saves the file and queues observer calls for the main thread, so
 * the tests look at all three: the getters, the file's text, and what arrives once the main loop
 * is pumped. Observers see nothing until that pump, which is why the tests call it themselves. The
 * failure tests hold the store to staying usable when its file cannot be parsed or written.
 */
#include "platform/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

using test::readText;

// `rfind` with position 0 can match only at the start of the name, so this is a prefix test. The
// folder must exist, or the iterator throws.
std::vector<fs::path> corruptCopies(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("defaults.json.corrupt-", 0) == 0) out.push_back(entry.path());
    return out;
}

class DefaultsTest : public ::testing::Test {
protected:
    fs::path file() const { return dir / "config" / "Jev Domo" / "defaults.json"; }
    test::TempDir dir;
};

TEST_F(DefaultsTest, TypesAreKeptApart) {
    dir.write("config/Jev Domo/defaults.json", R"({
        "flag": true, "one": 1, "half": 2.5, "whole": 3.0, "negative": -4, "huge": 1e300,
        "unsignedBig": 18446744073709551615, "text": "1", "list": ["a", "b"], "mixed": ["a", 1], "empty": []
    })");
    Defaults d(file());
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.boolValue("one"), std::nullopt);  // a number is not a Boolean
    EXPECT_EQ(d.number("flag"), std::nullopt);    // and a Boolean is not a number
    EXPECT_EQ(d.integer("flag"), std::nullopt);
    EXPECT_EQ(d.number("one"), 1.0);
    EXPECT_EQ(d.number("half"), 2.5);
    // A fraction is not cut down to 2, while 3.0 below is accepted because nothing is lost.
    EXPECT_EQ(d.integer("half"), std::nullopt);
    EXPECT_EQ(d.integer("whole"), 3);
    EXPECT_EQ(d.integer("negative"), -4);
    EXPECT_EQ(d.integer("huge"), std::nullopt);
    // 18446744073709551615 is the largest unsigned 64-bit value and would wrap to -1 in a signed
    // one; it is reported as no integer instead.
    EXPECT_EQ(d.integer("unsignedBig"), std::nullopt);
    EXPECT_EQ(d.string("text"), "1");
    EXPECT_EQ(d.integer("text"), std::nullopt);
    EXPECT_EQ(d.stringList("list"), (std::vector<std::string>{"a", "b"}));
    // One element of another type rejects the whole list. An empty list, by contrast, is a real
    // value and not an absent one.
    EXPECT_EQ(d.stringList("mixed"), std::nullopt);
    EXPECT_EQ(d.stringList("empty"), std::vector<std::string>{});
    EXPECT_EQ(d.string("absent"), std::nullopt);
    EXPECT_FALSE(d.contains("absent"));
    EXPECT_EQ(d.value("mixed"), Json::parse(R"(["a", 1])"));
}

TEST_F(DefaultsTest, ChangesPersistPrivately) {
    {
        // The inner scope ends this store before the file is examined, so `again` below can know
        // the values only from disk.
        Defaults d(file());  // neither the file nor its folders exist yet
        EXPECT_TRUE(d.setBool("askAnywhereEnabled", false));
        EXPECT_TRUE(d.setInteger("count", 42));
        EXPECT_TRUE(d.setString("view", "lantern"));
        EXPECT_TRUE(d.setStringList("tools", {"claude", "codex"}));
        EXPECT_TRUE(d.set("gone", Json::object({{"a", 1}})));
        EXPECT_TRUE(d.remove("gone"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly read and
    // write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Parsed before comparing, so key order and spacing are free to change.
    EXPECT_EQ(Json::parse(readText(file())),
              Json::parse(R"({"askAnywhereEnabled": false, "count": 42, "view": "lantern",
                              "tools": ["claude", "codex"]})"));
    Defaults again(file());
    EXPECT_EQ(again.boolValue("askAnywhereEnabled"), false);
    EXPECT_EQ(again.integer("count"), 42);
    EXPECT_FALSE(again.contains("gone"));
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(DefaultsTest, ObserversRunOnTheMainThreadAfterTheChange) {
    Defaults d(file());
    std::vector<std::string> forKey, forAll;
    bool allOnMain = true;
    std::optional<bool> seenValue;
    d.observe("flag", [&](const std::string& key) {
        forKey.push_back(key);
        allOnMain = allOnMain && isMainThread();
        seenValue = d.boolValue("flag");
    });
    // An empty key observes every key; the returned handle is what `unobserve` takes.
    const auto all = d.observe("", [&](const std::string& key) {
        forAll.push_back(key);
        allOnMain = allOnMain && isMainThread();
    });
    // The writes come from another thread to show that the calls still arrive on the main one.
    // They run only while the main loop is pumped, after the join, so the captured vectors need no
    // lock.
    std::thread writer([&] {
        d.setBool("flag", true);
        d.setString("other", "x");
        d.setBool("flag", true);  // unchanged: no notification
    });
    writer.join();
    ASSERT_TRUE(pumpMainUntil([&] { return forAll.size() >= 2; }));
    // The wait above stops at two calls; this extra pump lets a wrong third one, from the
    // unchanged write, show itself.
    pumpMainPending();
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(forKey, std::vector<std::string>{"flag"});
    EXPECT_EQ(forAll, (std::vector<std::string>{"flag", "other"}));
    EXPECT_EQ(seenValue, true);

    // An observer removed before its call is due is not called.
    d.setString("other", "y");
    // The call for the value y is already queued at this point, so removal must also stop calls
    // that are waiting.
    d.unobserve(all);
    pumpMainPending();
    EXPECT_EQ(forAll.size(), 2u);
}

TEST_F(DefaultsTest, ObserverCallsAfterTheStoreIsGoneAreDropped) {
    bool called = false;
    {
        Defaults d(file());
        d.observe("", [&](const std::string&) { called = true; });
        d.setBool("flag", true);
    }
    // The call was queued while the store lived and comes due only now; run anyway, it would reach
    // an observer of a destroyed store.
    pumpMainPending();
    EXPECT_FALSE(called);
}

TEST_F(DefaultsTest, CorruptFileIsKeptAsideAndLogged) {
    // Three ways to be unusable: cut-off JSON, valid JSON that is no object, and an empty file.
    for (const char* content : {"{\"flag\": tru", "[1, 2]", ""}) {
        test::TempDir local;
        const fs::path path = local / "defaults.json";
        local.write("defaults.json", content);
        // Must exist before the store, which reads the file and logs in its constructor.
        LogCapture log;
        Defaults d(path);
        EXPECT_FALSE(d.contains("flag")) << content;
        const auto copies = corruptCopies(local.path());
        ASSERT_EQ(copies.size(), 1u) << content;
        EXPECT_EQ(readText(copies[0]), content);
        EXPECT_EQ(log.count("[defaults]"), 1u);
        EXPECT_TRUE(log.contains(copies[0].filename().string()));

        EXPECT_TRUE(d.setBool("flag", true));
        // The file is read while the store is still open: a setter has saved by the time it
        // returns.
        EXPECT_EQ(Json::parse(readText(path)), Json::parse(R"({"flag": true})"));
        EXPECT_EQ(readText(copies[0]), content);  // the operator's old file is still there
    }
}

TEST_F(DefaultsTest, UnwritableLocationKeepsValuesInMemoryAndSaysSo) {
    // The inner folder makes the obstacle non-empty, so it can neither be read as a file nor be
    // replaced by renaming one over it.
    fs::create_directories(file() / "in-the-way");  // a folder where the file should be
    LogCapture log;
    Defaults d(file());
    EXPECT_TRUE(log.contains("[defaults] cannot read"));
    // False reports only the failed save; the new value is still in effect, as the next line
    // shows.
    EXPECT_FALSE(d.setInteger("count", 1));
    EXPECT_EQ(d.integer("count"), 1);
    EXPECT_TRUE(log.contains("[defaults] cannot save"));
    EXPECT_TRUE(fs::is_directory(file() / "in-the-way"));
    // Being unreadable is not being corrupt, so nothing is moved aside.
    EXPECT_TRUE(corruptCopies(file().parent_path()).empty());
}

TEST_F(DefaultsTest, ConcurrentWritersAllLand) {
    Defaults d(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            // Every key is distinct, from k0_0 to k3_9, so 4 threads with 10 writes each must
            // leave 40. A save from an outdated copy would drop another thread's key from the
            // file.
            for (int i = 0; i < 10; ++i) d.setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto& th : threads) th.join();
    const Json onDisk = Json::parse(readText(file()));
    EXPECT_EQ(onDisk.size(), 40u);
    Defaults reread(file());
    EXPECT_EQ(reread.integer("k3_9"), 9);
    pumpMainPending();
}

}  // namespace
}  // namespace jev
