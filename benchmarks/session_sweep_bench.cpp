// The session sweep end to end against the runtime server on loopback: 2,000 transcripts, 200 MB, in the three
// folder layouts (Codex by date, Claude Code and Cursor by project), three of them 20, 30 and 50 MB. Pass 1 sends
// every file whole; pass 2 runs after one line was appended to 500 Claude Code files (tails). Beside the passes,
// bounds measured on the same bytes: reading from disk, the app's per-file work in-process (UTF-8 check, SHA-256,
// JSON encoding) and JSON parsing as the server does it. Memory: this process's peak resident size above idle during
// each pass (the peak is reset before each).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/jev_domo_app.h"
#include "app/memory_policy.h"
#include "app/support_files.h"
#include "history/history_position.h"
#include "history/import_candidates.h"
#include "history/session_sweep.h"
#include "history/whole_send.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "server/import_body.h"
#include "support/app_fixture.h"
#include "support/proc_stat.h"
#include "support/runtime_server.h"
#include "transcript_home.h"

using namespace jev::bench;

int main() {
    jev::returnLargeBuffersToTheSystem();
    using namespace jev;
    markMainThread();
    test::RuntimeServer server{bench::productServer()};
    test::AppFixture fixture;
    JevDomoApp& app = fixture.make();
    signIn(app, server);
    fixture.defaults->setStringList(HistoryKeys::kGrantedImportSources, {"codex-history", "claude-code-history", "cursor-history"});
    fixture.defaults->setBool(HistoryKeys::kBackfillDone, true);

    std::printf("generating %d transcripts ...\n", kFiles);
    const Fixture f = generate(fixture.home());
    const double totalMB = static_cast<double>(f.bytes) / kMB;
    std::printf("%d files, %.1f MB (largest 50 MB); runtime server pid %d\n", kFiles, totalMB, static_cast<int>(server.pid()));
    std::fflush(stdout);
    // Every file counts as changed since this watermark.
    const auto before = fixture.scheduler.now() - std::chrono::hours(1);
    fixture.defaults->setNumber(HistoryKeys::kLastSweepAt, std::chrono::duration<double>(before.time_since_epoch()).count());

    SessionSweep sweep(app);
    // The manual clock is brought to the wall clock before each pass, so a pass's start follows the files it sees.
    auto catchUp = [&] {
        const double behind = std::chrono::duration<double>(std::chrono::system_clock::now() - fixture.scheduler.now()).count();
        if (behind > 0) fixture.scheduler.advance(behind + 1);
    };
    auto pass = [&](const char* what, double megabytes) {
        catchUp();
        const auto passesBefore = [&] {
            std::ifstream in(fixture.support() / "logs" / "sweep.log");
            std::size_t n = 0;
            for (std::string line; std::getline(in, line);) n += line.find("pass ended") != std::string::npos;
            return n;
        };
        const std::size_t ended = passesBefore();
        resetPeak();
        const double idle = statusMB("VmRSS:");
        const long appTicks = test::cpuTicks(::getpid()), serverTicks = test::cpuTicks(server.pid());
        const auto start = Clock::now();
        sweep.runSessionSweep();
        // The log is read only while no pass runs: reading it at every turn of the loop would be measured too.
        pumpMainUntil([&] { return !sweep.sweepRunning() && passesBefore() > ended; }, std::chrono::hours(1));
        report(what, seconds(start), megabytes, statusMB("VmHWM:") - idle);
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::printf("  CPU: application %.2f s, runtime server %.2f s\n",
                    static_cast<double>(test::cpuTicks(::getpid()) - appTicks) / tick,
                    static_cast<double>(test::cpuTicks(server.pid()) - serverTicks) / tick);
        std::fflush(stdout);
    };
    pass("pass 1: every file whole", totalMB);
    waitForReading(app);

    // One line appended to 500 Claude Code files.
    const std::string added = R"({"type":"user","message":{"content":"one more line"}})" "\n";
    for (std::size_t i = 0; i < 500 && i < f.claude.size(); ++i) std::ofstream(f.claude[i], std::ios::binary | std::ios::app) << added;
    double claudeMB = 0;
    for (std::size_t i = 0; i < 500 && i < f.claude.size(); ++i) claudeMB += static_cast<double>(fs::file_size(f.claude[i])) / kMB;
    pass("pass 2: 500 Claude Code files with one line added", claudeMB);

    waitForReading(app);
    // The floor that one-at-a-time sends put under a pass: 500 imports of new 56 KB sessions, each body ready
    // before it is sent, each request started when the one before it is answered.
    {
        std::vector<std::shared_ptr<const std::string>> bodies;
        for (int i = 0; i < 500; ++i) {
            const fs::path file = fixture.home() / "floor" / (uuid(i, 9) + ".jsonl");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << lines(50'000, i);
            const ImportCandidate c{"codex", "codex-history", file};
            bodies.push_back(std::get<std::shared_ptr<const std::string>>(WholeSend::prepare(c, WholeSend::Sender::sweep)));
        }
        double megabytes = 0;
        for (const auto& body : bodies) megabytes += static_cast<double>(body->size()) / kMB;
        std::size_t next = 0;
        std::function<void()> send = [&] {
            app.api().requestEncodedJSON(WholeSend::kImportPath, "POST", bodies[next], 60, [&](Result<nlohmann::json>) {
                onMain([&] {
                    if (++next < bodies.size()) send();
                });
            });
        };
        const auto start = Clock::now();
        send();
        pumpMainUntil([&] { return next == bodies.size(); }, std::chrono::minutes(5));
        report("floor: 500 new 56 KB imports one after another", seconds(start), megabytes);
        std::printf("  (%.2f ms a request)\n", seconds(start) * 1000 / static_cast<double>(bodies.size()));
    }

    // Bounds on the same bytes.
    {
        const auto start = Clock::now();
        std::uint64_t sum = 0;
        std::vector<char> buffer(1 << 20);
        for (const auto& file : f.files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sum += static_cast<std::uint64_t>(n);
            ::close(fd);
        }
        report("bound: reading from disk (page cache warm)", seconds(start), static_cast<double>(sum) / kMB);
    }
    std::vector<std::shared_ptr<const std::string>> sample;
    {
        resetPeak();
        const double idle = statusMB("VmRSS:");
        const auto start = Clock::now();
        double encodedMB = 0;
        for (std::size_t i = 0; i < f.files.size(); ++i) {
            const ImportCandidate c{"codex", "codex-history", f.files[i]};
            auto body = std::get<std::shared_ptr<const std::string>>(WholeSend::prepare(c, WholeSend::Sender::sweep));
            encodedMB += static_cast<double>(body->size()) / kMB;
            if (i < 3 || i % 50 == 0) sample.push_back(body);
        }
        report("bound: read, UTF-8 check, SHA-256, JSON encoding", seconds(start), totalMB, statusMB("VmHWM:") - idle);
        std::printf("%-52s %7.1f MB\n", "  (encoded bodies)", encodedMB);
    }
    {
        const auto start = Clock::now();
        double parsed = 0;
        for (const auto& body : sample) {
            auto read = jev::runtime::readTextMemberBody(*body, "transcript");
            parsed += static_cast<double>(body->size()) / kMB;
        }
        report("bound: JSON parsing of bodies (the server's parser)", seconds(start), parsed);
    }
    return 0;
}
