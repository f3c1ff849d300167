// The session sweep on a host that is only a record: the application core real (the API client signed in to the
// runtime server, the manual clock, the defaults and folders), the answers of set-up and the tools set by the test,
// and the pause syncs held until the test answers them.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/main_loop.h"
#include "sweep_rig.h"

namespace jev {
namespace {

using namespace test;

struct RecordingSweepHost final : SweepHost {
    explicit RecordingSweepHost(Rig& r) : r(r) {}
    ApiClient& api() override { return r.app.api(); }
    Scheduler& scheduler() override { return r.app.scheduler(); }
    Defaults& defaults() override { return *r.fixture.defaults; }
    bool hasMcpToken() override { return true; }
    bool onboardingComplete() override { return true; }
    fs::path applicationSupportURL() override { return r.fixture.support(); }
    fs::path operatorHomeURL() override { return r.fixture.home(); }
    bool firstDreamRunning() override { return firstDream; }
    std::set<std::string> selectedImportIDs() override { return {}; }
    bool capturePaused() override { return false; }
    void syncCapturePauses(std::function<void(bool)> completion) override {
        if (!hold) return completion(true);
        syncs.push_back(std::move(completion));
    }
    bool surfaceConfigPresent(const std::string& surface) override {
        std::lock_guard lock(mutex);
        asked.emplace_back(surface, isMainThread());
        return connected.contains(surface);
    }
    bool isHookCapableSurface(const std::string&) override { return false; }

    Rig& r;
    bool firstDream = false;
    bool hold = false;
    std::set<std::string> connected;  // tools whose configuration names the runtime
    std::vector<std::function<void(bool)>> syncs;
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> asked;  // surface, asked on the main thread
};

struct StubRig : Rig {
    RecordingSweepHost stub{*this};
    StubRig() {
        sweep = std::make_unique<SessionSweep>(stub);
        watermarkAt(now() - 60s);
    }
    ~StubRig() {
        pumpMainUntil([&] { return !sweep || !sweep->sweepRunning(); }, 20s);
        sweep.reset();  // before its host
    }
};

// A tool whose configuration names the runtime is captured without a grant, unless it is stopped; its
// configuration is read off the main thread, where a tool's command may run.
TEST(SweepOnStubHost, AConnectedToolIsCapturedWithoutAGrantAndAskedOffTheMainThread) {
    StubRig r;
    r.grant({});
    r.stub.connected = {"codex", "claude-code"};
    r.fixture.defaults->setStringList(HistoryKeys::kCaptureStopped, {"claude-code"});
    const fs::path codex = r.codex("rollout-a.jsonl", kLines, r.now() - 5s);
    r.claude("-p", "0a1b2c3d-0000-4000-8000-00000000000a.jsonl", kLines, r.now() - 5s);
    r.full();
    ASSERT_EQ(r.imports().size(), 1u);
    EXPECT_EQ(r.imports()[0]["transcript_path"], codex.string());
    ASSERT_FALSE(r.stub.asked.empty());
    for (const auto& [surface, onMain] : r.stub.asked) {
        EXPECT_NE(surface, "claude-code");
        EXPECT_FALSE(onMain) << surface;
    }
}

// Two full requests whose pause syncs are out at once make one pass: no file goes twice.
TEST(SweepOnStubHost, RequestsWhoseSyncsOverlapMakeOnePass) {
    StubRig r;
    r.codex("rollout-a.jsonl", kLines, r.now() - 5s);
    r.stub.hold = true;
    r.sweep->runSessionSweep();
    r.sweep->runSessionSweep();
    ASSERT_TRUE(pumpMainUntil([&] { return r.stub.syncs.size() == 2; }, 30s));
    for (auto& answer : r.stub.syncs) answer(true);
    ASSERT_TRUE(pumpMainUntil([&] { return !r.trace().empty() && r.trace().back().rfind("pass ended", 0) == 0; }, 30s));
    ASSERT_TRUE(pumpMainUntil([&] { return !r.sweep->sweepRunning(); }, 30s));
    EXPECT_EQ(r.passes(), 1u);
    EXPECT_EQ(r.imports().size(), 1u);
}

// The first dream that begins while the pauses sync holds the pass back; the next request after it makes it.
TEST(SweepOnStubHost, AFirstDreamBegunDuringThePauseSyncHoldsThePassBack) {
    StubRig r;
    r.codex("rollout-a.jsonl", kLines, r.now() - 5s);
    r.stub.hold = true;
    r.sweep->runSessionSweep();
    ASSERT_TRUE(pumpMainUntil([&] { return r.stub.syncs.size() == 1; }, 30s));
    r.stub.firstDream = true;
    r.stub.syncs[0](true);
    EXPECT_FALSE(r.sweep->sweepRunning());
    EXPECT_TRUE(r.trace().empty());

    r.stub.firstDream = false;
    r.stub.hold = false;
    r.full();
    EXPECT_EQ(r.passes(), 1u);
    EXPECT_EQ(r.imports().size(), 1u);
}

}  // namespace
}  // namespace jev
