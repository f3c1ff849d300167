/*
 * Checks the record of how the program last stopped. CleanStop::write puts it as compact JSON into
 * last-stop.json in a given folder, and CleanStop::from turns parsed JSON back into a time and a
 * CleanStopHow. The write cases compare the file's exact text, the round trip feeds a written file
 * to the reader, and the refusal cases hand the reader JSON built in memory.
 */
#include "app/clean_stop.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using jev::CleanStop;
using jev::CleanStopHow;
using Json = nlohmann::json;

namespace {

// The parse result is dereferenced unchecked, so pass only text that parseIso8601 accepts.
std::chrono::system_clock::time_point at(const char* text) { return *jev::parseIso8601(text); }

}  // namespace

TEST(CleanStop, WritesThreeSortedKeysCompactlyIntoANewFolder) {
    jev::test::TempDir dir;
    fs::path folder = dir / "not" / "yet";
    // Neither "not" nor "yet" exists, so write has to make both. The fraction is cut, not rounded:
    // 27.750 seconds is stored as 27.
    ASSERT_TRUE(CleanStop::write(CleanStopHow::shutdown, at("2026-12-16T10:56:27.750Z"), "1.4.0", folder));
    EXPECT_EQ(jev::readFile(folder / "last-stop.json"),
              R"({"app_version":"1.4.0","at":"2026-12-16T10:56:27Z","how":"shutdown"})");

    // Each write replaces the file whole.
    ASSERT_TRUE(CleanStop::write(CleanStopHow::quit, at("2026-12-17T00:00:01Z"), "1.5.0", folder));
    EXPECT_EQ(jev::readFile(folder / "last-stop.json"),
              R"({"app_version":"1.5.0","at":"2026-12-17T00:00:01Z","how":"quit"})");
}

TEST(CleanStop, RoundTripKeepsTheSecondAndHow) {
    jev::test::TempDir dir;
    for (CleanStopHow how : {CleanStopHow::quit, CleanStopHow::shutdown, CleanStopHow::update}) {
        ASSERT_TRUE(CleanStop::write(how, at("2026-12-16T10:56:27Z"), "9.9", dir.path()));
        auto back = CleanStop::from(Json::parse(*jev::readFile(dir / "last-stop.json")));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->how, how);
        EXPECT_EQ(jev::iso8601(back->at), "2026-12-16T10:56:27Z");
    }
}

TEST(CleanStop, ReadsFractionalSecondsAndRefusesWhatIsNotARecord) {
    auto withFraction = CleanStop::from(Json{{"at", "2026-12-16T10:56:27.125Z"}, {"how", "update"}});
    ASSERT_TRUE(withFraction.has_value());
    EXPECT_EQ(withFraction->how, CleanStopHow::update);
    EXPECT_EQ(jev::iso8601(withFraction->at), "2026-12-16T10:56:27Z");
    // app_version is not needed.
    EXPECT_TRUE(CleanStop::from(Json{{"at", "2026-12-16T10:56:27Z"}, {"how", "quit"}}).has_value());

    // Each entry breaks one rule: an unknown how, the wrong case, a missing key, a number where
    // text is needed, a time that does not parse, or an array instead of an object.
    const Json refused[] = {
        Json{{"at", "2026-12-16T10:56:27Z"}, {"how", "crash"}},
        Json{{"at", "2026-12-16T10:56:27Z"}, {"how", "QUIT"}},
        Json{{"at", "2026-12-16T10:56:27Z"}},
        Json{{"how", "quit"}},
        Json{{"at", 1765882587}, {"how", "quit"}},
        Json{{"at", "yesterday"}, {"how", "quit"}},
        Json{{"at", "2026-12-16T10:56:27Z"}, {"how", 1}},
        Json::array(),
    };
    for (const auto& object : refused) EXPECT_FALSE(CleanStop::from(object).has_value()) << object.dump();
}

TEST(CleanStop, AFolderThatCannotBeMadeWritesNothing) {
    jev::test::TempDir dir;
    std::ofstream(dir / "support") << "a file where the folder should be";
    // A regular file can neither serve as the folder nor hold one below it; both calls must answer
    // false without throwing.
    EXPECT_FALSE(CleanStop::write(CleanStopHow::quit, at("2026-12-16T10:56:27Z"), "1", dir / "support"));
    EXPECT_FALSE(CleanStop::write(CleanStopHow::quit, at("2026-12-16T10:56:27Z"), "1", dir / "support" / "below"));
    EXPECT_EQ(jev::readFile(dir / "support"), "a file where the folder should be");
}
