// The gate and shape of the reports to the product site, against the stand-in site: the endpoint rows, the
// headers as received, the Local-only refusal that makes no connection, the reports switch and the install id.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "reports/install_id.h"
#include "reports/report_site.h"
#include "support/product_site.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;
namespace fs = std::filesystem;
using jev::SiteReport;
using jev::SiteReply;
using jev::test::ProductSite;
using jev::test::ScopedEnv;
using jev::test::TempDir;

namespace {

// Covers the way of a report from its endpoint row through the local-only gate to the request as
// received, and then the small files that hold the reports switch, the install id and the note
// that a tool has talked. Sending tests point the site variable at a local server or a public
// address before they send, then wait for the completion through sendAndWait. The file tests use a
// temporary support folder and need no site. The order of this array is also the order of sending,
// and the header test pairs requests with it by index.
constexpr SiteReport kAll[] = {SiteReport::healthReport, SiteReport::postbox, SiteReport::feedback, SiteReport::welcome};

// Sends one report and waits for its completion (a refusal completes at once).
SiteReply sendAndWait(jev::ReportSender& sender, SiteReport report, const Json& body, bool localOnly,
                      const std::string& version = "1.4.2") {
    // The completion may run on another thread. The reply is stored before the flag is raised, so
    // once the loop sees the flag the reply is complete.
    std::atomic<bool> done{false};
    SiteReply got;
    sender.send(report, body, version, [localOnly] { return localOnly; }, [&](SiteReply reply) {
        got = std::move(reply);
        done = true;
    });
    // 6000 rounds of 5 ms give at least 30 seconds, more than the longest endpoint timeout of 20.
    for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done.load());
    return got;
}

TEST(ReportSite, EndpointRows) {
    const struct {
        SiteReport report;
        std::string path;
        double timeout;
        std::string agent;
    } rows[] = {
        {SiteReport::healthReport, "/api/beta-ping", 15, "JevDomo/3.1.0 (beta-ping)"},
        {SiteReport::postbox, "/api/postbox", 20, "JevDomo/3.1.0 (postbox)"},
        {SiteReport::feedback, "/api/feedback", 15, "JevDomo/1.0 (feedback)"},
        {SiteReport::welcome, "/api/welcome", 15, "JevDomo/1.0 (welcome-email)"},
    };
    // The version 3.1.0 shows up only in the agents of the health report and the postbox; feedback
    // and welcome say 1.0 whatever version is passed.
    for (const auto& r : rows) {
        const auto row = jev::siteEndpoint(r.report, "3.1.0");
        EXPECT_EQ(row.path, r.path);
        EXPECT_EQ(row.timeoutSeconds, r.timeout);
        EXPECT_EQ(row.userAgent, r.agent);
    }
}

TEST(ReportSite, TheGateLetsThroughOnlyLocalHostsWhileLocalOnlyIsOn) {
    const struct {
        std::string url;
        bool allowedWhileOn;
    } rows[] = {
        {"https://jev.app/api/beta-ping", false},
        {"http://127.0.0.1:8080/api/feedback", true},
        {"http://192.168.1.20/api/welcome", true},
        {"http://[::1]:9000/api/postbox", true},
        {"http://user@10.0.0.5:80/x", true},
        {"http://8.8.8.8/api", false},
        {"http://site.example.local/api", true},
        {"not a url", false},
        {"", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(jev::siteRequestAllowed(r.url, true), r.allowedWhileOn) << r.url;
        // With the switch off the gate judges nothing, so even the empty text and "not a url"
        // pass.
        EXPECT_TRUE(jev::siteRequestAllowed(r.url, false)) << r.url;
    }
}

TEST(ReportSite, HeadersArriveInOrderWithTheCompactBodyAndNoCookie) {
    ProductSite site;
    ScopedEnv base("JEV_DOMO_PRODUCT_SITE_URL", site.address());
    ScopedEnv token("JEV_DOMO_APP_TOKEN", "testtokn0123456789abcdef");
    jev::ReportSender sender;
    // Only feedback is answered 503. Its outcome is still sent, because the outcome tells that the
    // request went out and the status is left for the caller to judge.
    site.script("/api/feedback", {503});
    for (SiteReport report : kAll) {
        const SiteReply reply = sendAndWait(sender, report, Json{{"b", 1}, {"a", "x y"}}, false);
        EXPECT_EQ(reply.outcome, SiteReply::Outcome::sent);
        EXPECT_TRUE(reply.response.answered);
        EXPECT_EQ(reply.response.status, report == SiteReport::feedback ? 503 : 200);
    }
    const auto requests = site.requests();
    // A wrong count must stop the test here, since the loop uses the request's index to read kAll.
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        const auto row = jev::siteEndpoint(kAll[i], "1.4.2");
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, row.path);
        // The body was built with b before a. The Json object sorts its keys and the text has no
        // blanks between tokens, so the bytes can be compared exactly.
        EXPECT_EQ(r.body, R"({"a":"x y","b":1})");
        // Collects just these three headers in the order received, so that others the HTTP client
        // adds, such as Host, do not disturb the comparison.
        std::vector<std::string> ours;
        for (const auto& [name, value] : r.headers) {
            EXPECT_NE(name, "Cookie");
            if (name == "Content-Type" || name == "X-Jev-App-Token" || name == "User-Agent") ours.push_back(name + ": " + value);
        }
        EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", "X-Jev-App-Token: testtokn0123456789abcdef",
                                                  "User-Agent: " + row.userAgent}));
    }
}

TEST(ReportSite, LocalOnlyRefusesAPublicSiteWithoutAConnectionAndSaysSo) {
    ProductSite site;
    // A public address: nothing may leave, so nothing reaches the stand-in either (it would be a bug if it did).
    ScopedEnv base("JEV_DOMO_PRODUCT_SITE_URL", "https://reports.jev.app");
    jev::ReportSender sender;
    const struct {
        SiteReport report;
        std::string line;  // empty: the letter's refusal is its alert, shown by the postbox
    } rows[] = {
        {SiteReport::healthReport, "[beta] report not sent: Local only is on"},
        {SiteReport::postbox, ""},
        {SiteReport::feedback, "[feedback] not sent: Local only is on"},
        {SiteReport::welcome, "[beta] welcome email not sent: Local only is on"},
    };
    for (const auto& r : rows) {
        jev::LogCapture log;
        EXPECT_EQ(sendAndWait(sender, r.report, Json::object(), true).outcome, SiteReply::Outcome::refusedLocalOnly);
        // Comparing the whole list also shows that the refusal logs nothing besides this line.
        if (!r.line.empty()) EXPECT_EQ(log.lines(), std::vector<std::string>{r.line});
        else EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(jev::localOnlyRefusal(SiteReport::postbox),
              "Local only is on, so the letter was not sent. Turn Local only off in Settings to send it.");
    // A private site address is local: the reports go.
    ScopedEnv local("JEV_DOMO_PRODUCT_SITE_URL", site.address());
    EXPECT_EQ(sendAndWait(sender, SiteReport::welcome, Json::object(), true).outcome, SiteReply::Outcome::sent);
    // The count runs from the site's start, so this one connection is the welcome report and the
    // four refusals added none.
    EXPECT_EQ(site.connections(), 1);
}

TEST(ReportSite, ABodyThatCannotBeWrittenIsNotSent) {
    ProductSite site;
    ScopedEnv base("JEV_DOMO_PRODUCT_SITE_URL", site.address());
    jev::ReportSender sender;
    // These two bytes are not valid UTF-8, and the JSON library throws when asked to write them
    // out. The sender has to turn that into an outcome of its own, before it opens a connection.
    EXPECT_EQ(sendAndWait(sender, SiteReport::feedback, Json{{"message", "\xff\xfe"}}, false).outcome,
              SiteReply::Outcome::notSerialisable);
    EXPECT_EQ(site.connections(), 0);
}

TEST(ReportSite, BuildSettingsHaveTheirForm) {
    // With both variables unset the built-in values are used. Only their form is checked, so the
    // test holds for any values of that form.
    ScopedEnv base("JEV_DOMO_PRODUCT_SITE_URL", std::nullopt);
    ScopedEnv token("JEV_DOMO_APP_TOKEN", std::nullopt);
    const std::string t = jev::applicationToken();
    ASSERT_EQ(t.size(), 24u);
    // The search starts at index 8: the first eight characters are free, and the remaining sixteen
    // of the 24 must be hexadecimal digits.
    EXPECT_EQ(t.find_first_not_of("0123456789abcdefABCDEF", 8), std::string::npos) << t;
    EXPECT_EQ(jev::productSiteBaseURL().rfind("https://", 0), 0u);
    EXPECT_EQ(jev::hostOfURL(jev::productSiteBaseURL() + "/api/beta-ping").find('/'), std::string::npos);
}

TEST(ReportFiles, TelemetryAndTheMarkerSwitchReportsOff) {
    TempDir support("reportsoff");
    const struct {
        std::optional<std::string> telemetry;
        bool on;
    } rows[] = {{std::nullopt, true}, {"0", false}, {"false", true}, {"off", true}, {" 0", true}, {"00", true}, {"1", true}};
    // Only the exact text "0" switches reports off. " 0", "00", "false" and "off" all leave them
    // on, so the value is neither trimmed nor read as a number.
    for (const auto& r : rows)
        EXPECT_EQ(jev::ReportFiles::healthReportsOn(r.telemetry, support.path()), r.on) << r.telemetry.value_or("<none>");
    // The marker is read on every call: added, reports are off; removed, on again.
    fs::create_directory(support / "health-reports-off");
    EXPECT_FALSE(jev::ReportFiles::healthReportsOn(std::nullopt, support.path()));
    fs::remove(support / "health-reports-off");
    EXPECT_TRUE(jev::ReportFiles::healthReportsOn(std::nullopt, support.path()));
}

TEST(ReportFiles, InstallIdForms) {
    // An id is accepted in the hyphenated form alone, in either case and with blanks around it.
    // The same digits without hyphens or in braces count as no id and are replaced.
    const struct {
        std::optional<std::string> file;
        std::optional<std::string> id;  // none: a new one
        bool rewritten;
    } rows[] = {
        {"6F1C2B3A-1234-4ABC-9DEF-0123456789AB\n", "6f1c2b3a-1234-4abc-9def-0123456789ab", false},
        {"  6f1c2b3a-1234-4abc-9def-0123456789ab  ", "6f1c2b3a-1234-4abc-9def-0123456789ab", false},
        {"not an id", std::nullopt, true},
        {"6f1c2b3a12344abc9def0123456789ab", std::nullopt, true},
        {"{6f1c2b3a-1234-4abc-9def-0123456789ab}", std::nullopt, true},
        {std::nullopt, std::nullopt, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file.value_or("<no file>"));
        TempDir support("installid");
        if (r.file) support.write("install-id", *r.file);
        const std::string id = jev::ReportFiles::healthReportInstallID(support.path());
        EXPECT_TRUE(jev::ReportFiles::isCanonicalUUID(id));
        // The id is handed out in lower case even when the file has capitals, as in the first row.
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
        if (r.id) EXPECT_EQ(id, *r.id);
        const std::string stored = jev::readFile(support / "install-id").value_or("");
        if (r.rewritten) {
            EXPECT_EQ(stored, id);
            struct stat st{};
            ASSERT_EQ(::stat((support / "install-id").c_str(), &st), 0);
            // The mask drops the file type bits, leaving the permissions: a newly written id may
            // be read and written by its owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            // A usable file stays byte for byte as it was, capitals and blanks included; the
            // tidying happens only in the returned value.
            EXPECT_EQ(stored, *r.file);
        }
        EXPECT_EQ(jev::ReportFiles::healthReportInstallID(support.path()), id) << "the id is kept";
    }
    // Forgotten, the next use makes a new one; without a support folder each use makes one and none is written.
    TempDir support("forget");
    const std::string first = jev::ReportFiles::healthReportInstallID(support.path());
    jev::ReportFiles::forgetHealthReportInstallID(support.path());
    // Forgetting twice must do no harm: the second call finds no file.
    jev::ReportFiles::forgetHealthReportInstallID(support.path());
    EXPECT_FALSE(fs::exists(support / "install-id"));
    EXPECT_NE(jev::ReportFiles::healthReportInstallID(support.path()), first);
    const fs::path missing = support / "gone";
    // With nowhere to store an id, two calls give two different ones, and the missing folder is
    // not created for it.
    EXPECT_NE(jev::ReportFiles::healthReportInstallID(missing), jev::ReportFiles::healthReportInstallID(missing));
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ReportFiles, AToolsTalkIsRememberedPerInstallId) {
    TempDir support("talk");
    const std::string id = jev::ReportFiles::healthReportInstallID(support.path());
    EXPECT_FALSE(jev::ReportFiles::toolTalkRemembered(support.path()));
    // The note holds the install id itself, so it counts only as long as it matches the current
    // id.
    support.write("tool-has-talked", id + "\n");
    EXPECT_TRUE(jev::ReportFiles::toolTalkRemembered(support.path())) << "a line end after the id";
    const auto before = fs::last_write_time(support / "tool-has-talked");
    jev::ReportFiles::noteToolCheckIn(support.path());
    EXPECT_EQ(jev::readFile(support / "tool-has-talked"), id + "\n") << "not rewritten";
    // The unchanged time, together with the line end still in place, shows that a check-in writes
    // nothing when the note already matches.
    EXPECT_EQ(fs::last_write_time(support / "tool-has-talked"), before);
    // A new install id: the next check-in writes it.
    jev::ReportFiles::forgetHealthReportInstallID(support.path());
    EXPECT_FALSE(jev::ReportFiles::toolTalkRemembered(support.path()));
    jev::ReportFiles::noteToolCheckIn(support.path());
    // The new note is the bare id without a line end, and it is the same id that later calls
    // return.
    EXPECT_EQ(jev::readFile(support / "tool-has-talked"), jev::ReportFiles::healthReportInstallID(support.path()));
    EXPECT_TRUE(jev::ReportFiles::toolTalkRemembered(support.path()));
}

}  // namespace
