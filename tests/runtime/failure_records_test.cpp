// Failure records in the user defaults: the privacy filter of script output, the crash-line summary of service
// logs, and the runtime and update records with their once-per-marker report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/text.h"
#include "failure_test_support.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "runtime/failure_records.h"
#include "support/app_fixture.h"

using jev::FailureRecords;
using jev::Json;
using jev::sanitizedFailureTail;
using jev::test::AppFixture;
using jev::test::CountingReports;

namespace {

// Both ends are included and each line ends in a newline, so text can be appended directly after
// the result.
std::string numberedLines(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "step " + std::to_string(i) + " done\n";
    return out;
}

}  // namespace

TEST(SanitizedFailureTail, LineRules) {
    // An assignment keeps its indentation and name and loses everything after the "=", blanks
    // included, so "abc def" goes as a whole. Lines that mention a credential or an address in any
    // other form are dropped entirely. Repeated lines are kept once even when others stand between
    // them, and both "\r\n" and U+2028 end a line.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"X_PASSWORD=hunter2", "X_PASSWORD=[redacted]"},
        {"  db_token = abc", ""},  // a blank before "=" is no assignment, and the credential word drops it
        {"  db_token=abc def", "  db_token=[redacted]"},
        {"\tOPENAI_API_KEY=sk-123", "\tOPENAI_API_KEY=[redacted]"},
        {"JEV_ADMIN_EMAIL=me@example.org", "JEV_ADMIN_EMAIL=[redacted]"},
        {"write to me@example.org for help", ""},
        {"curl -H 'Authorization: Bearer abc.def'", ""},
        {"using bearer credentials", ""},
        {"the Password prompt timed out", ""},
        // Names the filter's words miss still lose their value before the tail leaves the machine.
        {"export DB_PASSWD=s3cret", "export DB_PASSWD=[redacted]"},
        {"open /home/operator/plan.txt: permission denied", "open [path]: permission denied"},
        {"   \t ", ""},
        {"same\nsame\nother\nsame", "same\nother"},
        {"first\r\nsecond\u2028third", "first\nsecond\nthird"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizedFailureTail(c.in, 2000), c.out) << c.in;
}

TEST(SanitizedFailureTail, MarkerLinesFirstThenTheLastTwentyFiveWithoutDuplicates) {
    std::string output;
    for (int i = 1; i <= 40; ++i) {
        // One marker lies outside the last 25 lines and one inside. The first shows that markers
        // are found in the whole output, the second that they are not listed twice.
        if (i == 3) output += "JEV_STAGE runtime\n";
        else if (i == 30) output += "JEV_NATIVE_PORT_TAKEN: port 8111 is taken\n";
        else output += "step " + std::to_string(i) + " done\n";
    }
    std::string expected = "JEV_STAGE runtime\nJEV_NATIVE_PORT_TAKEN: port 8111 is taken";
    for (int i = 16; i <= 40; ++i) {
        if (i == 30) continue;  // already there as a marker line
        expected += "\nstep " + std::to_string(i) + " done";
    }
    EXPECT_EQ(sanitizedFailureTail(output, 2000), expected);
}

TEST(SanitizedFailureTail, TheCapKeepsTheEndInCharacters) {
    // 25 long lines: far more than 2000 characters.
    std::string output;
    for (int i = 0; i < 25; ++i) output += "line " + std::to_string(i) + " " + std::string(200, 'x') + "\n";
    output += "the very end";
    // The kept lines come to over 5000 characters, so the cap must cut, and it cuts at the front
    // because the end of a log usually tells what failed.
    std::string tail = sanitizedFailureTail(output, 2000);
    EXPECT_EQ(jev::characterCount(tail), 2000u);
    EXPECT_EQ(tail.substr(tail.size() - 12), "the very end");
    // With a cap too large to matter, the result is the uncut tail. The capped one must be exactly
    // its ending, which shows that the cap alone makes the difference.
    const std::string whole = sanitizedFailureTail(output, 100000);
    EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);

    // Characters, not bytes: two-byte letters keep 10 characters, never half of one.
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";  // é
    // Thirty letters take 60 bytes, and ten of them take 20. As all letters are equal, the first
    // 20 bytes are the same as the last 20 that the cap keeps.
    EXPECT_EQ(sanitizedFailureTail(accents, 10), accents.substr(0, 20));
    EXPECT_EQ(sanitizedFailureTail("short", 2000), "short");
}

TEST(JevCrashWords, TracebackBecomesFramesAndTheTypeName) {
    // The log mixes what may be kept with what must not leave the machine: a home directory, a
    // source line with a value in it, and an error message with a password.
    const std::string log =
        "2026-12-16 INFO worker started\n"
        "Traceback (most recent call last):\n"
        "  File \"/home/u/.local/share/Jev Domo/runtime/deploy/domo/services/worker.py\", line 12, in run\n"
        "    do_thing(secret_value)\n"
        "  File \"/usr/lib/python3.11/asyncio/base_events.py\", line 653, in run_until_complete\n"
        "  File \"<frozen importlib._bootstrap>\", line 1, in _find_and_load\n"
        "  File \"/srv/app/dream.py\", line 7, in <module>\n"
        "ValueError: password for admin@example.org was hunter2\n"
        "psycopg.errors.UniqueViolation: duplicate key\n"
        "KeyboardInterrupt\n";
    auto lines = jev::JevCrashWords::serviceLines(log, 20);
    ASSERT_TRUE(lines);
    // A frame shrinks to file name, line and function, and an error to its type without the
    // message. The blank in the first path does no harm, as only its last part is used. The frozen
    // importlib frame and the psycopg line give no entry, while KeyboardInterrupt counts even
    // without a colon.
    EXPECT_EQ(*lines,
              "worker.py:12 run\n"
              "base_events.py:653 run_until_complete\n"
              "dream.py:7 <module>\n"
              "ValueError\n"
              "KeyboardInterrupt");
}

TEST(JevCrashWords, KeepsOnlyTheLastOnesAndAnswersNoneForNothing) {
    std::string log;
    for (int i = 1; i <= 30; ++i) log += "File \"/a/f" + std::to_string(i) + ".py\", line " + std::to_string(i) + ", in g\n";
    auto lines = jev::JevCrashWords::serviceLines(log, 20);
    ASSERT_TRUE(lines);
    // Of 30 frames the last 20 remain, so the first one kept is 30 - 20 + 1 = 11.
    EXPECT_EQ(lines->substr(0, lines->find('\n')), "f11.py:11 g");
    // Twenty lines are joined by 19 newlines, with none at the end.
    EXPECT_EQ(std::count(lines->begin(), lines->end(), '\n'), 19);
    // A limit of 0 gives no value, not an empty text, so callers have a single case to test for
    // "nothing found".
    EXPECT_FALSE(jev::JevCrashWords::serviceLines(log, 0));
    EXPECT_FALSE(jev::JevCrashWords::serviceLines("all good\nnothing to see: really", 20));
    EXPECT_FALSE(jev::JevCrashWords::serviceLines("", 20));
    // A file name with a space or longer than 80 characters is no frame.
    EXPECT_FALSE(jev::JevCrashWords::serviceLines("File \"/a/" + std::string(81, 'a') + "\", line 1, in g", 20));
}

// Builds the records on a fixture app whose reports only count. Tests call record(), then compare
// what the defaults hold with how many heartbeats went out, since storing and reporting follow
// different rules.
class FailureRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        jev::Features features;
        auto reports = std::make_unique<CountingReports>();
        // The plain pointer is taken before ownership moves into the features. It serves for
        // reading the counter and must not be deleted here.
        reportsSeen = reports.get();
        features.reports = std::move(reports);
        app = &fixture.make(std::move(features));
        core = std::make_unique<jev::AppRuntimeCore>(*app);
        host = std::make_unique<jev::AppRuntimeHost>(*app);
        records = std::make_unique<FailureRecords>(*core, *host, fixture.scheduler);
    }
    // The records were built on core, host and scheduler, so they go first, while those still
    // exist.
    void TearDown() override { records.reset(); }

    // Kind and tail are fixed, so tests vary only what decides about storing and reporting. The
    // default time is the same for every call, and an equal time does not count as earlier.
    void record(const std::string& marker, const std::string& detail,
                const std::optional<std::string>& at = std::string("2026-12-16T04:00:00Z"),
                const Json& fields = Json::object()) {
        records->recordRuntimeFailure("native_process_died", detail, at, std::string("tail"), marker, fields);
        // Runs what was queued on the main loop, so that a report is already counted when the test
        // looks.
        jev::pumpMainPending();
    }
    // Without a record this gives a null value, and looking up a key in it gives null again, so a
    // missing record fails the comparison and does not throw.
    Json stored() { return fixture.defaults->value(jev::kLastRuntimeFailureKey).value_or(Json()); }
    std::vector<std::string> markers() {
        return fixture.defaults->stringList(jev::kRuntimeFailureSeenMarkersKey).value_or(std::vector<std::string>{});
    }

    AppFixture fixture;
    jev::JevDomoApp* app = nullptr;
    CountingReports* reportsSeen = nullptr;
    std::unique_ptr<jev::AppRuntimeCore> core;
    std::unique_ptr<jev::AppRuntimeHost> host;
    std::unique_ptr<FailureRecords> records;
};

TEST_F(FailureRecordsTest, ANewMarkerIsStoredAndReportedOnce) {
    jev::LogCapture log;
    // The extra fields deliberately repeat kind and detail. The record's own values must win,
    // while a key it does not set itself, such as stack_version, is added.
    record("native:api,worker", "api died", std::string("2026-12-16T04:00:00Z"),
           Json{{"kind", "other"}, {"detail", "other"}, {"stack_version", "1.2.3"}});
    Json r = stored();
    EXPECT_EQ(r["kind"], "native_process_died");
    EXPECT_EQ(r["detail"], "api died");
    EXPECT_EQ(r["at"], "2026-12-16T04:00:00Z");
    EXPECT_EQ(r["log_tail"], "tail");
    EXPECT_EQ(r["app_version"], app->supportFiles().bundledAppVersion());
    EXPECT_EQ(r["stack_version"], "1.2.3");
    EXPECT_EQ(markers(), std::vector<std::string>{"native:api,worker"});
    EXPECT_EQ(fixture.defaults->string(jev::kLastRuntimeFailureMarkerKey), "native:api,worker");
    EXPECT_EQ(reportsSeen->heartbeats, 1);
    EXPECT_TRUE(log.contains("[beta] runtime failure recorded (native_process_died); reporting now"));

    // The same marker and detail: nothing changes, nothing is sent.
    record("native:api,worker", "api died", std::string("2026-12-16T05:00:00Z"));
    EXPECT_EQ(stored()["at"], "2026-12-16T04:00:00Z");
    EXPECT_EQ(reportsSeen->heartbeats, 1);

    // The same marker with another detail: rewritten, still not sent again.
    record("native:api,worker", "api died twice", std::string("2026-12-16T05:00:00Z"));
    EXPECT_EQ(stored()["detail"], "api died twice");
    // The record is written anew and not merged, so a field that came only with the first report
    // is gone.
    EXPECT_EQ(stored().count("stack_version"), 0u);
    EXPECT_EQ(reportsSeen->heartbeats, 1);
    EXPECT_EQ(log.count("reporting now"), 1u);
}

TEST_F(FailureRecordsTest, SeventeenMarkersKeepTheLastSixteen) {
    // Each marker is new and each time equal, so all 17 are stored and reported. The list then
    // drops m1 from its front and keeps m2 to m17.
    for (int i = 1; i <= 17; ++i) record("m" + std::to_string(i), "d" + std::to_string(i));
    std::vector<std::string> expected;
    for (int i = 2; i <= 17; ++i) expected.push_back("m" + std::to_string(i));
    EXPECT_EQ(markers(), expected);
    EXPECT_EQ(reportsSeen->heartbeats, 17);
    // The forgotten marker reports again.
    record("m1", "d1 again");
    EXPECT_EQ(reportsSeen->heartbeats, 18);
}

TEST_F(FailureRecordsTest, AnEarlierFailureNeverReplacesTheStoredOne) {
    record("first", "newer", std::string("2026-12-16T04:00:00.900Z"));
    record("second", "older", std::string("2026-12-16T03:59:59Z"));
    // The older failure leaves the record alone and sends no report, yet its marker is remembered
    // as seen and as the last one, so it will not be looked at as new later.
    EXPECT_EQ(stored()["detail"], "newer");
    EXPECT_EQ(markers(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(fixture.defaults->string(jev::kLastRuntimeFailureMarkerKey), "second");
    EXPECT_EQ(reportsSeen->heartbeats, 1);
    // Within the same second (fractions dropped) it is not earlier; an unparsable time disables the test.
    record("third", "same second", std::string("2026-12-16T04:00:00Z"));
    // The stored time had 0.9 seconds more. Compared in whole seconds both are 04:00:00, so the
    // new record may replace it.
    EXPECT_EQ(stored()["detail"], "same second");
    record("fourth", "no valid time", std::string("yesterday"));
    EXPECT_EQ(stored()["detail"], "no valid time");
    // Reports came from the first, third and fourth failure; the second was held back as earlier.
    EXPECT_EQ(reportsSeen->heartbeats, 3);
}

TEST_F(FailureRecordsTest, AFailureWithoutTimeIsStampedNow) {
    record("m", "d", std::nullopt);
    // The time comes from the scheduler's clock, which the test controls, so it can be compared
    // exactly.
    EXPECT_EQ(stored()["at"], jev::iso8601(fixture.scheduler.now()));
}

TEST_F(FailureRecordsTest, WrongTypesCountAsAbsentAndTheLastMarkerJoinsTheList) {
    // A list of numbers is no list of markers and is treated as if it were not there. The same
    // goes for the text stored as the last failure, which therefore cannot block a new record by
    // its time.
    fixture.defaults->set(jev::kRuntimeFailureSeenMarkersKey, Json{1, 2});
    fixture.defaults->set(jev::kLastRuntimeFailureKey, Json("not a record"));
    fixture.defaults->setString(jev::kLastRuntimeFailureMarkerKey, "earlier");
    record("new", "d");
    // The earlier last marker was in no list, so it is put in front of the new one and not lost
    // when the list is rebuilt.
    EXPECT_EQ(markers(), (std::vector<std::string>{"earlier", "new"}));
    EXPECT_EQ(stored()["detail"], "d");
    EXPECT_EQ(reportsSeen->heartbeats, 1);
    // The last marker, though missing from the list, counts as seen.
    fixture.defaults->setStringList(jev::kRuntimeFailureSeenMarkersKey, {});
    record("new", "d");
    EXPECT_EQ(reportsSeen->heartbeats, 1);
}

TEST_F(FailureRecordsTest, UpdateFailuresReplaceEachOtherAndAlwaysReport) {
    // The two JEV_ lines come last in the output but first in the stored tail, and they pass
    // through the same filter as the rest: one loses its value, the other its path.
    std::string output = numberedLines(1, 5) + "JEV_ADMIN_PASSWORD=hunter2\nJEV_NATIVE_PG_START_FAILED: see /tmp/pg.log\n";
    records->recordUpdateFailure("install_failed", "install.sh exited non-zero during an update to 1.0", output);
    jev::pumpMainPending();
    Json r = fixture.defaults->value(jev::kLastUpdateFailureKey).value_or(Json());
    EXPECT_EQ(r["kind"], "install_failed");
    EXPECT_EQ(r["app_version"], app->supportFiles().bundledAppVersion());
    EXPECT_EQ(r["log_tail"], "JEV_ADMIN_PASSWORD=[redacted]\nJEV_NATIVE_PG_START_FAILED: see [path]\n"
                             "step 1 done\nstep 2 done\nstep 3 done\nstep 4 done\nstep 5 done");
    EXPECT_EQ(reportsSeen->heartbeats, 1);

    records->recordUpdateFailure("update_blocked", "the app could not find its installer payload", std::nullopt);
    jev::pumpMainPending();
    r = fixture.defaults->value(jev::kLastUpdateFailureKey).value_or(Json());
    EXPECT_EQ(r["kind"], "update_blocked");
    // Without any output the key is left out, so a reader can tell "no log" from an empty one. It
    // also shows that nothing of the first record's tail remains.
    EXPECT_EQ(r.count("log_tail"), 0u);
    // Update failures carry no marker, so there is nothing to recognise a repeat by, and each one
    // sends its own report.
    EXPECT_EQ(reportsSeen->heartbeats, 2);
}
