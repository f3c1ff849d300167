// The real program over a runtime installed by its own install.sh, with the product site pointed at the
// stand-in: going resident sends the health report, whose body the site receives; with reports switched off in
// the runtime's .env, nothing reaches the site.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/text.h"
#include "support/app_process.h"
#include "support/loopback_port.h"
#include "support/product_site.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Empty text for a log that is not there yet, so a wait on it goes on polling and does not fail.
std::string logOf(const jev::test::AppProcess& app) { return jev::readFile(app.log).value_or(""); }

// Calls done about every 50 ms on the calling thread and returns at its first true. The time limit
// is tested only between calls, so a slow done can overrun it.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Copies what the site has received up to this call. A report that arrives later needs another
// call, as in the closing printf of the first test.
std::vector<jev::test::ProductSite::Request> healthReports(const jev::test::ProductSite& site) {
    std::vector<jev::test::ProductSite::Request> out;
    for (auto& r : site.requests())
        if (r.path == "/api/beta-ping") out.push_back(r);
    return out;
}

// Installs a runtime in a temporary directory and kills its server at the end. The destructor's
// body runs before any member is destroyed, so dir still holds the pid file when it is read. The
// environment values live as long as this object, and a test therefore keeps it until the app has
// ended.
struct InstalledRuntime {
    jev::test::TempDir dir;
    std::string version;
    std::vector<std::unique_ptr<jev::test::ScopedEnv>> env;

    InstalledRuntime() {
        const fs::path runtime = dir / "support" / "runtime";
        fs::create_directories(runtime);
        fs::copy(fs::path(JEV_TEST_RESOURCES_DIR) / "jev-template", runtime, fs::copy_options::recursive);
        version = jev::trimWhitespaceAndNewlines(jev::readFile(runtime / "VERSION").value_or(""));
        // Each value is kept in env, so it outlasts the constructor and is still set at the
        // launch. The two entries with std::nullopt carry no value, because a seeded account or a
        // telemetry setting from the surrounding shell would decide whether reports go out.
        auto set = [&](const std::string& name, const std::optional<std::string>& value) {
            env.push_back(std::make_unique<jev::test::ScopedEnv>(name, value));
        };
        set("JEV_DOMO_API_PORT", std::to_string(jev::test::unusedLoopbackPort()));
        set("JEV_DOMO_MCP_PORT", std::to_string(jev::test::unusedLoopbackPort()));
        set("JEV_APP_VERSION", version);
        set("JEV_ADMIN_EMAIL", "ann@example.org");
        set("JEV_ADMIN_PASSWORD", "correct horse battery staple");
        set("JEV_DOMO_SEED_ACCOUNT_EMAIL", std::nullopt);
        set("JEV_TELEMETRY", std::nullopt);
        const std::string install = "bash '" + (deploy() / "install.sh").string() + "' > '" +
                                    (dir / "install.log").string() + "' 2>&1";
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed install is
        // recorded here and the test still runs on.
        EXPECT_EQ(std::system(install.c_str()), 0) << jev::readFile(dir / "install.log").value_or("");
        // Set up and under the current terms: the launch goes resident.
        dir.write("support/runtime/deploy/domo/.jev-domo-state.json",
                  R"({"mcp_token":"token","onboarding_complete":true,"terms_accepted_version":"2026-12-06"})");
    }
    ~InstalledRuntime() {
        auto text = jev::readFile(dir / "support" / "native" / "run" / "jev-runtime.pid");
        // Text without a leading number becomes 0, and kill with 0 would hit the test's own
        // process group, so only values above 1 are used.
        if (text && std::atoi(text->c_str()) > 1) ::kill(std::atoi(text->c_str()), SIGKILL);
    }
    fs::path deploy() const { return dir / "support" / "runtime" / "deploy" / "domo"; }
};

TEST(HealthReportHeadless, GoingResidentSendsTheHealthReport) {
    // Declared first and so destroyed last: the site is still there while rt's destructor stops
    // the runtime.
    jev::test::ProductSite site;
    jev::test::ScopedEnv siteURL("JEV_DOMO_PRODUCT_SITE_URL", site.address());
    InstalledRuntime rt;
    jev::test::AppProcess app = jev::test::launchApp(rt.dir, "stderr", true, {"--headless"});
    // "reported" followed by a space matches only the line of an accepted report. A failed one
    // logs "report failed" and would keep the wait going until the limit.
    ASSERT_TRUE(waitFor([&] { return logOf(app).find("[beta] reported ") != std::string::npos; }, std::chrono::seconds(90)))
        << logOf(app);
    const auto reports = healthReports(site);
    // front() on an empty vector is undefined, so the test must stop here when nothing arrived.
    ASSERT_FALSE(reports.empty());
    const auto body = nlohmann::json::parse(reports.front().body);
    EXPECT_EQ(body["email"], "ann@example.org");
    EXPECT_EQ(body["app_version"], rt.version);
    EXPECT_EQ(body["jev_name"], "Jev");
    EXPECT_EQ(body["debug"]["runtime"], "native");
    // The version comes from the installed runtime's VERSION file, so this keeps holding when the
    // template moves to a new version.
    EXPECT_EQ(reports.front().header("User-Agent"), "JevDomo/" + rt.version + " (beta-ping)");
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(90)), 0);
    std::printf("health reports received: %zu, first %zu bytes: %s\n", healthReports(site).size(),
                reports.front().body.size(), reports.front().body.c_str());
}

TEST(HealthReportHeadless, ReportsSwitchedOffSendNothing) {
    jev::test::ProductSite site;
    jev::test::ScopedEnv siteURL("JEV_DOMO_PRODUCT_SITE_URL", site.address());
    InstalledRuntime rt;
    // Opened for appending, so that what the install wrote stays, including the account the app
    // signs in with. The temporary stream closes at the end of this statement, which puts the line
    // on disk before the app starts.
    std::ofstream(rt.deploy() / ".env", std::ios::app) << "JEV_TELEMETRY=0\n";
    jev::test::AppProcess app = jev::test::launchApp(rt.dir, "stderr", true, {"--headless"});
    // Resident, and a health reading taken: each of those would have sent a report.
    ASSERT_TRUE(waitFor([&] { return logOf(app).find("[health] menu health: ok") != std::string::npos; },
                        std::chrono::seconds(90)))
        << logOf(app);
    kill(app.pid, SIGINT);
    EXPECT_EQ(jev::test::waitAppExit(app.pid, std::chrono::seconds(90)), 0);
    // Counted after the app has exited, so a report sent late or during shutdown would show up as
    // well.
    EXPECT_TRUE(healthReports(site).empty());
    // This shorter text is the start of both "[beta] reported" and "[beta] report failed", so an
    // attempt that never reached the site fails the test too.
    EXPECT_EQ(logOf(app).find("[beta] report"), std::string::npos) << logOf(app);
}

}  // namespace
