// The stack probes and the version-skew self-heal against the real runtime server: the version and health object
// from /health, whether the memory engine is busy, and the self-heal's back-off on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/features/shell_api.h"
#include "app/features/updates_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/main_loop.h"
#include "runtime/skew_self_heal.h"
#include "runtime/stack_probes.h"
#include "fake_runtime_host.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

using jev::Json;
using jev::SkewSelfHeal;
using jev::StackProbes;
using jev::test::AppFixture;
using jev::test::RuntimeServer;

namespace {

// One asynchronous answer, and whether it came off the main thread.
template <typename T>
struct Answer {
    // Guards the two fields below, which the callback writes on another thread while await reads
    // them on the main one.
    std::mutex mutex;
    std::optional<T> value;
    bool offMain = false;
    // The callback keeps a pointer to this object, so the object has to outlive the call. Each
    // test therefore awaits the answer in the scope that declares it.
    auto sink() {
        return [this](T v) {
            std::lock_guard lock(mutex);
            offMain = !jev::isMainThread();
            value = std::move(v);
        };
    }
    // Pumps the main loop instead of blocking, so work that needs the main thread can still run.
    // Each poll takes the lock only briefly, which lets the callback in between. If no value
    // comes, the test is marked as failed and a default value is returned, so an empty optional is
    // never read.
    T await() {
        EXPECT_TRUE(jev::pumpMainUntil([&] {
            std::lock_guard lock(mutex);
            return value.has_value();
        }));
        std::lock_guard lock(mutex);
        EXPECT_TRUE(offMain);
        return value.value_or(T{});
    }
};

// An application whose deploy folder is the server's.
struct ServerApp {
    explicit ServerApp(RuntimeServer::Options options = {}) : server(std::move(options)) {
        fixture.make();
        // The deploy folder is what leads the application to the server's ports.
        app().supportFiles().setDeployDir(server.deployDir());
    }
    jev::JevDomoApp& app() { return *fixture.app; }
    // The application core as the runtime's parts ask it.
    jev::RuntimeCore& core() {
        // Built on first use and then kept, so each part of a test gets the same core.
        if (!core_) core_ = std::make_unique<jev::AppRuntimeCore>(app());
        return *core_;
    }
    void writeInstalledVersion(const std::string& version) {
        std::filesystem::create_directories(fixture.support());
        // Ends in a newline that the reader must ignore: the tests write the bundled version this
        // way and expect it to count as equal.
        std::ofstream(fixture.support() / ".installed-version") << version << "\n";
    }
    // Declared first because the constructor takes the deploy folder from it, and so also
    // destroyed last, after the application that talks to it.
    RuntimeServer server;
    AppFixture fixture;
    // Refers to the application, so it is declared after the fixture and goes before it.
    std::unique_ptr<jev::AppRuntimeCore> core_;
};

// The body is sent as text, hence the dump. The count of 10 lets the same answer serve a client
// that asks more than once for one probe.
Json fault(const std::string& path, int status, const Json& body) {
    return Json{{"path", path}, {"status", status}, {"body", body.dump()}, {"times", 10}};
}

}  // namespace

TEST(StackProbes, VersionAndSnapshotComeFromHealth) {
    ServerApp s;
    StackProbes probes(s.core());
    // Has to differ from this build's own version, because the skew check further down reports
    // only a difference.
    s.server.control({{"app_version", "7.7.7"}});

    Answer<std::optional<std::string>> version;
    probes.stackVersion(version.sink());
    EXPECT_EQ(version.await(), std::optional<std::string>("7.7.7"));

    Answer<std::optional<Json>> snapshot;
    probes.stackHealthSnapshot(snapshot.sink());
    auto object = snapshot.await();
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["app_version"], "7.7.7");
    // Shows that the whole health object is passed on, not just the version in it.
    EXPECT_TRUE(object->contains("native_processes"));

    // The skew check passes a version on only when it differs from this build's.
    Answer<std::optional<std::string>> stale;
    probes.checkStackSkew(stale.sink());
    EXPECT_EQ(stale.await(), std::optional<std::string>("7.7.7"));
    // With equal versions the answer is empty. A stack that doesn't answer gives an empty version
    // too, so a caller can't tell the two apart by this result.
    s.server.control({{"app_version", s.app().supportFiles().bundledAppVersion()}});
    Answer<std::optional<std::string>> current;
    probes.checkStackSkew(current.sink());
    EXPECT_EQ(current.await(), std::nullopt);
}

TEST(StackProbes, OtherShapesAndNoAnswerGiveNothing) {
    ServerApp s;
    StackProbes probes(s.core());
    struct Case {
        int status;
        std::string body;
        // Serves both probes: the snapshot is expected exactly when the version is. A valid object
        // with a number as its version, {"app_version": 12}, therefore gives no snapshot either.
        std::optional<std::string> expected;
    } cases[] = {
        {200, R"({"app_version": ""})", std::nullopt},
        {200, R"({"app_version": 12})", std::nullopt},
        {200, R"(["1.0"])", std::nullopt},
        {200, "not json", std::nullopt},
        // Status codes are not examined.
        {503, R"({"app_version": "9.9"})", std::string("9.9")},
    };
    for (const auto& c : cases) {
        s.server.control({{"reset", true},
                          {"faults", Json::array({{{"path", "/health"}, {"status", c.status}, {"body", c.body}}})}});
        Answer<std::optional<std::string>> version;
        probes.stackVersion(version.sink());
        EXPECT_EQ(version.await(), c.expected) << c.body;
        // Set again before the second probe, because this fault carries no count and can't be
        // relied on to outlast one request.
        s.server.control({{"reset", true},
                          {"faults", Json::array({{{"path", "/health"}, {"status", c.status}, {"body", c.body}}})}});
        Answer<std::optional<Json>> snapshot;
        probes.stackHealthSnapshot(snapshot.sink());
        EXPECT_EQ(snapshot.await().has_value(), c.expected.has_value()) << c.body;
    }
    // A closed port must end in an empty answer, not in a callback that never comes.
    s.server.stop();
    Answer<std::optional<std::string>> none;
    probes.stackVersion(none.sink());
    EXPECT_EQ(none.await(), std::nullopt);
}

TEST(MemoryWorkActive, AsksExtractionThenDreaming) {
    ServerApp s;
    StackProbes probes(s.core());
    // A phase such as linking or extracting is enough to count as busy, even with running false,
    // and so is running true without a phase. If extraction is idle or its request fails, the
    // dreaming state decides. If both requests fail, the answer is false.
    struct Case {
        const char* name;
        Json faults;
        bool expected;
    } cases[] = {
        // The real endpoints (after the client signs in): nothing is running.
        {"idle", Json::array(), false},
        {"linking", Json::array({fault("/ingest/extraction-status", 200, {{"phase", "linking"}, {"running", false}})}),
         true},
        {"extracting", Json::array({fault("/ingest/extraction-status", 200, {{"phase", "extracting"}})}), true},
        {"running", Json::array({fault("/ingest/extraction-status", 200, {{"running", true}})}), true},
        {"idle phase, dreaming",
         Json::array({fault("/ingest/extraction-status", 200, {{"phase", "idle"}}),
                      fault("/jev/state", 200, {{"dreaming", true}})}),
         true},
        {"extraction failed, dreaming",
         Json::array({fault("/ingest/extraction-status", 500, {{"detail", "x"}}),
                      fault("/jev/state", 200, {{"dreaming", true}})}),
         true},
        {"both failed",
         Json::array({fault("/ingest/extraction-status", 500, {{"detail", "x"}}), fault("/jev/state", 500, {{"d", 1}})}),
         false},
    };
    for (const auto& c : cases) {
        // The reset drops faults left from the row before, which could otherwise still answer up
        // to ten times.
        s.server.control({{"reset", true}, {"faults", c.faults}});
        Answer<bool> busy;
        probes.memoryWorkActive(busy.sink());
        EXPECT_EQ(busy.await(), c.expected) << c.name;
    }
}

TEST(MemoryWorkActive, FalseWhenTheRuntimeIsDown) {
    RuntimeServer server;
    server.stop();  // its deploy folder now names ports where nothing listens
    AppFixture fixture;
    fixture.make();
    fixture.app->supportFiles().setDeployDir(server.deployDir());
    jev::AppRuntimeCore core(*fixture.app);
    StackProbes probes(core);
    Answer<bool> down;
    probes.memoryWorkActive(down.sink());
    // Nothing to ask counts as not busy, so a stopped runtime can't hold up a caller that waits
    // for memory work to end.
    EXPECT_FALSE(down.await());
}

// The self-heal on a host that records the updates it starts, asking the real stack probes (counted here).
class SkewSelfHealTest : public ::testing::Test, public jev::StackSkewSource {
protected:
    void SetUp() override {
        probes = std::make_unique<StackProbes>(s.core());
        host = std::make_unique<jev::test::FakeRuntimeHost>(s.app());
        // Takes the place of the update flow. The self-heal must have marked the update chain as
        // active before it gets here, and the chain has to be ended again, because an active chain
        // holds back the next run. The force flag is recorded for the tests.
        host->pendingUpdate = [this](bool force, std::optional<int> episode) {
            EXPECT_TRUE(s.app().updates().status().updateChainActive);
            EXPECT_FALSE(episode);
            starts.push_back(force);
            s.app().updates().noteUpdateChainEnded();  // the update flow ends at once here
        };
        // The test passes itself as the source of the skew answer, so each question is counted
        // before it goes on to the real probes.
        heal = std::make_unique<SkewSelfHeal>(s.core(), *host, host->updateHandOver(), s.fixture.scheduler, *this);
    }
    void TearDown() override {
        // The self-heal goes first because it refers to the host.
        heal.reset();
        host.reset();
        probes.reset();
    }

    void checkStackSkew(std::function<void(std::optional<std::string>)> cb) override {
        ++checks;
        probes->checkStackSkew([this, cb](std::optional<std::string> v) {
            // The answer is handed over before it is counted. The other way round, run could stop
            // waiting before the self-heal had its answer.
            cb(std::move(v));
            ++answered;
        });
    }

    // One self-heal run to its end; answers whether it asked the stack at all.
    bool run() {
        const int before = checks;
        heal->maybeSelfHealSkew();
        // Lets work already queued on the main thread run before the counts are compared, so a
        // question asked from there is not missed.
        jev::pumpMainPending();
        if (checks == before) return false;
        EXPECT_TRUE(jev::pumpMainUntil([&] { return answered.load() == checks; }));
        // Work that the answer queued on the main thread runs here, so the attempt count and the
        // recorded starts are settled when run returns.
        jev::pumpMainPending();
        return true;
    }

    ServerApp s;
    std::unique_ptr<StackProbes> probes;
    std::unique_ptr<jev::test::FakeRuntimeHost> host;
    std::unique_ptr<SkewSelfHeal> heal;
    std::vector<bool> starts;
    int checks = 0;
    // Atomic because the probe's callback raises it off the main thread while run reads it on the
    // main one.
    std::atomic<int> answered{0};
};

TEST_F(SkewSelfHealTest, AStaleStackIsHealedWithAGrowingBackOff) {
    jev::LogCapture log;
    // The installed version is current, so the stale stack is the only reason to heal.
    s.writeInstalledVersion(s.app().supportFiles().bundledAppVersion());
    s.server.control({{"app_version", "0.0.1-stale"}});

    ASSERT_TRUE(run());
    EXPECT_EQ(heal->skewHealAttempts, 1);
    EXPECT_EQ(starts, std::vector<bool>{true});  // installed matches: a forced reinstall
    EXPECT_TRUE(log.contains("[update] self-heal attempt 1: pending=0 stack=0.0.1-stale"));

    // Each wait, then the next attempt; nothing is asked while the wait lasts.
    const double waits[] = {600, 1800, 5400, 21600, 21600};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        EXPECT_FALSE(run()) << "at once after attempt " << i + 1;
        // Stops one second short and then adds it, so the attempt is due exactly when the wait
        // ends. The two held calls in between must not restart the wait, or that last second would
        // not be enough.
        s.fixture.scheduler.advance(waits[i] - 1);
        EXPECT_FALSE(run()) << "1 s before attempt " << i + 2;
        s.fixture.scheduler.advance(1);
        ASSERT_TRUE(run());
        EXPECT_EQ(heal->skewHealAttempts, static_cast<int>(i) + 2);
        EXPECT_TRUE(log.contains("[update] self-heal attempt " + std::to_string(i + 2) + ": pending=0"));
    }
    // The first attempt and one for each of the five waits.
    EXPECT_EQ(starts.size(), 6u);

    // A current stack and installed version reset the counters.
    s.server.control({{"app_version", s.app().supportFiles().bundledAppVersion()}});
    // The sixth attempt began a wait of its own. It has to pass before the self-heal asks again
    // and can see that the stack is current.
    s.fixture.scheduler.advance(21600);
    ASSERT_TRUE(run());
    EXPECT_EQ(heal->skewHealAttempts, 0);
    EXPECT_FALSE(heal->skewHealNextAttempt);
    EXPECT_EQ(starts.size(), 6u);
    ASSERT_TRUE(run());  // and no waiting time follows
}

TEST_F(SkewSelfHealTest, NothingToHealResetsAndBusyHolds) {
    s.writeInstalledVersion(s.app().supportFiles().bundledAppVersion());
    s.server.control({{"app_version", s.app().supportFiles().bundledAppVersion()}});
    // A count left from earlier attempts, with no waiting time set, so the run below does ask the
    // stack and can clear it.
    heal->skewHealAttempts = 3;
    ASSERT_TRUE(run());
    EXPECT_EQ(heal->skewHealAttempts, 0);
    EXPECT_TRUE(starts.empty());

    // An old installed version gives the self-heal something to do, so the held runs below are due
    // to the busy states alone. Each state is ended before the next begins, which shows that a
    // running update, an active chain and a busy shell each hold it.
    s.writeInstalledVersion("0.0.0-old");
    s.app().updates().noteUpdateStarted();
    EXPECT_FALSE(run());
    s.app().updates().noteUpdateFinished();
    s.app().updates().noteUpdateChainStarted();
    EXPECT_FALSE(run());
    s.app().updates().noteUpdateChainEnded();
    s.app().shell().setBusy(true);
    jev::pumpMainPending();
    EXPECT_FALSE(run());
    // A held run is not an attempt and must not lengthen the back-off.
    EXPECT_EQ(heal->skewHealAttempts, 0);
}

TEST_F(SkewSelfHealTest, ASilentStackWithAnOldInstallIsStillHealed) {
    jev::LogCapture log;
    s.writeInstalledVersion("0.0.0-old");
    // The stopped server gives no version, so the old installed version alone has to start the
    // update.
    s.server.stop();
    ASSERT_TRUE(run());
    EXPECT_EQ(heal->skewHealAttempts, 1);
    EXPECT_EQ(starts, std::vector<bool>{false});  // pending: no force needed
    // The log writes stack=current for an empty skew answer. As this silent stack shows, the word
    // doesn't prove that the stack replied.
    EXPECT_TRUE(log.contains("[update] self-heal attempt 1: pending=1 stack=current"));
}

TEST_F(SkewSelfHealTest, TermsNotAcceptedCountsTheAttemptButStartsNothing) {
    jev::LogCapture log;
    s.writeInstalledVersion("0.0.0-old");
    s.app().supportFiles().setMcpToken("token");
    s.app().supportFiles().setOnboardingComplete(true);
    s.app().terms().recordAcceptance("");
    ASSERT_TRUE(run());
    // The attempt is counted even though no update follows, so the count can be higher than the
    // number of updates started.
    EXPECT_EQ(heal->skewHealAttempts, 1);
    EXPECT_TRUE(log.contains("[update] self-heal attempt 1: pending=1"));
    EXPECT_TRUE(starts.empty());
    // The chain mark must not stay behind when nothing was started, because it would hold back
    // later runs.
    EXPECT_FALSE(s.app().updates().status().updateChainActive);
}
