// The update timing history: the stage clock, the file's rules as tables, and the writer and page payload over a
// real temporary support folder (a first write, the ninth sample, a link target, a folder target, a file that is
// not JSON, the runtime mode from the .env).
#include "updates/update_timing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/support_files.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
namespace up = UpdateProgress;
using Json = nlohmann::json;
using std::chrono::milliseconds;

// Checks the update timing history from single samples up to the file on disk. A stage clock
// yields a sample; samples are parsed, filtered and reduced to a median per stage, then stored per
// runtime mode and handed to the page. Parsing is more lenient than estimating: a sample of
// protocol 1 or with too few stages can be read but is left out of the medians. The writer's tests
// also check permission bits, read here without following a link and given as 0 when the path is
// missing, so a missing file fails the comparison.
unsigned modeOf(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The arguments are ordered by how often the tests vary them, not in the field order of Sample;
// the default protocol 2 makes a five-stage sample usable.
up::Sample sample(const std::string& kind, std::vector<int> stages, int protocol = 2,
                  const std::string& at = "2026-01-01T00:00:00Z") {
    return up::Sample{at, kind, std::move(stages), protocol};
}

TEST(StageTiming, ClosingAccumulatesAndASampleRoundsAndRaises) {
    // A fixed base keeps the durations exact, since each later time is an offset from it and the
    // real clock is not read.
    const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(500000);
    up::StageTiming timing;
    timing.closeStage(0, true, t0);  // stopped clock: nothing
    EXPECT_EQ(timing.durations, (std::array<double, 5>{}));
    EXPECT_FALSE(timing.startedAt);

    timing.startedAt = t0;
    timing.kind = "rerun";
    timing.closeStage(0, true, t0 + milliseconds(400));    // 0.4 s
    timing.closeStage(2, true, t0 + milliseconds(1400));   // 1.0 s
    timing.closeStage(2, true, t0 + milliseconds(2900));   // entered again: 2.5 s in all
    // From 2900 to 5400 ms is 2.5 s, and it lands on index 4 because 9 is past the end of the five
    // stages.
    timing.closeStage(9, false, t0 + milliseconds(5400));  // clamped to the last step, clock stops
    EXPECT_FALSE(timing.startedAt);
    timing.closeStage(4, true, t0 + milliseconds(9000));  // stopped: nothing
    // The two visits to stage 2 add up: 1.0 s and then 1.5 s.
    EXPECT_DOUBLE_EQ(timing.durations[2], 2.5);
    EXPECT_DOUBLE_EQ(timing.durations[4], 2.5);

    const up::Sample s = timing.sample(t0 + milliseconds(9000));
    // 0.4 s and 0 s count 1; 2.5 s counts 3.
    EXPECT_EQ(s.stages, (std::vector<int>{1, 1, 3, 1, 3}));
    EXPECT_EQ(s.kind, "rerun");
    EXPECT_EQ(s.protocolVersion, 2);
    EXPECT_EQ(s.at.size(), 20u);  // "YYYY-MM-DDTHH:MM:SSZ", no fraction
    EXPECT_EQ(s.at.back(), 'Z');
}

TEST(StageTiming, SampleObjectsThatFitAndThoseThatDoNot) {
    struct Case {
        const char* json;
        std::optional<up::Sample> expected;
    };
    // Fractions round half away from zero, so 1.5 gives 2 and -0.5 gives -1. A missing or
    // non-numeric protocol becomes 1 and a short stage list is accepted, but one stage that is a
    // string or too large for an int rejects the whole object.
    const std::vector<Case> table = {
        {R"({"at":"a","kind":"upgrade","stages":[1,2,3,4,5],"protocol":2})", sample("upgrade", {1, 2, 3, 4, 5}, 2, "a")},
        {R"({"at":"a","kind":"upgrade","stages":[1.5,2.4,-0.5,4,5.0],"protocol":2})",
         sample("upgrade", {2, 2, -1, 4, 5}, 2, "a")},
        {R"({"at":"a","kind":"upgrade","stages":[1,2,3]})", sample("upgrade", {1, 2, 3}, 1, "a")},
        {R"({"at":"a","kind":"upgrade","stages":[1,2,3,4,5],"protocol":"2"})", sample("upgrade", {1, 2, 3, 4, 5}, 1, "a")},
        {R"({"at":"a","kind":"upgrade","stages":[1,"2",3,4,5],"protocol":2})", std::nullopt},
        {R"({"at":"a","kind":"upgrade","stages":[1,1e300,3,4,5],"protocol":2})", std::nullopt},
        {R"({"at":1,"kind":"upgrade","stages":[1,2,3,4,5]})", std::nullopt},
        {R"({"at":"a","stages":[1,2,3,4,5]})", std::nullopt},
        {R"({"at":"a","kind":"upgrade","stages":{}})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& c : table) EXPECT_EQ(up::Sample::fromDictionary(Json::parse(c.json)), c.expected) << c.json;
}

TEST(StageTiming, MedianAndEstimate) {
    // An even count takes the mean of the middle two after sorting, rounded half away from zero: 2
    // and 5 give 3.5, so 4, while -3 and -2 give -2.5, so -3. An empty list gives 0.
    const std::vector<std::pair<std::vector<int>, int>> medians = {
        {{}, 0}, {{7}, 7}, {{9, 1, 5}, 5}, {{1, 2}, 2}, {{2, 5}, 4}, {{4, 1, 3, 2}, 3}, {{-3, -2}, -3}};
    for (const auto& [values, expected] : medians) EXPECT_EQ(up::median(values), expected);

    EXPECT_FALSE(up::estimate({}, "rerun"));
    // Either fault alone excludes a sample: the first has five stages but protocol 1, the second
    // has protocol 2 but two stages. With none left there is no estimate, not an array of zeros.
    EXPECT_FALSE(up::estimate({sample("rerun", {1, 2, 3, 4, 5}, 1), sample("rerun", {1, 2})}, "rerun"));
    // Upgrade, upgrade, rerun, rerun: the two reruns, even count, mean rounded half away from zero.
    const std::vector<up::Sample> mixed = {sample("upgrade", {100, 100, 100, 100, 100}),
                                           sample("upgrade", {100, 100, 100, 100, 100}),
                                           sample("rerun", {2, 4, 1, 0, 10}), sample("rerun", {3, 4, 2, 0, 11})};
    // Stage by stage the means are 2.5, 4, 1.5, 0 and 10.5; the zero is raised to 1. The upgrades
    // of 100 would show at once if they were mixed in.
    EXPECT_EQ(up::estimate(mixed, "rerun"), (std::array<int, 5>{3, 4, 2, 1, 11}));
    // No sample of the kind asked: all usable ones.
    EXPECT_EQ(up::estimate({sample("upgrade", {5, 5, 5, 5, 5}), sample("rerun", {1, 1, 1, 1, 1})}, "other"),
              (std::array<int, 5>{3, 3, 3, 3, 3}));
}

TEST(StageTiming, AppendingKeepsTheLastEightUsable) {
    std::vector<up::Sample> list;
    // The first stage numbers the samples, so the check below can tell which one was dropped.
    for (int i = 0; i < 8; ++i) list.push_back(sample("upgrade", {i, 1, 1, 1, 1}));
    // The unusable samples sit in the middle, so cutting from the front alone would not remove
    // them. Eight usable ones plus the new one make nine, and number 0 goes.
    list.insert(list.begin() + 3, sample("upgrade", {1, 1, 1, 1, 1}, 1));  // old protocol: dropped
    list.insert(list.begin() + 5, sample("upgrade", {1, 1, 1}));           // three stages: dropped
    const auto out = up::appending(sample("rerun", {9, 9, 9, 9, 9}), list);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.front().stages[0], 1);  // the oldest usable one went
    EXPECT_EQ(out.back().kind, "rerun");
}

TEST(TimingFile, HistoryRecordingAndPagePayload) {
    const Json file = Json::parse(R"({
        "extra": {"kept": true},
        "measured": "not an object",
        "history": {
            "native": [
                {"at":"a","kind":"upgrade","stages":[1,"x",3,4,5],"protocol":2},
                {"at":"b","kind":"upgrade","stages":[1,2,3,4,5]},
                {"at":"c","kind":"upgrade","stages":[2,2,2,2,2],"protocol":2}
            ],
            "docker": [{"at":"d","kind":"rerun","stages":[9,9,9,9,9],"protocol":2}]
        }})");
    // The string element is skipped; the one without protocol counts as 1.
    const auto native = up::TimingFile::history(file, "native");
    // Reading history keeps the protocol 1 sample "b"; it is recording that filters it out, as
    // checked further down.
    ASSERT_EQ(native.size(), 2u);
    EXPECT_EQ(native[0].protocolVersion, 1);
    // A wrong type at either level, a number for a sample or an array for the history, gives an
    // empty list and no exception.
    EXPECT_TRUE(up::TimingFile::history(Json::parse(R"({"history":{"native":[1]}})"), "native").empty());
    EXPECT_TRUE(up::TimingFile::history(Json::parse(R"({"history":[]})"), "native").empty());

    const Json recorded = up::TimingFile::recording(sample("upgrade", {4, 4, 4, 4, 4}, 2, "z"), "native", file);
    EXPECT_EQ(recorded["history"]["native"].size(), 2u);  // protocol 1 and the bad one dropped
    EXPECT_EQ(recorded["history"]["docker"], file["history"]["docker"]);
    // The usable native samples are 2 and 4 in each stage, so the median is 3. The string that
    // stood here is replaced by an object, and docker gets no entry because only the recorded mode
    // is computed.
    EXPECT_EQ(recorded["measured"], Json::parse(R"({"native":[3,3,3,3,3]})"));
    EXPECT_EQ(recorded["extra"], file["extra"]);
    EXPECT_EQ(recorded["protocol"], 2);
    EXPECT_EQ(recorded["updated_at"], "z");

    EXPECT_EQ(up::TimingFile::pagePayload(recorded, "native", "upgrade"),
              Json::parse(R"({"measured":{"native":[3,3,3,3,3]},"kind":"upgrade","runs":2})"));
    // The recorded "measured" has no docker entry, so these nines come from the history. The only
    // docker sample is a rerun; with no upgrade to use, the estimate falls back to it.
    EXPECT_EQ(up::TimingFile::pagePayload(recorded, "docker", "upgrade"),
              Json::parse(R"({"measured":{"docker":[9,9,9,9,9]},"kind":"upgrade","runs":1})"));
    EXPECT_EQ(up::TimingFile::pagePayload(Json::object(), "native", "rerun"),
              Json::parse(R"({"measured":{},"kind":"rerun","runs":0})"));
    // Only samples of another protocol: they are counted, nothing is measured.
    const Json old = Json::parse(R"({"history":{"native":[{"at":"b","kind":"rerun","stages":[1,2,3,4,5]}]}})");
    EXPECT_EQ(up::TimingFile::pagePayload(old, "native", "rerun"),
              Json::parse(R"({"measured":{},"kind":"rerun","runs":1})"));
}

class TimingWriter : public ::testing::Test {
protected:
    // Must stay declared before the file path, whose initializer uses it.
    test::TempDir support{"jevtiming"};
    fs::path file = UpdateSky::timingFile(support.path());
    // Gives a null value when no object can be read, so a comparison fails instead of the test
    // reading an empty optional.
    Json read() const { return UpdateSky::readObject(file).value_or(Json()); }
};

TEST_F(TimingWriter, AFirstUpdateThenTheNinthOfAModeLeavesTheOtherModeAlone) {
    writeUpdateTimingPayload(support.path(), "native", sample("upgrade", {1, 2, 3, 4, 5}, 2, "t0"));
    // No file exists beforehand, and a single sample is its own median.
    EXPECT_EQ(read(), Json::parse(R"({"history":{"native":[{"at":"t0","kind":"upgrade","stages":[1,2,3,4,5],"protocol":2}]},
                                      "measured":{"native":[1,2,3,4,5]},"protocol":2,"updated_at":"t0"})"));
    EXPECT_EQ(modeOf(file), 0600u);

    // Written between the native samples, so the eight that follow would reveal a limit shared by
    // both modes.
    writeUpdateTimingPayload(support.path(), "docker", sample("upgrade", {7, 7, 7, 7, 7}, 2, "d0"));
    for (int i = 1; i <= 8; ++i)
        writeUpdateTimingPayload(support.path(), "native", sample("upgrade", {i, 1, 1, 1, 1}, 2, "t" + std::to_string(i)));
    const Json after = read();
    ASSERT_EQ(after["history"]["native"].size(), 8u);
    EXPECT_EQ(after["history"]["native"][0]["at"], "t1");  // t0 went
    EXPECT_EQ(after["history"]["docker"].size(), 1u);
    EXPECT_EQ(after["measured"]["docker"], Json::parse("[7,7,7,7,7]"));
    EXPECT_EQ(after["updated_at"], "t8");
    EXPECT_EQ(updateTimingPayloadForPage(support.path(), "native", "upgrade")["runs"], 8);
}

TEST_F(TimingWriter, AFileThatIsNotJSONIsRewrittenFromThisSample) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{ not json";
    // Unreadable content gives the page the same empty payload as an empty object does.
    EXPECT_EQ(updateTimingPayloadForPage(support.path(), "native", "rerun"),
              Json::parse(R"({"measured":{},"kind":"rerun","runs":0})"));
    writeUpdateTimingPayload(support.path(), "native", sample("rerun", {2, 2, 2, 2, 2}, 2, "t"));
    EXPECT_EQ(read()["history"]["native"].size(), 1u);
}

TEST_F(TimingWriter, ALinkTargetIsRewrittenAndAFolderTargetIsLogged) {
    fs::create_directories(file.parent_path());
    const fs::path real = support / "elsewhere.json";
    std::ofstream(real) << R"({"kept": 1})";
    fs::create_symlink(real, file);
    writeUpdateTimingPayload(support.path(), "native", sample("upgrade", {1, 1, 1, 1, 1}, 2, "t"));
    // The write goes through the link: replacing the path itself would leave a regular file here.
    // The "kept" key shows that the old content was read through the link too.
    EXPECT_TRUE(fs::is_symlink(file));
    const Json through = UpdateSky::readObject(real).value_or(Json());
    EXPECT_EQ(through["kept"], 1);
    EXPECT_EQ(through["updated_at"], "t");
    EXPECT_EQ(modeOf(real), 0600u);

    // This removes the link and not its target. The folder put in its place is not empty, so a
    // plain rename or remove cannot displace it.
    fs::remove(file);
    fs::create_directories(file / "inside");
    LogCapture log;
    writeUpdateTimingPayload(support.path(), "native", sample("upgrade", {1, 1, 1, 1, 1}));
    EXPECT_TRUE(log.contains("[update-sky] timing write failed: "));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST_F(TimingWriter, TheRuntimeModeComesFromTheEnv) {
    // An absent value means a .env without the key, which gives native. The podman row shows that
    // an unlisted value is not passed through but read as docker.
    const std::vector<std::pair<std::optional<std::string>, std::string>> table = {
        {std::nullopt, "native"}, {"native", "native"}, {"docker", "docker"}, {"podman", "docker"}};
    for (const auto& [value, mode] : table) {
        // Each row gets its own folder and SupportFiles, so no mode can carry over from the row
        // before.
        test::TempDir deploy{"jevdeploy"};
        deploy.write(".env", value ? "JEV_DOMO_RUNTIME=" + *value + "\n" : "OTHER=1\n");
        SupportFiles files;
        files.setDeployDir(deploy.path());
        EXPECT_EQ(files.domoRuntimeMode(), mode) << value.value_or("(absent)");
    }
}

}  // namespace
}  // namespace jev
