// Classification of a failed install from its output: every class over sample outputs in both runtime modes,
// the exact page words, escaping of the display name, the rollback line, and what handleInstallFailure does with
// the application (status, set-up page, trouble page).
#include <gtest/gtest.h>

#include <fstream>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "failure_test_support.h"
#include "platform/main_loop.h"
#include "pages/runtime_pages.h"
#include "runtime/install_failure.h"
#include "support/app_fixture.h"

using jev::classifyInstallFailure;
using jev::InstallFailure;
using jev::InstallFailureContext;
using jev::test::AppFixture;
using jev::test::RecordingShell;

namespace {

// Pins down how the output of a failed install becomes what the user sees. The first tests call
// classifyInstallFailure with a hand-made context and render the outcome's view through pageOf,
// comparing the wording exactly. The HandleInstallFailureTest cases send output through
// handleInstallFailure on a fixture app, where the mode, the rollback offer and the back link come
// from the staged deploy, the migration marker and the recorded trouble page. Docker markers are
// expected to win over phrases, and in native mode output can also end on the trouble page or on
// an explained page.
constexpr const char* kDockerLink = "<div class=\"signal\"><a href=\"jevdomo://docker\">Open Docker Desktop</a></div>";
// Holds the name Jev literally, so it fits only pages made for that name; the escaping test
// searches for its own name instead.
constexpr const char* kRollbackLine =
    "<div class=\"signal\"><a href=\"jevdomo://back-to-docker\">Go back to Docker for now</a><span> — your memory "
    "never left it; Jev returns exactly as it was, and the move stays available for another try.</span></div>";

std::string signal(const std::string& text) { return "<div class=\"signal\"><span>" + text + "</span></div>"; }

// The page the shell is given for an outcome's view.
jev::SetupShellPage pageOf(const jev::InstallFailureOutcome& outcome) {
    return jev::Pages::installFailurePage(outcome.view);
}

// Starts from a name that escaping leaves unchanged, so expected pages can be written out
// literally. The arguments vary only the mode and the rollback offer; the back link is fixed and
// must come out on the page as given.
InstallFailureContext context(bool native, bool rollback = false) {
    InstallFailureContext c;
    c.jev = "Jev";
    c.native = native;
    c.dockerRollback = rollback;
    c.backURL = "jevdomo://soul";
    return c;
}

}  // namespace

// The native samples open with a JEV_DOCKER_ line so that they reach the phrase classes. Without
// one, native output such as "the script broke" goes to the trouble page, as a later test shows.
// With it, "context deadline exceeded" gives download-timed-out and "something odd" gives other.
TEST(InstallFailureClassification, PhraseClassesAndTheirPages) {
    const std::string tryAgainMore = signal("Then click Try again. If it keeps failing, open More info below.");
    // A row is one output in one mode with the words expected for it. Native rows leave out the
    // advice about Docker Desktop unless the daemon itself is down: the native download row loses
    // the Docker hint in its lead, the one in its first step and the link that ends the Docker
    // body.
    struct Case {
        const char* name;
        std::string output;
        bool native;
        bool rollback;
        std::string kind, title, lead, body;
    } cases[] = {
        {"daemon down (docker)", "Cannot connect to the Docker daemon at unix:///var/run/docker.sock.", false, false,
         "daemon-down", "Docker isn't running.",
         "Jev runs on Docker Desktop. Open Docker, wait for it to finish starting, then try again.",
         signal("Open Docker Desktop and let it settle (its whale in the tray stops animating).") +
             signal("Then click Try again below.") + kDockerLink},
        {"daemon down by marker (native, nothing explained)", "JEV_DOCKER_NOT_RUNNING: docker is off", true, true,
         "daemon-down", "Docker isn't running.",
         "Jev runs on Docker Desktop. Open Docker, wait for it to finish starting, then try again.",
         signal("Open Docker Desktop and let it settle (its whale in the tray stops animating).") +
             signal("Then click Try again below.") + kDockerLink},
        {"daemon down by client error (native)",
         "JEV_DOCKER_CHECK: looking\nCannot connect to the Docker daemon. Is the docker daemon running?", true, false,
         "daemon-down", "Docker isn't running.",
         "Jev runs on Docker Desktop. Open Docker, wait for it to finish starting, then try again.",
         signal("Open Docker Desktop and let it settle (its whale in the tray stops animating).") +
             signal("Then click Try again below.") + kDockerLink},
        {"download (docker)", "failed to solve: DeadlineExceeded", false, false, "download-timed-out",
         "A component took too long to download.",
         "Jev needed to fetch part of its runtime and it timed out. Usually a slow network, or Docker still warming "
         "up.",
         signal("Check you are online and that Docker Desktop has finished starting.") +
             signal("Then click Try again. Jev reuses what already downloaded, so a second attempt is usually quick.") +
             kDockerLink},
        {"download (native)", "JEV_DOCKER_PULL: pulling\nfetch: context deadline exceeded", true, false,
         "download-timed-out", "A component took too long to download.",
         "Jev needed to fetch part of its runtime and it timed out. Usually a slow network.",
         signal("Check you are online.") +
             signal("Then click Try again. Jev reuses what already downloaded, so a second attempt is usually quick.")},
        {"port busy, mixed case (docker)", "Error response from daemon: Ports Are Not Available: exposing port 8111",
         false, false, "port-busy", "A port Jev needs is busy.",
         "Another app is using a local port Jev needs (8111, 8211, or 5441). Quit it, then try again.",
         signal("Often a previous Jev still running, or another local server.") +
             signal("Quit the other app, then click Try again.")},
        {"disk full (docker)", "write /var/lib/docker/tmp: no space left on device", false, false, "disk-full",
         "Your computer is low on disk space.", "Docker could not write its images. Free up some space, then try again.",
         signal("Empty the Trash or remove some large files.") + signal("Then click Try again.")},
        {"disk full (native)", "JEV_DOCKER_STOP: stopping\nNo space left on device", true, false, "disk-full",
         "Your computer is low on disk space.",
         "Jev ran out of room while writing its runtime. Free up some space, then try again.",
         signal("Empty the Trash or remove some large files.") + signal("Then click Try again.")},
        {"anything else (docker)", "", false, true, "other", "Setup hit a snag.",
         "Jev could not finish setting up. This is usually temporary.",
         signal("If Docker Desktop was just opened, give it a moment to finish starting.") + tryAgainMore +
             kDockerLink},
        {"anything else (native, rollback)", "JEV_DOCKER_SWITCH: x\nsomething odd", true, true, "other",
         "Setup hit a snag.", "Jev could not finish setting up. This is usually temporary.",
         tryAgainMore + kRollbackLine},
        {"anything else (native, no rollback)", "JEV_DOCKER_SWITCH: x\nsomething odd", true, false, "other",
         "Setup hit a snag.", "Jev could not finish setting up. This is usually temporary.", tryAgainMore},
        // A native marker line means nothing to the phrase classes in Docker mode.
        {"native marker in docker mode", "JEV_NATIVE_PG_START_FAILED: database did not start", false, false,
         "other", "Setup hit a snag.", "Jev could not finish setting up. This is usually temporary.",
         signal("If Docker Desktop was just opened, give it a moment to finish starting.") + tryAgainMore +
             kDockerLink},
    };
    for (const auto& c : cases) {
        // Among these classes the rollback offer shows only in native mode and only for other. The
        // JEV_DOCKER_NOT_RUNNING row sets the flag and expects no rollback line, the empty Docker
        // output sets it and expects none either, while the native "something odd" row gets the
        // line and its twin without the flag does not.
        auto outcome = classifyInstallFailure(c.output, context(c.native, c.rollback));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.status, "Needs attention");
        EXPECT_FALSE(outcome.trouble);
        EXPECT_EQ(pageOf(outcome).title, c.title);
        EXPECT_EQ(pageOf(outcome).lead, c.lead);
        EXPECT_EQ(pageOf(outcome).body, c.body);
        EXPECT_EQ(pageOf(outcome).eyebrow, "Setup");
        EXPECT_EQ(pageOf(outcome).primaryTitle, "Try again");
        EXPECT_EQ(pageOf(outcome).primaryURL, "jevdomo://start");
        EXPECT_EQ(pageOf(outcome).backURL, "jevdomo://soul");
        EXPECT_EQ(pageOf(outcome).backTitle, "Back");
        EXPECT_FALSE(pageOf(outcome).backIsButton);
        EXPECT_EQ(pageOf(outcome).detail, "");
        // The log must be the output exactly as received. "Ports Are Not Available" is matched in
        // spite of its capitals, and the log still has to show those capitals.
        EXPECT_EQ(pageOf(outcome).log, c.output);
        EXPECT_TRUE(pageOf(outcome).strip);
    }
}

TEST(InstallFailureClassification, DockerPagesComeFirst) {
    // Both markers are present and JEV_DOCKER_MISSING comes first, yet waiting wins: the choice
    // goes by the marker's rank and not by its place in the output.
    auto waiting = classifyInstallFailure("JEV_DOCKER_MISSING\nJEV_DOCKER_WAITING\n", context(true));
    EXPECT_EQ(waiting.kind, "docker-waiting");
    EXPECT_EQ(waiting.status, "Docker starting");
    EXPECT_EQ(pageOf(waiting).title, "Docker is getting ready.");
    EXPECT_EQ(pageOf(waiting).lead,
              "Docker Desktop is installed and has been opened. Finish any Docker prompt, then continue setup here.");
    EXPECT_EQ(pageOf(waiting).eyebrow, "Runtime");
    EXPECT_EQ(pageOf(waiting).primaryTitle, "Continue setup");
    EXPECT_EQ(pageOf(waiting).primaryURL, "jevdomo://start");
    EXPECT_EQ(pageOf(waiting).detail, "Docker Desktop may still show its own first-run terms or helper prompt.");
    EXPECT_EQ(pageOf(waiting).body,
              "  <div class=\"signal\"><span>Jev looks for Docker in <code>/usr/local/bin</code>, "
              "<code>/opt/docker-desktop/bin</code>, <code>~/.docker/bin</code> and the folders of your "
              "<code>PATH</code>.</span></div>\n"
              "  <div class=\"signal\"><span>If Docker is already installed, Jev opens it and waits for the engine to "
              "become ready.</span></div>\n"
              "  <div class=\"signal\"><span>If Docker is missing, Jev downloads Docker Desktop for this computer and "
              "installs it before continuing.</span></div>");

    // These three markers share one page. The marker stands in the middle of the output and a
    // disk-full phrase follows it, so the test also shows that a Docker marker beats a phrase: in
    // Docker mode the last line alone would give disk-full.
    for (const char* marker : {"JEV_DOCKER_INSTALLING", "JEV_DOCKER_INSTALL_FAILED", "JEV_DOCKER_MISSING"}) {
        auto needed = classifyInstallFailure(std::string("x\n") + marker + "\nno space left on device", context(false));
        EXPECT_EQ(needed.kind, "docker-needed") << marker;
        EXPECT_EQ(needed.status, "Docker needed");
        EXPECT_EQ(pageOf(needed).title, "Jev needs Docker Desktop.");
        EXPECT_EQ(pageOf(needed).lead,
                  "Jev tried to prepare Docker Desktop automatically. If the system asks for permission, finish that "
                  "step, then continue setup.");
    }
    // Markers are matched as received: a lower-case one is only a phrase.
    EXPECT_EQ(classifyInstallFailure("jev_docker_waiting", context(false)).kind, "other");
}

TEST(InstallFailureClassification, NativeTroublesAndExplainedFailures) {
    // A marker the trouble words know goes to the trouble page, never to the explained page.
    auto known = classifyInstallFailure("starting\nJEV_NATIVE_PORT_TAKEN: port 8111 is taken", context(true));
    EXPECT_EQ(known.kind, "trouble");
    ASSERT_TRUE(known.trouble);
    EXPECT_FALSE(known.trouble->title.empty());

    struct Case {
        std::string output;
        std::string lead;
    } cases[] = {
        {"JEV_NATIVE_MIGRATION_NEEDED: Docker data was found; set JEV_DOMO_RUNTIME=docker to keep using it.",
         "Docker data was found."},
        // Of two marker lines the later one speaks.
        {"JEV_MIGRATE_COPY_FAILED: the first problem.\nother text\n"
         "JEV_MIGRATE_VERIFY_FAILED:   the copy did not verify, or set JEV_DOMO_RUNTIME=docker and retry.\n"
         "trailing noise",
         "the copy did not verify."},
        {"JEV_MIGRATE_BACKUP_FAILED: backup <full> & stopped", "backup &lt;full&gt; &amp; stopped"},
    };
    // The lead is the marker line without the marker's name, the spaces after it and the advice to
    // set JEV_DOMO_RUNTIME=docker. "Docker data was found; set JEV_DOMO_RUNTIME=docker to keep
    // using it." is cut at the semicolon and closed with a full stop, and the advice starting ",
    // or set" is cut at its comma in the same way. The third line has no such advice, so it keeps
    // its own ending and only has its brackets and ampersand escaped.
    for (const auto& c : cases) {
        // Both values run on each output, as the offer may add only the rollback line at the end
        // of the body and must leave kind, title and lead alone.
        for (bool rollback : {false, true}) {
            auto outcome = classifyInstallFailure(c.output, context(true, rollback));
            EXPECT_EQ(outcome.kind, "explained") << c.output;
            EXPECT_EQ(outcome.view.kind, "explained");
            EXPECT_EQ(outcome.view.dockerRollback, rollback);
            EXPECT_EQ(pageOf(outcome).title, "Setup needs attention.");
            EXPECT_EQ(pageOf(outcome).lead, c.lead);
            EXPECT_EQ(pageOf(outcome).body,
                      signal("Then click Try again. If it keeps failing, open More info below.") +
                          (rollback ? kRollbackLine : ""));
        }
    }
}

TEST(InstallFailureClassification, TheNameIsEscapedOnceEverywhere) {
    InstallFailureContext c = context(true);
    // One pass of escaping turns the ampersand into &amp; and the brackets into &lt; and &gt;. A
    // second pass would turn &amp; into &amp;amp;, which the closing loop looks for in each page.
    c.jev = "Ann & <Bo>";
    auto needed = classifyInstallFailure("JEV_DOCKER_MISSING", c);
    EXPECT_EQ(pageOf(needed).title, "Ann &amp; &lt;Bo&gt; needs Docker Desktop.");
    EXPECT_NE(pageOf(needed).body.find("Ann &amp; &lt;Bo&gt; looks for Docker in"), std::string::npos);

    auto download = classifyInstallFailure("JEV_DOCKER_PULL: x\ncontext deadline exceeded", c);
    EXPECT_EQ(pageOf(download).lead.rfind("Ann &amp; &lt;Bo&gt; needed to fetch", 0), 0u);
    EXPECT_NE(pageOf(download).body.find("Then click Try again. Ann &amp; &lt;Bo&gt; reuses"), std::string::npos);

    // The rollback line repeats the name, so it needs its own check. JEV_DOCKER_X is not a marker
    // with a page of its own, so the native output below ends on the general page, which can carry
    // that line.
    c.dockerRollback = true;
    auto other = classifyInstallFailure("JEV_DOCKER_X: y", c);
    EXPECT_NE(pageOf(other).body.find("never left it; Ann &amp; &lt;Bo&gt; returns"), std::string::npos);
    for (const auto& page : {pageOf(needed), pageOf(download), pageOf(other)}) {
        EXPECT_EQ((page.title + page.lead + page.body).find("&amp;amp;"), std::string::npos);
        EXPECT_EQ((page.title + page.lead + page.body).find("<Bo>"), std::string::npos);
    }
}

// Gives each test a fresh app in native mode with a recording shell and a recording trouble page,
// so a test can tell which of the two a failure went to. A test that needs a migration marker or
// Docker mode sets it up before it handles a failure.
class HandleInstallFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        jev::Features features;
        auto s = std::make_unique<RecordingShell>();
        shell = s.get();
        features.shell = std::move(s);
        app = &fixture.make(std::move(features));
        fixture.stageDeploy("JEV_DOMO_RUNTIME=native\n");
        app->supportFiles().setDeployDir(fixture.deploy());
        onApp = std::make_unique<jev::test::InstallFailureOnApp>(*app);
        failure = &onApp->failure;
    }
    void writeMarker(const std::string& text) {
        // The path comes from the product's own function, so the tests write where the handler
        // looks. The folders may not exist yet, and opening the stream truncates the file, so each
        // call replaces the previous marker whole.
        auto marker = jev::migratedFromDockerMarker(app->supportFiles().operatorHomeURL());
        std::filesystem::create_directories(marker.parent_path());
        std::ofstream(marker) << text;
    }

    AppFixture fixture;
    jev::JevDomoApp* app = nullptr;
    RecordingShell* shell = nullptr;
    std::unique_ptr<jev::test::InstallFailureOnApp> onApp;
    InstallFailure* failure = nullptr;
};

TEST_F(HandleInstallFailureTest, RollbackFollowsTheMigrationMarker) {
    EXPECT_FALSE(failure->dockerRollbackAvailable());
    // migrated_at is not what opens the offer: other tests write an empty object and get it too.
    // What closes it is volumes_cleaned_at, as the next marker shows.
    writeMarker("{\"migrated_at\": \"2026-12-01T00:00:00Z\"}");
    EXPECT_TRUE(failure->dockerRollbackAvailable());
    writeMarker("{\"migrated_at\": \"x\", \"volumes_cleaned_at\": \"y\"}");
    EXPECT_FALSE(failure->dockerRollbackAvailable());
    // These bytes are not valid UTF-8, so the file can't be read as JSON; the answer must be a
    // plain no and not an exception.
    writeMarker("\xff\xfe not text");
    EXPECT_FALSE(failure->dockerRollbackAvailable());
}

TEST_F(HandleInstallFailureTest, AClassifiedPageReachesTheWindow) {
    // A name of nothing but white space counts as no name, and the page must fall back to Jev, as
    // the text checks below expect.
    app->setup().setIdentity({.jevName = "  \n"});
    writeMarker("{}");
    // The JEV_DOCKER_ line keeps this native output off the trouble page, and the bracketed word
    // shows that the log is handed to the shell unescaped.
    const std::string output = "JEV_DOCKER_SWITCH: x\nsomething <odd>";
    failure->handleInstallFailure(output);
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    EXPECT_EQ(app->setup().currentSetupPage(), "installing");
    ASSERT_EQ(shell->pages.size(), 1u);
    const auto& page = shell->setupPage(0);
    EXPECT_EQ(page.title, "Setup hit a snag.");
    EXPECT_EQ(page.eyebrow, "Setup");
    EXPECT_NE((page.lead + page.body).find("Jev could not finish setting up."), std::string::npos);
    EXPECT_NE(page.body.find("Jev returns exactly as it was"), std::string::npos);  // the rollback line
    EXPECT_EQ(page.log, output);  // the log, escaped by the window page itself
    EXPECT_EQ(page.primaryTitle, "Try again");
    EXPECT_EQ(page.primaryURL, "jevdomo://start");
    EXPECT_EQ(page.backTitle, "Back");
    EXPECT_EQ(page.backURL, "jevdomo://soul");
    EXPECT_TRUE(onApp->trouble.shown.empty());
}

TEST_F(HandleInstallFailureTest, KnownTroublesGoToTheTroublePage) {
    writeMarker("{}");
    failure->handleInstallFailure("JEV_NATIVE_PORT_TAKEN: port 8111 is taken");
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Needs attention");
    ASSERT_EQ(onApp->trouble.shown.size(), 1u);
    EXPECT_EQ(onApp->trouble.shown[0].detail, "JEV_NATIVE_PORT_TAKEN: port 8111 is taken");
    EXPECT_EQ(onApp->trouble.shown[0].retry, "jevdomo://start");
    EXPECT_TRUE(onApp->trouble.shown[0].rollback);
    EXPECT_TRUE(shell->pages.empty());

    // With a saved token the failure happened during an update, and the words say so.
    failure->handleInstallFailure("the script broke");
    app->supportFiles().setMcpToken("token");
    failure->handleInstallFailure("the script broke");
    ASSERT_EQ(onApp->trouble.shown.size(), 3u);
    EXPECT_EQ(onApp->trouble.shown[1].title, "Setup could not finish.");
    EXPECT_EQ(onApp->trouble.shown[2].title, "The update could not finish.");
}

TEST_F(HandleInstallFailureTest, DockerModeAndTheDockerPage) {
    // Staged after SetUp has built the handler, so the mode has to be read later than that, when a
    // failure is handled.
    fixture.stageDeploy("JEV_DOMO_RUNTIME=docker\n");
    // The back link is asked of the trouble pages even when the failure ends on a window page, so
    // this change must show in that page's backURL.
    onApp->trouble.backURL = "jevdomo://api-key";
    failure->handleInstallFailure("JEV_DOCKER_WAITING");
    jev::pumpMainPending();
    EXPECT_EQ(app->shell().statusText(), "Docker starting");
    ASSERT_EQ(shell->pages.size(), 1u);
    EXPECT_EQ(shell->setupPage(0).title, "Docker is getting ready.");
    EXPECT_EQ(shell->setupPage(0).eyebrow, "Runtime");
    EXPECT_EQ(shell->setupPage(0).primaryTitle, "Continue setup");
    EXPECT_EQ(shell->setupPage(0).primaryURL, "jevdomo://start");
    EXPECT_EQ(shell->setupPage(0).backTitle, "Back");
    EXPECT_EQ(shell->setupPage(0).backURL, "jevdomo://api-key");

    // In Docker mode the phrase decides: "port is already allocated" gives the busy-port page with
    // no marker needed. The last check makes sure that neither failure in this test also went to
    // the trouble page.
    failure->handleInstallFailure("bind for 0.0.0.0:8111 failed: port is already allocated");
    jev::pumpMainPending();
    ASSERT_EQ(shell->pages.size(), 2u);
    EXPECT_EQ(shell->setupPage(1).title, "A port Jev needs is busy.");
    EXPECT_TRUE(onApp->trouble.shown.empty());
}
