// The health report's decisions over values: who a report goes out for, free space in gigabytes, reported
// attention ids, what a reply leads to (resends and retries), when an update failure is settled, the redaction of
// multi-line texts, the body's terms-gated members, and the health-change report's signature and spacing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "reports/health_report.h"

namespace jev {
namespace {

using Opt = std::optional<std::string>;

// The switch comes first: when it is off, a good address gives nothing. The typed address is then
// trimmed, and if anything is left it alone decides, even when it has no at sign and the
// environment's address would do. Only a blank one hands over to the environment's address, which
// is trimmed and needs an at sign as well.
TEST(HealthReportGate, AccountAddressAndExclusions) {
    struct Case {
        bool on;
        std::string typed;
        Opt env;
        std::string seeded;
        Opt expected;
    };
    const std::string rig = "Rig@Example.org";
    const std::vector<Case> cases = {
        {true, "  ann@example.org\n", Opt("env@example.org"), "", "ann@example.org"},
        {true, "Ann@Example.org", std::nullopt, "", "Ann@Example.org"},  // case kept
        {true, " \n", Opt(" env@example.org "), "", "env@example.org"},  // the .env's address
        {true, "", Opt("no-at-sign"), "", std::nullopt},
        {true, "ann.example.org", Opt("env@example.org"), "", std::nullopt},  // the typed one decides
        {true, "", std::nullopt, "", std::nullopt},
        {true, "", Opt("  "), "", std::nullopt},
        {false, "ann@example.org", std::nullopt, "", std::nullopt},
        {true, "rig@example.ORG", std::nullopt, "", std::nullopt},
        {true, "ann@example.org", std::nullopt, "seed@example.org", std::nullopt},
        {true, "ann@example.org", std::nullopt, " ", std::nullopt},  // any non-empty seeded value
    };
    // The brackets make leading and trailing blanks and line breaks visible in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(healthReportEmail(c.on, c.typed, c.env, rig, c.seeded), c.expected) << "[" << c.typed << "]";
}

TEST(HealthReportRules, FreeDiskRoundsHalvesUp) {
    // Gigabytes here are powers of ten. The largest 64-bit value guards the rounding: its
    // remainder of 709,551,615 bytes rounds it up to 18,446,744,074, whereas adding half a
    // gigabyte before dividing would wrap around to 499,999,999 and give 0. An unknown size stays
    // unknown and does not become 0.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::int64_t>>> cases = {
        {1'499'999'999ULL, 1}, {1'500'000'000ULL, 2}, {0ULL, 0}, {499'999'999ULL, 0}, {500'000'000ULL, 1},
        {std::nullopt, std::nullopt}, {18'446'744'073'709'551'615ULL, 18'446'744'074LL},
    };
    for (const auto& [bytes, gb] : cases) EXPECT_EQ(freeDiskGB(bytes), gb) << bytes.value_or(0);
}

TEST(HealthReportRules, AttentionIdsKeepTwoPieces) {
    // Empty pieces are dropped before the first two are taken, so "a..b.c" gives "a.b" and a
    // leading dot costs nothing. An id with a single piece stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"source.documents.pdf", "source.documents"}, {"llm.lanes", "llm.lanes"}, {"watchers", "watchers"},
        {"a..b.c", "a.b"}, {".a.b.c", "a.b"}, {"", ""},
    };
    for (const auto& [id, reported] : cases) EXPECT_EQ(reportedAttentionID(id), reported) << id;
}

TEST(HealthReportRules, UpdateFailureSettledOnceTheRuntimeHasTheVersion) {
    const Json record = {{"kind", "stack_stale"}, {"app_version", "1.4.0"}};
    struct Case {
        Opt stack;
        Json record;
        bool settled;
    };
    // Versions compare number by number: "1.10.0" is later than "1.4.0", though as text it would
    // sort before it. "1.4" equals "1.4.0", and the suffix in "1.4.0-beta" does not make it older.
    // Whatever cannot be compared leaves the failure open: no stack version, a garbled one, or a
    // record whose app_version is missing or a number.
    const std::vector<Case> cases = {
        {"1.4.0", record, true},          {"1.4", record, true},   {"1.10.0", record, true},
        {"1.4.0-beta", record, true},     {"1.3.9", record, false}, {std::nullopt, record, false},
        {"garbled", record, false},       {"1.4.0", Json{{"kind", "x"}}, false},
        {"1.4.0", Json{{"app_version", 140}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(updateFailureSettled(c.stack, c.record), c.settled) << c.stack.value_or("none");
}

TEST(HealthReportRules, RepliesLeadToResendsRetriesAndTheGiveUpLine) {
    // The product site answers 500 four times: retries after 300, 600 and 900 s, then the give-up line.
    int attempt = 0;
    std::vector<std::optional<double>> waits;
    std::vector<std::string> lines;
    // heartbeatReply keeps no state, so the caller must hand the returned attempt back in. With a
    // failure the wait is 300 s times attempt plus one: 0, 1 and 2 give 300, 600 and 900 s. At 3
    // there is no further wait and the counter returns to 0 for the next daily run.
    for (int i = 0; i < 4; ++i) {
        auto step = heartbeatReply(attempt, 500, "", "3.1.0", "3.1.0");
        attempt = step.attempt;
        waits.push_back(step.againAfter);
        lines.push_back(step.logLine);
    }
    EXPECT_EQ(waits, (std::vector<std::optional<double>>{300.0, 600.0, 900.0, std::nullopt}));
    EXPECT_EQ(lines[0], "[beta] report failed (HTTP 500); retrying in 300s");
    EXPECT_EQ(lines[2], "[beta] report failed (HTTP 500); retrying in 900s");
    EXPECT_EQ(lines[3], "[beta] report failed (HTTP 500); giving up until the next daily run");
    EXPECT_EQ(attempt, 0);

    // A transport error names itself.
    EXPECT_EQ(heartbeatReply(0, 0, "Connection refused", "3.1.0", std::nullopt).logLine,
              "[beta] report failed (Connection refused); retrying in 300s");

    // Sent without the runtime's version: three resends 300 s apart, then the counter is back at 0.
    attempt = 0;
    waits.clear();
    // An accepted report that lacks the runtime's version uses the same counter, but its waits do
    // not grow. After the third resend it gives up without a failure line, because the site did
    // take the report.
    for (int i = 0; i < 4; ++i) {
        auto step = heartbeatReply(attempt, 200, "", "3.1.0", std::nullopt);
        EXPECT_EQ(step.logLine, "[beta] reported 3.1.0 / stack unknown");
        attempt = step.attempt;
        waits.push_back(step.againAfter);
    }
    EXPECT_EQ(waits, (std::vector<std::optional<double>>{300.0, 300.0, 300.0, std::nullopt}));
    EXPECT_EQ(attempt, 0);

    // A report with the version settles the counter that a failure raised.
    const auto settled = heartbeatReply(2, 204, "", "3.1.0", "3.0.9");
    // 204 is a success like 200. Going in with attempt 2, the known stack version ends the
    // sequence, although 3.0.9 is older than the app's 3.1.0: having a version matters, not which
    // one.
    EXPECT_EQ(settled.attempt, 0);
    EXPECT_FALSE(settled.againAfter);
    EXPECT_EQ(settled.logLine, "[beta] reported 3.1.0 / stack 3.0.9");
}

TEST(HealthReportRules, MultiLineTextsLoseSecretsAndEveryLinesPath) {
    // Four lines, each with something to remove or a path at a different place: at the end of the
    // text's first line, and in the last one with a colon and more words after it.
    const std::string tail = "copying /home/ann/notes\n"
                             "token tok-5a7c9e11 sent\n"
                             "Authorization: Bearer abcdefabcdefabcdef\n"
                             "failed at /home/ann/.config/x.json: denied";
    const std::string out = redactedTransportText(tail, {"tok-5a7c9e11", "", "hunter2"});
    EXPECT_EQ(out.find("/home/ann"), std::string::npos) << out;
    EXPECT_EQ(out.find("tok-5a7c9e11"), std::string::npos) << out;
    // This value is not in the list of secrets passed in, so the redaction has to recognise it
    // from the Authorization line itself.
    EXPECT_EQ(out.find("abcdefabcdefabcdef"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "the lines stay lines";
    // The first line is compared exactly, which shows that the words around a path are kept and
    // the whole path becomes one marker.
    EXPECT_EQ(out.substr(0, out.find('\n')), "copying [path]");
}

// Fills in only the identity fields. The stored records, the snapshot and the terms are left at
// their defaults, so each test sets just the members it is about.
HealthReportInput baseInput() {
    HealthReportInput in;
    in.installID = "00000000-0000-4000-8000-000000000001";
    in.email = "ann@example.org";
    in.operatorName = "Ann";
    in.jevName = "Jev";
    in.appVersion = "3.1.0";
    return in;
}

TEST(HealthReportBody, TermsDecideTheHealthDetailTheLostStepsTheSetUpAndTheCrashKeys) {
    // The same input is turned into a body twice with only termsAccepted changed, so every
    // difference between the two bodies comes from the terms.
    HealthReportInput in = baseInput();
    in.health.healthOverall = "degraded";
    in.health.healthAttention = 2;
    in.health.healthAttentionIDs = {"llm.lanes.chat", "system.watchers"};
    in.health.healthAttentionCauses = {{"llm.lanes", "gave_up"}};
    in.deadProducers = Json{{"producers", Json::array({{{"producer", "weave"}, {"reason", "died"}}})}};
    in.setup = Json{{"onboarded", true}};
    in.lastFailure = Json{{"kind", "dream_crashed"}, {"detail", "dream cycle crashed"}, {"sql", "SELECT 1"},
                          {"frames", Json::array()}, {"at", "2026-12-01T10:00:00Z"}};

    in.termsAccepted = false;
    Json without = healthReportBody(in).body;
    // The comparison is exact: before the terms the health carries the overall status and the
    // count, and no ids or causes.
    EXPECT_EQ(without["debug"]["health"], (Json{{"overall", "degraded"}, {"attention", 2}}));
    // The gated members are absent and not null, so the reader of a body can tell them by the
    // missing key.
    EXPECT_FALSE(without["debug"].contains("dream_lost_steps"));
    EXPECT_FALSE(without["debug"].contains("setup"));
    // The crash record itself still goes out before the terms. It loses sql and frames and keeps
    // its kind, detail and time.
    EXPECT_EQ(without["debug"]["last_failure"],
              (Json{{"kind", "dream_crashed"}, {"detail", "dream cycle crashed"}, {"at", "2026-12-01T10:00:00Z"}}));

    in.termsAccepted = true;
    Json with = healthReportBody(in).body;
    // "llm.lanes.chat" is shortened to its first two pieces, which makes it match the key
    // "llm.lanes" that the causes use.
    EXPECT_EQ(with["debug"]["health"]["attention_ids"], (Json{"llm.lanes", "system.watchers"}));
    EXPECT_EQ(with["debug"]["health"]["attention_causes"], (Json{{"llm.lanes", "gave_up"}}));
    EXPECT_EQ(with["debug"]["dream_lost_steps"], (Json{{"producers", {{{"producer", "weave"}, {"reason", "died"}}}}}));
    EXPECT_EQ(with["debug"]["setup"], (Json{{"onboarded", true}}));
    EXPECT_EQ(with["debug"]["last_failure"]["sql"], "SELECT 1");
}

TEST(HealthReportBody, StoredRecordsOfTheWrongShapeAreNotSent) {
    HealthReportInput in = baseInput();
    // One record is a bare text and the other a list, where an object is expected. Each is left
    // out by itself and the rest of the body is still built.
    in.updateFailure = Json("stack_stale");
    in.lastFailure = Json::array({"dream_crashed"});
    const Json body = healthReportBody(in).body;
    EXPECT_FALSE(body.contains("update_failure"));
    // body is const, and on a const value operator[] must find its key, so this line relies on
    // "debug" being in the body even when both records are dropped.
    EXPECT_FALSE(body["debug"].contains("last_failure"));
}

TEST(HealthReportBody, NativeProcessesAreReducedAndOnlyAListOfObjectsIsSent) {
    HealthReportInput in = baseInput();
    in.snapshot = Json{{"app_version", "3.1.0"},
                       {"native_processes", Json::array({{{"name", "api"}, {"alive", true}, {"pid", 41}, {"restarts", 2}},
                                                         {{"name", "worker"}}})}};
    // The pid is removed and the name, alive and restarts are kept. A field the snapshot lacks is
    // not filled in, so "worker" goes out with its name alone.
    EXPECT_EQ(healthReportBody(in).body["debug"]["native_processes"],
              (Json::array({{{"name", "api"}, {"alive", true}, {"restarts", 2}}, {{"name", "worker"}}})));
    (*in.snapshot)["native_processes"] = Json::array();
    // An empty list is still sent, which tells a runtime without processes apart from one whose
    // list could not be used. The list of texts below is of the second kind and loses its key.
    EXPECT_EQ(healthReportBody(in).body["debug"]["native_processes"], Json::array());
    (*in.snapshot)["native_processes"] = Json::array({"api"});
    EXPECT_FALSE(healthReportBody(in).body["debug"].contains("native_processes"));
}

TEST(HealthChangeReport, SignatureSortsIdsAndCauses) {
    // The parts are joined with a bar: the overall status, the sorted ids, then each cause as
    // key=value. Sorting lets two readings that differ only in the order of their ids compare as
    // equal text.
    EXPECT_EQ(HealthChangeReport::signature("degraded", {"system.watchers", "llm.lanes"}, {{"llm.lanes", "gave_up"}}),
              "degraded|llm.lanes|system.watchers|llm.lanes=gave_up");
    EXPECT_EQ(HealthChangeReport::signature("ok", {}, {}), "ok");
    EXPECT_EQ(HealthChangeReport::signature("down", {"b", "a"}, {}), HealthChangeReport::signature("down", {"a", "b"}, {}));
    // The same status and the same id with another cause must count as a change, so the cause's
    // value has to be in the text and not only its key.
    EXPECT_NE(HealthChangeReport::signature("down", {"a"}, {{"a", "x"}}),
              HealthChangeReport::signature("down", {"a"}, {{"a", "y"}}));
}

// Sets the three fields that go into the signature. The others stay at their defaults.
HealthReading reading(const std::string& overall, std::vector<std::string> ids = {},
                      std::map<std::string, std::string> causes = {}) {
    HealthReading r;
    r.healthOverall = overall;
    r.healthAttentionIDs = std::move(ids);
    r.healthAttentionCauses = std::move(causes);
    return r;
}

TEST(HealthChangeReport, SequenceOfReadingsOnAClock) {
    using namespace std::chrono;
    // A made-up time passed in as an argument, so hours go by in the test without any waiting.
    const auto t0 = system_clock::time_point{} + hours(500000);
    const HealthReading a = reading("ok");
    const HealthReading b = reading("degraded", {"system.watchers", "llm.lanes"}, {{"llm.lanes", "gave_up"}});
    // The same signature as b with the ids in another order. bNewCause differs from b in the cause
    // only.
    const HealthReading bReordered = reading("degraded", {"llm.lanes", "system.watchers"}, {{"llm.lanes", "gave_up"}});
    const HealthReading bNewCause = reading("degraded", {"llm.lanes", "system.watchers"}, {{"llm.lanes", "stuck"}});
    // A default reading is also what readHealthReply returns for a failed request.
    const HealthReading failed{};

    HealthChangeState s;
    // Not before the terms; the next reading after acceptance is the first.
    EXPECT_FALSE(healthChangeDue(s, false, a, t0));
    // The refused call has to leave the state untouched. Had it marked the first reading as
    // reported, the step at 0 s below would not be due.
    EXPECT_FALSE(s.firstReadingReported);
    struct Step {
        double at;  // seconds after t0
        const HealthReading* r;
        bool due;
        const char* why;
    };
    // The hour does not run from the first reading's report, so b may go at 60 s. From there it
    // ends at 3660 s: the changes at 660 and 3000 s are held back and do not replace the stored
    // signature, which is why a is still a change at 3661 s. That report starts the next hour, up
    // to 7261 s, and the new cause goes at 7300 s.
    const std::vector<Step> steps = {
        {0, &a, true, "the first reading, even when fine"},
        {30, &a, false, "the same"},
        {45, &failed, false, "a failed reading changes nothing"},
        {60, &b, true, "the first change goes at once"},
        {120, &bReordered, false, "reordered ids: the same signature"},
        {660, &a, false, "back to A within the hour of B's report"},
        {3000, &bNewCause, false, "a changed cause is a change, but still within the hour"},
        {3661, &a, true, "A again after the hour: the stored signature is still B"},
        {3700, &a, false, "the same as the last reported"},
        {7300, &bNewCause, true, "a changed cause after the hour"},
        {7400, &b, false, "within the hour again"},
    };
    // The steps share s and must run in this order, as each one builds on the reports before it.
    // The cast is needed because seconds held as a double do not convert to the clock's whole
    // ticks by themselves. After the loop the stored signature is bNewCause's, so a is a change in
    // the last check and only the clock can hold it back.
    for (const auto& st : steps)
        EXPECT_EQ(healthChangeDue(s, true, *st.r, t0 + duration_cast<system_clock::duration>(duration<double>(st.at))),
                  st.due)
            << st.at << ": " << st.why;

    // A clock that went back stops as well.
    EXPECT_FALSE(healthChangeDue(s, true, a, t0));
}

}  // namespace
}  // namespace jev
