// Connecting several chosen tools one after another against the real runtime over a real temporary home: the
// ascending order, the applying page's rows, the doubled display name of a refused connect, one completion of the
// chained form, and the restore's hand-over of the failed messages.
#include <atomic>
#include <mutex>
#include <thread>

#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "platform/log.h"
#include "support/quiet_setup.h"
#include "surfaces/source_registry.h"
#include "surfaces/surfaces_apply.h"
#include "surfaces/tool_paths.h"
#include "settled_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace fs = std::filesystem;
using ToolPaths::ToolFile;

// Connects sets of surfaces through the blocking call, the chained call and the restore worker,
// and checks that the three keep the same promises. Each test picks a set, keeps the main loop
// turning while the work runs, then compares the outcomes with the provision requests the runtime
// received and the progress rows the replaced setup recorded. The blocking call has to run off the
// main thread, which offMain arranges. A broken Gemini settings file supplies the one connect that
// fails among others that succeed.
struct Row {
    std::string surface, status, label;
    bool operator==(const Row&) const = default;
};
// Lets a failed comparison print rows as text, such as codex/done/added.
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.surface << "/" << r.status << "/" << r.label;
}

// Records the applying page's rows, from whatever thread they come.
class RowsSetup final : public jev::test::QuietSetup {
public:
    void pushSurfaceApplyProgress(const std::string& surface, const std::string& status,
                                  const std::string& label) override {
        std::lock_guard guard(mutex_);
        rows_.push_back({surface, status, label});
    }
    // Returns a copy made under the lock, so a test can walk the rows while another thread may
    // still add to them.
    std::vector<Row> rows() const {
        std::lock_guard guard(mutex_);
        return rows_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
};

// The full life of one surface on the page: a connecting row, then exactly one closing row, done
// or failed.
std::vector<Row> rowsFor(const std::string& surface, bool ok) {
    return {{surface, "connecting", "connecting\u2026"}, ok ? Row{surface, "done", "added"} : Row{surface, "failed", "failed"}};
}

class Apply : public SettledFixture {
protected:
    // Not owned: the features hold the object, and this pointer only lets the tests read its rows.
    RowsSetup* setup_ = nullptr;

    void replace(JevDomoApp&, Features& f) override {
        auto setup = std::make_unique<RowsSetup>();
        // The pointer has to be taken before the move, which leaves the local one null.
        setup_ = setup.get();
        f.setup = std::move(setup);
    }

    // Gemini CLI's settings file is not JSON: its connect is refused before any write.
    void breakGemini() { put(ToolPaths::url(home(), ToolFile::geminiSettings), "{ not json"); }

    // Runs `work` on a thread of its own while the main loop turns, as background work does.
    void offMain(const std::function<void()>& work) {
        std::atomic<bool> done = false;
        std::thread worker([&] {
            work();
            done = true;
        });
        // An expectation rather than an assertion, so a timeout still reaches the join; destroying
        // a thread that is still joinable would end the whole test program. Joining without
        // turning the loop first could hang, since the work may wait for the main thread.
        EXPECT_TRUE(pumpMainUntil([&] { return done.load(); }, std::chrono::seconds(120)));
        worker.join();
        // Runs what the worker posted to the main thread just before it finished.
        pumpMainPending();
    }
    std::vector<SurfaceApplyOutcome> applyBlocking(const std::set<std::string>& surfaces) {
        std::vector<SurfaceApplyOutcome> out;
        // The worker writes out and this thread reads it only after the join, so it needs no lock.
        offMain([&] { out = s().applySurfaceSelections(surfaces); });
        return out;
    }
    // The surfaces the runtime was asked to provision, in the order asked.
    std::vector<std::string> provisioned() {
        std::vector<std::string> out;
        for (const auto& q : requestsTo("/provision")) {
            const std::string path = q["path"];
            // Cuts the fixed ends off the path: /agents/codex/provision has 23 characters, less 8
            // in front and 10 behind, which leaves the 5 of codex.
            out.push_back(path.substr(std::string("/agents/").size(),
                                      path.size() - std::string("/agents/").size() - std::string("/provision").size()));
        }
        return out;
    }
    static std::vector<std::string> idsOf(const std::vector<SurfaceApplyOutcome>& outcomes) {
        std::vector<std::string> ids;
        for (const auto& o : outcomes) ids.push_back(o.surface);
        return ids;
    }
};

TEST_F(Apply, BlockingFormConnectsInAscendingOrderAndMovesEveryRow) {
    breakGemini();
    // The argument is a std::set, so the order written here is lost and the strings sort
    // themselves: claude-code comes before codex because l sorts before o.
    const auto outcomes = applyBlocking({"gemini", "cursor", "codex", "claude-code"});
    ASSERT_EQ(idsOf(outcomes), (std::vector<std::string>{"claude-code", "codex", "cursor", "gemini"}));
    // Gemini is absent because its refusal comes before the runtime is asked for anything.
    EXPECT_EQ(provisioned(), (std::vector<std::string>{"claude-code", "codex", "cursor"}));

    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(outcomes[i].surface);
        EXPECT_TRUE(outcomes[i].succeeded) << outcomes[i].message;
        EXPECT_FALSE(outcomes[i].message.empty());
        EXPECT_TRUE(s().files().surfaceContractComplete(outcomes[i].surface));
        // Reported success is not enough: the key held for the surface must also be accepted by
        // the running server.
        EXPECT_EQ(mcpStatus(heldKey(outcomes[i].surface)), 200);
    }
    // The refusal already names the tool, and the outcome names it again.
    EXPECT_FALSE(outcomes[3].succeeded);
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(outcomes[3].message.rfind("Gemini CLI failed: Gemini CLI was not changed: ", 0), 0u) << outcomes[3].message;

    // Joining the pairs into one list also fixes the order between surfaces: both rows of one must
    // arrive before the first row of the next.
    std::vector<Row> expected;
    for (const auto& o : outcomes) {
        const auto pair = rowsFor(o.surface, o.succeeded);
        expected.insert(expected.end(), pair.begin(), pair.end());
    }
    EXPECT_EQ(setup_->rows(), expected);
}

TEST_F(Apply, AnEmptySetConnectsNothingAndSendsNoRow) {
    EXPECT_TRUE(applyBlocking({}).empty());
    bool called = false;
    // An empty set still completes, with an empty list, so a caller waiting for the callback is
    // not left hanging.
    s().applySurfaceSelectionsAsync({}, [&](std::vector<SurfaceApplyOutcome> outcomes) {
        called = true;
        EXPECT_TRUE(outcomes.empty());
    });
    pumpMainPending();
    EXPECT_TRUE(called);
    EXPECT_TRUE(setup_->rows().empty());
    EXPECT_TRUE(requestsTo("/provision").empty());
}

TEST_F(Apply, TheBlockingFormIsRefusedWhereItsWaitWouldNeverEnd) {
    // On the main thread, and inside the surface queue's own work.
    std::vector<SurfaceApplyOutcome> onMainThread = s().applySurfaceSelections({"cursor", "codex"});
    std::vector<SurfaceApplyOutcome> onQueue;
    std::atomic<bool> ran = false;
    s().surfaceQueue().post([&] {
        // This runs on the surface queue itself, so waiting here for further work on that queue
        // would block the very thread meant to do it.
        onQueue = s().applySurfaceSelections({"cursor", "codex"});
        // Set after onQueue is filled, so once the main thread sees true it can read the outcomes.
        ran = true;
    });
    ASSERT_TRUE(pumpMainUntil([&] { return ran.load(); }));
    // A refusal still gives one failed outcome for each chosen surface, in ascending order, and
    // neither a row nor a request goes out.
    for (const auto* outcomes : {&onMainThread, &onQueue}) {
        ASSERT_EQ(idsOf(*outcomes), (std::vector<std::string>{"codex", "cursor"}));
        for (const auto& o : *outcomes) {
            EXPECT_FALSE(o.succeeded);
            EXPECT_EQ(o.message.rfind(SourceRegistry::displayName(o.surface) + " failed: ", 0), 0u) << o.message;
        }
    }
    EXPECT_TRUE(setup_->rows().empty());
    EXPECT_TRUE(requestsTo("/provision").empty());
}

TEST_F(Apply, TheChainedFormCompletesOnceOnTheMainThreadAfterTheLastRow) {
    breakGemini();
    LogCapture log;
    std::atomic<int> calls = 0;
    bool onMainThread = false;
    std::size_t rowsAtCompletion = 0;
    std::vector<SurfaceApplyOutcome> outcomes;
    s().applySurfaceSelectionsAsync({"gemini", "cursor", "codex"}, [&](std::vector<SurfaceApplyOutcome> got) {
        ++calls;
        onMainThread = isMainThread();
        // Counted inside the callback, so a row arriving later would show: three surfaces with two
        // rows each must already make 6.
        rowsAtCompletion = setup_->rows().size();
        outcomes = std::move(got);
    });
    ASSERT_TRUE(pumpMainUntil([&] { return calls.load() > 0; }, std::chrono::seconds(120)));
    // Draining the queue and then the main loop gives a second completion the chance to appear
    // before the calls are counted.
    s().surfaceQueue().waitUntilIdle();
    pumpMainPending();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(rowsAtCompletion, 6u);
    ASSERT_EQ(idsOf(outcomes), (std::vector<std::string>{"codex", "cursor", "gemini"}));
    EXPECT_TRUE(outcomes[0].succeeded && outcomes[1].succeeded) << outcomes[0].message << outcomes[1].message;
    EXPECT_EQ(outcomes[2].message.rfind("Gemini CLI failed: Gemini CLI was not changed: ", 0), 0u) << outcomes[2].message;
    EXPECT_EQ(provisioned(), (std::vector<std::string>{"codex", "cursor"}));
    std::vector<Row> expected;
    for (const auto& o : outcomes) {
        const auto pair = rowsFor(o.surface, o.succeeded);
        expected.insert(expected.end(), pair.begin(), pair.end());
    }
    EXPECT_EQ(setup_->rows(), expected);
    // The refused surface logs its beginning too, so the chain reached each of the three.
    for (const char* id : {"codex", "cursor", "gemini"})
        EXPECT_TRUE(log.contains(std::string("[surfaces] connect(") + id + ") begin"));
}

TEST_F(Apply, TheRestoreWorkerHandsOnOnlyTheFailedMessages) {
    struct Case {
        std::set<std::string> restored;
        std::vector<std::string> failedSurfaces;
    };
    breakGemini();
    // Both rounds run in the same home with Gemini already broken; the first leaves it out and
    // must hand on no message, the second includes it and must hand on one.
    for (const auto& c : std::vector<Case>{{{"cursor", "codex"}, {}}, {{"gemini", "cursor"}, {"gemini"}}}) {
        // Empty until the callback runs, which tells "not called yet" apart from "called with no
        // failures".
        std::optional<std::pair<std::set<std::string>, std::vector<std::string>>> handed;
        bool onMainThread = false;
        offMain([&] {
            SurfaceApply::runRestoreWorker(s(), c.restored,
                                           [&](const std::set<std::string>& restored, const std::vector<std::string>& failed) {
                                               onMainThread = isMainThread();
                                               handed.emplace(restored, failed);
                                           });
        });
        ASSERT_TRUE(pumpMainUntil([&] { return handed.has_value(); }));
        EXPECT_TRUE(onMainThread);
        // The restored set is handed on whole, including the surface that failed; only the
        // messages are filtered.
        EXPECT_EQ(handed->first, c.restored);
        // Stops the test on a wrong size, so the loop below never indexes past the end.
        ASSERT_EQ(handed->second.size(), c.failedSurfaces.size());
        for (std::size_t i = 0; i < c.failedSurfaces.size(); ++i)
            EXPECT_EQ(handed->second[i].rfind(SourceRegistry::displayName(c.failedSurfaces[i]) + " failed: ", 0), 0u);
    }
}

}  // namespace
}  // namespace jev::surfaces::test
