// The health report as the product wires it, against the real runtime server and the product-site stand-in on a
// manual clock: the bodies the site receives with and without the current terms, the gate, the resends without
// the runtime's version, the retries after failures, update-failure settling, and the reports that a health
// reading and a set-up fact ask for.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/clean_stop.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/updates_api.h"
#include "app/iso_time.h"
#include "app/resident_session.h"
#include "app/setup_facts.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "platform/fake/fakes.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/product_site.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;

namespace {

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call can read it. A folder that does not exist makes the write fail silently, which is why the
// fixture creates the support folder first.
void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

constexpr const char* kInstallID = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// Given to the app as its own token and also planted in a failure's log tail by fullStory, so that
// the redaction can be checked against a value the app knows.
constexpr const char* kMcpToken = "mcp-tok-5a7c9e11d3";

// The runtime's engine records as a test gives them; the rest of the runtime is not needed here.
struct RecordsRuntime final : jev::RuntimeApi {
    // Both start empty, which stands for a runtime with no record to give; fullStory fills them
    // through the fixture's runtime pointer.
    std::optional<Json> dream, dead;
    void stopServicesForTerms() override {}
    // Answers "not healthy" at once, inside the call, so nothing in a test waits on this runtime.
    void waitForHealth(int, std::function<void(int)>, std::function<void(bool)> done) override {
        if (done) done(false);
    }
    std::optional<Json> dreamHealthRecord() const override { return dream; }
    std::optional<Json> deadProducersRecord() const override { return dead; }
};

// Member order matters here: the site must exist before its address goes into the environment, and
// both the environment and the log capture must be in place before the constructor body makes the
// app.
struct HeartbeatFixture : jev::test::AppFixture {
    jev::test::ProductSite site;
    jev::test::ScopedEnv siteEnv{"JEV_DOMO_PRODUCT_SITE_URL", site.address()};
    // An address in this variable stops reports altogether, as the account test shows, so one left
    // in the developer's own shell must not reach these tests.
    jev::test::ScopedEnv seedEnv{"JEV_DOMO_SEED_ACCOUNT_EMAIL", std::nullopt};
    jev::test::ScopedEnv telemetryEnv{"JEV_TELEMETRY", std::nullopt};
    jev::test::RuntimeServer server;
    // Not owned: the object moves into the app's features, and this pointer only lets a test
    // change its records afterwards.
    RecordsRuntime* runtime = nullptr;
    jev::LogCapture log;

    HeartbeatFixture() {
        auto rt = std::make_unique<RecordsRuntime>();
        // The raw pointer has to be taken before the move below, which leaves rt empty.
        runtime = rt.get();
        jev::Features features;
        features.runtime = std::move(rt);
        make(std::move(features));
        // The set-up facts are reached through a free function and not through the app, so they
        // are cleared here to keep one test's step or page out of the next test's report.
        jev::setupFacts().clear();
        std::filesystem::create_directories(support());
        writeText(support() / "install-id", kInstallID);
        app->supportFiles().setDeployDir(server.deployDir());
        app->session().setSessionCookieHeader(server.login());
        app->supportFiles().setMcpToken(kMcpToken);
        app->setup().setAccount("ann@example.org", "pw-hunter2-secret");
        // This is the version the reports carry as stack_version until a test sets another one.
        server.control(Json{{"app_version", "3.0.9"}});
    }
    void acceptTerms() { app->terms().recordAcceptance(app->terms().version()); }
    // Keeps the order in which the site received the requests, so back() is the latest report and
    // front() the first. Failed attempts are included, since the site records a request whatever
    // it answers.
    std::vector<jev::test::ProductSite::Request> reports() const {
        std::vector<jev::test::ProductSite::Request> out;
        for (auto& r : site.requests())
            if (r.path == "/api/beta-ping") out.push_back(r);
        return out;
    }
    // Counts both outcomes from the log, because a report is finished only when its reply has been
    // handled, which is later than its arrival at the site. Every attempt adds one, so a first
    // send and one retry give 2.
    std::size_t settled() const {
        return log.count("[beta] reported ") + log.count("[beta] report failed (");
    }
    // Waits until one more report has been answered and its reply settled.
    void waitSettled(std::size_t before) {
        ASSERT_TRUE(jev::pumpMainUntil([&] { return settled() > before; })) << "no report settled";
    }
    // The count is taken before the send so that even a very quick reply is noticed. A report
    // answered with an error counts as settled too, and its body is returned just the same.
    Json send() {
        const std::size_t before = settled();
        app->reports().sendBetaHeartbeat();
        waitSettled(before);
        return Json::parse(reports().back().body);
    }
    // For use only when a report falls due within the given time, as it waits for one to settle.
    // Where no report is expected, the tests move the scheduler themselves and pump what is
    // pending.
    void advance(double seconds) {
        const std::size_t before = settled();
        scheduler.advance(seconds);
        waitSettled(before);
    }
    // The comparison adds 1 or 0, and a request without a path counts as an empty path.
    int pathsAsked(const std::string& path) const {
        int n = 0;
        for (const auto& r : server.requests()) n += r.value("path", "") == path;
        return n;
    }
    // Serves as the sign that a report was begun: a snapshot asks the runtime for its health, so
    // an unchanged count means the report was stopped before that.
    int healthAsked() const { return pathsAsked("/health"); }
    // Sets what the runtime server answers from now on; the app learns of it only at its next
    // reading or report.
    void health(const Json& body) {
        auto reply = server.request("POST", "/__test__/health", body.dump(), server.testHeaders());
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // One health reading, which (being the first) asks for a report: waited on until that report settled.
    Json readHealth() {
        // Needs the current terms accepted and a reading that is the first or differs from the
        // last one. Otherwise no report is asked for and the wait fails.
        const std::size_t before = settled();
        app->reports().refreshHealthOverall();
        waitSettled(before);
        return Json::parse(reports().back().body);
    }
    // The parts of a body that come from this build and this machine's runtime, put into an expected body.
    void fillBuildParts(Json& expected, const Json& got) {
        const std::string version = app->supportFiles().bundledAppVersion();
        expected["app_version"] = version;
        // The skew flag exists only beside a runtime version: with 3.0.9 from the server it is
        // true for any build that is not 3.0.9.
        if (expected.contains("stack_version")) expected["debug"]["skew"] = expected["stack_version"] != version;
        if (auto installed = app->updates().installedAppVersion()) expected["debug"]["installed_version"] = *installed;
        // The processes differ from machine to machine, so they are copied from the received body
        // and cannot fail the comparison. What is tested is that each entry has no key beyond
        // name, alive and restarts.
        if (got["debug"].contains("native_processes")) {
            for (const auto& p : got["debug"]["native_processes"])
                for (auto it = p.begin(); it != p.end(); ++it)
                    EXPECT_TRUE(it.key() == "name" || it.key() == "alive" || it.key() == "restarts") << it.key();
            expected["debug"]["native_processes"] = got["debug"]["native_processes"];
        }
    }
};

// Everything a full report can carry, set up on the fixture.
void fullStory(HeartbeatFixture& f) {
    // The two names are trimmed differently, and the golden bodies hold both results: the
    // operator's name arrives as "Ann Lee\n" with its newline, the other as "Nova" with nothing
    // around it.
    f.app->setup().setIdentity({.operatorName = " \tAnn Lee\n", .jevName = "  Nova \n"});
    // Only the key "codex" is reported, as the list ["codex"]; the name inside it stays out of the
    // body.
    writeText(f.support() / "surfaces-written.json", R"({"surfaces":{"codex":{"name":"jev"}}})");
    // The file is empty because its presence alone makes operator_stopped true.
    writeText(f.support() / ".operator-stopped", "");
    jev::CleanStop::write(jev::CleanStopHow::quit, *jev::parseIso8601("2026-12-17T08:00:00Z"), "3.0.9", f.support());
    // One byte under 1.5 thousand million, which the body must show as the whole number 1. The
    // cast holds because the fixture's platform is made of fakes.
    static_cast<jev::FakeDiskSpace&>(*f.platform->diskSpace).set(1'499'999'999ULL);
    const std::string home = f.home().string();
    // The version 3.1.0 is not the 3.0.9 that the runtime reports, so this failure is still open
    // and stays in the body. In the log tail the whole path, subfolders included, must become
    // [path], while the next line, "done", survives.
    f.app->defaults().set("jevLastUpdateFailure",
                          Json{{"kind", "stack_stale"},
                               {"detail", "the runtime still reports 3.0.9"},
                               {"app_version", "3.1.0"},
                               {"at", "2026-12-16T10:00:00Z"},
                               {"log_tail", "staging " + home + "/.local/share/runtime\ndone"}});
    // Holds one thing for each rule of the last failure: a home path and the token to be replaced
    // in the log tail, and sql and cause_types, which are sent only with the current terms.
    f.app->defaults().set("jevLastRuntimeFailure",
                          Json{{"kind", "dream_crashed"},
                               {"detail", "dream cycle crashed: KeyError"},
                               {"app_version", "3.0.9"},
                               {"at", "2026-12-17T07:00:00Z"},
                               {"log_tail", "reading " + home + "/notes\nsent token " + std::string(kMcpToken)},
                               {"sql", "SELECT 1"},
                               {"cause_types", {"KeyError"}}});
    // The key "other" is there to be dropped; the two known keys pass.
    f.runtime->dream = Json{{"last_completed_age_days", 2}, {"consecutive_failures", 1}, {"other", 7}};
    Json producers = Json::array();
    // Fifteen entries go in and the golden body expects ten, p0 to p9, so the cap and the kept
    // order are both tested.
    for (int i = 0; i < 15; ++i) producers.push_back({{"producer", "p" + std::to_string(i)}, {"reason", "died"}});
    f.runtime->dead = Json{{"producers", producers}, {"at", "2026-12-17T06:00:00Z"}};
    // The first check has a three-piece id that must be reported as source.documents, with its
    // cause and detail. The second has neither, so it adds only its id, and being self-healing
    // does not keep it out of the attention count of 2.
    f.health({{"status", "degraded"},
              {"checks", Json::array({{{"id", "source.documents.pdf"}, {"status", "degraded"}, {"owner", "you"},
                                       {"cause", "stuck_files"}, {"detail", {{"stuck", 3}}}},
                                      {{"id", "system.watchers"}, {"status", "degraded"}, {"self_healing", true}}})}});
}

TEST(HealthReport, GoldenBodyWithTheCurrentTerms) {
    HeartbeatFixture f;
    fullStory(f);
    f.acceptTerms();
    // Set-up is under way, at the model step.
    f.app->supportFiles().setOnboardingComplete(false);
    // The facts must be in place before the reading below, since that reading asks for the report
    // that carries them. The ones left unset appear with their defaults, such as tool_talked
    // false.
    jev::setupFacts().change([](jev::SetupFactsHeld& held) {
        held.step = "your-model";
        held.page = "api-key";
        held.toolsFound = 3;
        held.toolsContinued = true;
        held.modelCheck = "passed";
        return true;
    });
    const Json got = f.readHealth();
    Json lost = Json::array();
    for (int i = 0; i < 10; ++i) lost.push_back({{"producer", "p" + std::to_string(i)}, {"reason", "died"}});
    // In this notation a list made up wholly of pairs that start with a text becomes an object and
    // any other list an array. So {"codex"} is the array ["codex"], while the doubled braces
    // around an attention cause give an object.
    Json expected = {
        {"install_id", kInstallID},
        {"email", "ann@example.org"},
        {"operator_name", "Ann Lee\n"},
        {"jev_name", "Nova"},
        {"surfaces", {"codex"}},
        {"stack_version", "3.0.9"},
        {"update_failure",
         {{"kind", "stack_stale"},
          {"detail", "the runtime still reports 3.0.9"},
          {"app_version", "3.1.0"},
          {"at", "2026-12-16T10:00:00Z"},
          {"log_tail", "staging [path]\ndone"}}},
        {"debug",
         {{"runtime", "native"},
          {"free_disk_gb", 1},
          {"health",
           {{"overall", "degraded"},
            {"attention", 2},
            {"attention_ids", {"source.documents", "system.watchers"}},
            {"attention_detail", {{"source.documents", {{"stuck", 3}}}}},
            {"attention_causes", {{"source.documents", "stuck_files"}}}}},
          {"dream", {{"last_completed_age_days", 2}, {"consecutive_failures", 1}}},
          {"dream_lost_steps", {{"producers", lost}, {"at", "2026-12-17T06:00:00Z"}}},
          {"setup",
           {{"onboarded", false},
            {"step", "your-model"},
            {"page", "api-key"},
            {"tool_talked", false},
            {"tools_screen", {{"found", 3}, {"continued", true}}},
            {"model_step", {{"choice", "sponsored"}, {"provider", "jev"}, {"link_waiting", false}, {"check", "passed"}}}}},
          {"operator_stopped", true},
          {"last_stop", {{"at", "2026-12-17T08:00:00Z"}, {"how", "quit"}}},
          {"last_failure",
           {{"kind", "dream_crashed"},
            {"detail", "dream cycle crashed: KeyError"},
            {"app_version", "3.0.9"},
            {"at", "2026-12-17T07:00:00Z"},
            {"log_tail", "reading [path]\nsent token [redacted]"},
            {"sql", "SELECT 1"},
            {"cause_types", {"KeyError"}}}}}}};
    f.fillBuildParts(expected, got);
    EXPECT_EQ(got, expected) << got.dump(2);
    // The bytes as sent: compact, keys sorted.
    EXPECT_EQ(f.reports().back().body, expected.dump());
    // The version in the header is the bundled app's, not the runtime's 3.0.9.
    EXPECT_EQ(f.reports().back().header("User-Agent"), "JevDomo/" + f.app->supportFiles().bundledAppVersion() + " (beta-ping)");
    // Nothing of the operator's home, nor the token, left the machine.
    EXPECT_EQ(f.reports().back().body.find(f.home().string()), std::string::npos);
    EXPECT_EQ(f.reports().back().body.find(kMcpToken), std::string::npos);
}

TEST(HealthReport, GoldenBodyWithoutTheCurrentTerms) {
    HeartbeatFixture f;
    fullStory(f);
    // No reading asks for a report without the terms: the daily one is sent directly.
    const Json got = f.send();
    // Against the body with the terms, this one lacks health, dream_lost_steps and setup, and its
    // last_failure has no sql or cause_types. The update failure and the rest of the debug part
    // are the same.
    Json expected = {
        {"install_id", kInstallID},
        {"email", "ann@example.org"},
        {"operator_name", "Ann Lee\n"},
        {"jev_name", "Nova"},
        {"surfaces", {"codex"}},
        {"stack_version", "3.0.9"},
        {"update_failure",
         {{"kind", "stack_stale"},
          {"detail", "the runtime still reports 3.0.9"},
          {"app_version", "3.1.0"},
          {"at", "2026-12-16T10:00:00Z"},
          {"log_tail", "staging [path]\ndone"}}},
        {"debug",
         {{"runtime", "native"},
          {"free_disk_gb", 1},
          {"dream", {{"last_completed_age_days", 2}, {"consecutive_failures", 1}}},
          {"operator_stopped", true},
          {"last_stop", {{"at", "2026-12-17T08:00:00Z"}, {"how", "quit"}}},
          {"last_failure",
           {{"kind", "dream_crashed"},
            {"detail", "dream cycle crashed: KeyError"},
            {"app_version", "3.0.9"},
            {"at", "2026-12-17T07:00:00Z"},
            {"log_tail", "reading [path]\nsent token [redacted]"}}}}}};
    f.fillBuildParts(expected, got);
    EXPECT_EQ(got, expected) << got.dump(2);
    EXPECT_EQ(f.reports().back().body, expected.dump());
}

TEST(HealthReport, TheAccountAddressComesFromSetUpOrTheEnvAndNeverFromASeededAccount) {
    HeartbeatFixture f;
    // With no address held by set-up, the report has to fall back on the runtime's own.
    f.app->setup().setAccount("", "");
    // The runtime's .env holds the account the runtime was set up with.
    EXPECT_EQ(f.send()["email"], f.server.adminEmail());

    // A seeded account sends nothing: no snapshot is even asked for.
    const int asked = f.healthAsked();
    {
        jev::test::ScopedEnv seeded("JEV_DOMO_SEED_ACCOUNT_EMAIL", "seed@example.org");
        f.app->reports().sendBetaHeartbeat();
    }
    EXPECT_EQ(f.healthAsked(), asked);
    // Reports switched off send nothing either.
    writeText(f.support() / "health-reports-off", "");
    // The seeded variable is gone again at the closing brace above, so here only the switch file
    // can be what stops the report.
    f.app->reports().sendBetaHeartbeat();
    EXPECT_EQ(f.healthAsked(), asked);
    EXPECT_EQ(f.reports().size(), 1u);
}

TEST(HealthReport, ARuntimeThatIsDownGivesThreeResendsWithoutTheStackVersion) {
    HeartbeatFixture f;
    f.server.stop();
    const Json first = f.send();
    EXPECT_FALSE(first.contains("stack_version"));
    EXPECT_FALSE(first["debug"].contains("skew"));
    EXPECT_FALSE(first["debug"].contains("native_processes"));
    EXPECT_EQ(f.log.count("[beta] reported " + f.app->supportFiles().bundledAppVersion() + " / stack unknown"), 1u);
    // Each step of 300 seconds brings one resend, which makes 4 reports with the first.
    for (int i = 0; i < 3; ++i) f.advance(300);
    EXPECT_EQ(f.reports().size(), 4u);
    // The counter is back at 0: nothing more is scheduled for this report.
    const std::size_t pending = f.scheduler.pendingCount();
    // A fifth report would show either as a request or as a changed number of pending timers. As
    // none is expected there is nothing to wait for, so the main queue is only drained.
    f.scheduler.advance(300);
    jev::pumpMainPending();
    EXPECT_EQ(f.reports().size(), 4u);
    EXPECT_EQ(f.scheduler.pendingCount(), pending);
}

TEST(HealthReport, AHealthAnswerThatIsNotJsonSendsTheReportWithoutTheStackVersion) {
    HeartbeatFixture f;
    // The status is 200 on purpose: a successful answer with an unreadable body must be treated
    // like no answer, and not stop the report.
    f.server.control(Json{{"faults", Json::array({Json{{"path", "/health"}, {"status", 200}, {"body", "<html>ok</html>"},
                                                       {"content_type", "text/html"}}})}});
    const Json got = f.send();
    EXPECT_FALSE(got.contains("stack_version"));
    EXPECT_TRUE(f.log.contains("/ stack unknown"));
}

TEST(HealthReport, TheSiteFailingFourTimesGivesRetriesAt300600And900ThenGivesUp) {
    HeartbeatFixture f;
    // One status is used up per request, so the first send and its three retries all fail.
    f.site.script("/api/beta-ping", {500, 500, 500, 500});
    f.send();
    EXPECT_TRUE(f.log.contains("[beta] report failed (HTTP 500); retrying in 300s"));
    // Nothing before its time.
    f.scheduler.advance(299);
    jev::pumpMainPending();
    EXPECT_EQ(f.reports().size(), 1u);
    // 299 seconds have passed already, so this one second reaches the 300 exactly.
    f.advance(1);
    EXPECT_TRUE(f.log.contains("[beta] report failed (HTTP 500); retrying in 600s"));
    f.advance(600);
    EXPECT_TRUE(f.log.contains("[beta] report failed (HTTP 500); retrying in 900s"));
    f.advance(900);
    EXPECT_EQ(f.reports().size(), 4u);
    // The fourth failure ends the series after 300 + 600 + 900 seconds, and no fourth wait is
    // logged.
    EXPECT_EQ(f.log.count("[beta] report failed (HTTP 500); giving up until the next daily run"), 1u);
    // Giving up ends this report only; the setting that allows reports stays on.
    EXPECT_EQ(f.app->reports().healthReportsOn(), true);
}

TEST(HealthReport, AnUpdateFailureIsSettledOnceTheRuntimeHasItsVersion) {
    HeartbeatFixture f;
    const Json record = {{"kind", "stack_stale"}, {"detail", "not applied"}, {"app_version", "1.4.0"}, {"at", "2026-12-16T10:00:00Z"}};
    f.app->defaults().set("jevLastUpdateFailure", record);
    // 1.3.9 is short of the failure's 1.4.0, so the record goes out unchanged and stays stored.
    f.server.control(Json{{"app_version", "1.3.9"}});
    EXPECT_EQ(f.send()["update_failure"], record);
    EXPECT_TRUE(f.app->defaults().contains("jevLastUpdateFailure"));
    f.server.control(Json{{"app_version", "1.4.0"}});
    // The version is learned while this very report is made, so the record is already missing from
    // its body and not just from the next one.
    EXPECT_FALSE(f.send().contains("update_failure"));
    EXPECT_FALSE(f.app->defaults().contains("jevLastUpdateFailure"));
}

TEST(HealthReport, SetUpFactsOnThreeThreadsGiveOneReportAndNoneBeforeTheTerms) {
    HeartbeatFixture f;
    f.app->supportFiles().setOnboardingComplete(false);
    const int asked = f.healthAsked();
    // Without the terms the fact must not even set the queued flag, or it could hold back the
    // request made after they are accepted.
    f.app->reports().reportSetupFact();
    EXPECT_FALSE(jev::setupFacts().held().reportQueued);
    jev::pumpMainPending();
    EXPECT_EQ(f.healthAsked(), asked) << "nothing queued before the terms";

    f.acceptTerms();
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { f.app->reports().reportSetupFact(); });
    // The main thread joins all three before it pumps its queue, so every fact has been handed in
    // by the time waitSettled runs main-thread work.
    for (auto& t : threads) t.join();
    // Nothing has settled in this test so far, so 0 is the right starting count even if the report
    // is already finished.
    f.waitSettled(0);
    // A report sent afterwards is the second one: the three facts gave one.
    f.send();
    EXPECT_EQ(f.reports().size(), 2u);
    // The first report came from the facts. Since the fixture cleared them and this test sets
    // none, only onboarded is left in the set-up part.
    EXPECT_EQ(Json::parse(f.reports().front().body)["debug"]["setup"], (Json{{"onboarded", false}}));
}

TEST(HealthReport, HealthReadingsAskForAReportOnlyWhenTheyChange) {
    HeartbeatFixture f;
    f.acceptTerms();
    f.readHealth();  // the first reading
    EXPECT_EQ(f.reports().size(), 1u);
    // The same reading again: nothing; then a change: reported at once.
    const int unread = f.pathsAsked("/timeline/unread");
    f.app->reports().refreshHealthOverall();
    // A reading that sends nothing gives no report to wait for, so a new request for the unread
    // count is taken as the sign that this second reading has run.
    ASSERT_TRUE(jev::pumpMainUntil([&] { return f.pathsAsked("/timeline/unread") > unread; }));
    EXPECT_EQ(f.reports().size(), 1u);
    // The overall status now differs from the first reading, which is what makes readHealth usable
    // a second time.
    f.health({{"status", "down"}, {"checks", Json::array({{{"id", "system.watchers"}, {"status", "down"}}})}});
    const Json changed = f.readHealth();
    EXPECT_EQ(changed["debug"]["health"]["overall"], "down");
    EXPECT_EQ(f.reports().size(), 2u);
}

}  // namespace
