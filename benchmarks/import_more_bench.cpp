// Import more over the session sweep benchmark's home (2,000 transcripts, 200 MB, the largest 50 MB) against the
// runtime server on loopback. First the held question alone for the 2,000 ids (one request per tool, nothing held
// yet); then a run over every available source as the Data sources view starts it: pause sync, the product's own
// detection and collection, the held question, then every file sent whole, one at a time; then the same run again,
// when the runtime holds everything. Throughput is the home's bytes over the run's wall time; memory is this
// process's (the application's) peak resident size above idle during the run. The bounds are the sweep's: at least
// 100 MB/s, a peak of at most three times the largest file.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/memory_policy.h"
#include "app/support_files.h"
#include "history/held_sessions.h"
#include "history/import_candidates.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/proc_stat.h"
#include "support/runtime_server.h"
#include "transcript_home.h"
#include "wiring/app_history_host.h"

using namespace jev::bench;

namespace {

constexpr double kLargestMB = 50;
constexpr double kBoundMBps = 100;
constexpr double kBoundPeakMB = 3 * kLargestMB;

struct RunFigures {
    double untilFirstSend = -1;  // seconds from the start to the first progress push (0 of N)
    double total = 0;            // seconds from the start to the count
    double peakAboveIdle = 0;
    double appCpu = 0;           // CPU seconds of this process (the application) during the run
    double serverCpu = 0;        // CPU seconds of the runtime server during the run
    std::string count;           // the page call with the count
    std::size_t progressCalls = 0;
};

}  // namespace

int main() {
    jev::returnLargeBuffersToTheSystem();
    using namespace jev;
    markMainThread();
    test::RuntimeServer server{bench::productServer()};
    test::AppFixture fixture;
    JevDomoApp& app = fixture.make();
    signIn(app, server);
    // The main window is open, so the run's page calls are seen (they are evaluated in its headless web view).
    auto& shell = dynamic_cast<Shell&>(app.shell());
    shell.showWindow();
    pumpMainPending();
    auto& view = dynamic_cast<HeadlessWebView&>(*shell.webView());

    std::printf("generating %d transcripts ...\n", kFiles);
    const Fixture f = generate(fixture.home());
    const double totalMB = static_cast<double>(f.bytes) / kMB;
    std::printf("%d files, %.1f MB (largest %.0f MB)\n", kFiles, totalMB, kLargestMB);

    // What the product's detection finds in this home.
    app.setup().detectSetupEnvironment(true, false);
    std::set<std::string> available;
    for (const SourceOption& option : app.setup().detectedSources())
        if (option.available) {
            available.insert(option.id);
            std::printf("  detected %-24s %6lld files\n", option.id.c_str(), static_cast<long long>(option.count));
        }
    std::fflush(stdout);

    // The held question alone: 2,000 ids, nothing held yet.
    {
        auto start = Clock::now();
        std::vector<ImportCandidate> candidates = collectImportCandidates(available);
        report("collecting the candidates", seconds(start), totalMB);
        const std::size_t asked = candidates.size();
        std::optional<std::size_t> left;
        start = Clock::now();
        AppHistoryHost host(app, nullptr);
        notYetHeld(host, std::move(candidates), std::nullopt, [&](std::vector<ImportCandidate> l) { left = l.size(); });
        pumpMainUntil([&] { return left.has_value(); }, std::chrono::minutes(5));
        std::printf("%-52s %7.3f s   %zu ids asked, %zu left to send\n", "held question, nothing held", seconds(start),
                    asked, left.value_or(0));
    }

    auto run = [&](const char* what) {
        RunFigures figures;
        std::size_t seen = view.scripts().size();
        resetPeak();
        const double idle = statusMB("VmRSS:");
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        const long appTicks = test::cpuTicks(::getpid()), serverTicks = test::cpuTicks(server.pid());
        const auto start = Clock::now();
        app.capture().handleImportMore(std::nullopt);
        pumpMainUntil(
            [&] {
                for (; seen < view.scripts().size(); ++seen) {
                    const std::string& call = view.scripts()[seen];
                    if (call.find("window.jevImportProgress(") != std::string::npos) {
                        if (figures.untilFirstSend < 0) figures.untilFirstSend = seconds(start);
                        ++figures.progressCalls;
                    }
                    if (call.find("window.jevDataSourcesRefresh(") != std::string::npos) figures.count = call;
                }
                return !figures.count.empty();
            },
            std::chrono::hours(1));
        figures.total = seconds(start);
        figures.peakAboveIdle = statusMB("VmHWM:") - idle;
        figures.appCpu = static_cast<double>(test::cpuTicks(::getpid()) - appTicks) / tick;
        figures.serverCpu = static_cast<double>(test::cpuTicks(server.pid()) - serverTicks) / tick;
        report(what, figures.total, totalMB, figures.peakAboveIdle);
        std::printf("  CPU: application %.2f s, runtime server %.2f s\n", figures.appCpu, figures.serverCpu);
        if (figures.untilFirstSend >= 0)
            std::printf("%-52s %7.2f s\n", "  until the first send (sync, detection, held)", figures.untilFirstSend);
        std::printf("  %zu progress pushes; page count: %s\n", figures.progressCalls, figures.count.c_str());
        std::fflush(stdout);
        return figures;
    };
    const RunFigures first = run("run 1: every file sent whole");
    run("run 2: everything already held");

    const double rate = totalMB / first.total;
    std::printf("\nbounds (run 1): throughput %.1f MB/s (at least %.0f: %s), peak above idle %.1f MB (at most %.0f: %s)\n",
                rate, kBoundMBps, rate >= kBoundMBps ? "met" : "MISSED", first.peakAboveIdle, kBoundPeakMB,
                first.peakAboveIdle <= kBoundPeakMB ? "met" : "MISSED");
    return 0;
}
