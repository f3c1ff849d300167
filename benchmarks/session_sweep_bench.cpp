// The session sweep end to end against the runtime server on loopback: 2,000 transcripts, 200 MB, in the three
// folder layouts (Codex by date, Claude Code and Cursor by project), three of them 20, 30 and 50 MB. Pass 1 sends
// every file whole; pass 2 runs after one line was appended to 500 Claude Code files (tails). Beside the passes,
// bounds measured on the same bytes: reading from disk, the app's per-file work in-process (UTF-8 check, SHA-256,
// JSON encoding) and JSON parsing as the server does it; the first pass again against a minimal server that only
// stores the bodies (each written to a file); and what each part of one 56 KB import costs. Memory: this process's
// peak resident size above idle during each pass (the peak is reset before each).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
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
#include "server/store.h"
#include "server/transcript_text.h"
#include "support/app_fixture.h"
#include "support/proc_stat.h"
#include "support/runtime_server.h"
#include "transcript_home.h"
#include "wiring/app_history_host.h"

using namespace jev::bench;

namespace {

// The least a server can do with an import: take the body and write it to a file of its own, answering {}.
// Every question is answered as by a runtime that holds nothing.
class StoringServer {
public:
    explicit StoringServer(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::ofstream(folder_ / (std::to_string(stored_++) + ".json"), std::ios::binary) << req.body;
            res.set_content("{}", "application/json");
        });
        // What the sweep asks and tells first: whether capture is paused (it is not).
        auto notPaused = [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"paused":false})", "application/json");
        };
        server_.Get(R"(/.*)", notPaused);
        server_.Put(R"(/.*)", notPaused);
        // One connection for the whole run, as the runtime keeps it: a new connection is checked for whose it is
        // before anything is sent on it, which would be measured otherwise.
        server_.set_keep_alive_max_count(1'000'000);
        // An answer's header and body go out at once, as the runtime's do, not held for the header's ACK.
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_timeout(60);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~StoringServer() {
        server_.stop();
        thread_.join();
        fs::remove_all(folder_);
    }
    int port() const { return port_; }
    int stored() const { return stored_; }
    // A deploy folder whose .env names this server's port, for the application to send to.
    fs::path deployFolder(const fs::path& runtimeDeploy) const {
        const fs::path deploy = folder_.parent_path() / "storing-deploy";
        fs::create_directories(deploy);
        std::ifstream in(runtimeDeploy / ".env");
        std::string text;
        for (std::string line; std::getline(in, line);)
            text += (line.rfind("JEV_DOMO_API_PORT=", 0) == 0 ? "JEV_DOMO_API_PORT=" + std::to_string(port_) : line) + "\n";
        std::ofstream(deploy / ".env", std::ios::binary) << text;
        fs::permissions(deploy / ".env", fs::perms::owner_read | fs::perms::owner_write);
        return deploy;
    }

private:
    fs::path folder_;
    httplib::Server server_;
    std::atomic<int> stored_{0};
    int port_ = 0;
    std::thread thread_;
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

    AppHistoryHost host(app, nullptr);
    SessionSweep sweep(host);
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
    std::vector<std::shared_ptr<const std::string>> bodies;
    for (int i = 0; i < 500; ++i) {
        const fs::path file = fixture.home() / "floor" / (uuid(i, 9) + ".jsonl");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << lines(50'000, i);
        const ImportCandidate c{"codex", "codex-history", file};
        bodies.push_back(std::get<std::shared_ptr<const std::string>>(WholeSend::prepare(c, WholeSend::Sender::sweep)));
    }
    double floorMB = 0;
    for (const auto& body : bodies) floorMB += static_cast<double>(body->size()) / kMB;
    // Sends `count` requests one after another (the body of each from `bodyOf`, none for a GET); the milliseconds a
    // request.
    auto oneAfterAnother = [&](const char* path, const char* method, std::size_t count,
                               const std::function<std::shared_ptr<const std::string>(std::size_t)>& bodyOf) {
        std::size_t next = 0;
        std::function<void()> send = [&] {
            app.api().requestEncodedJSON(path, method, bodyOf(next), 60, [&](Result<nlohmann::json>) {
                onMain([&] {
                    if (++next < count) send();
                });
            });
        };
        const auto start = Clock::now();
        send();
        pumpMainUntil([&] { return next == count; }, std::chrono::minutes(5));
        return seconds(start) * 1000 / static_cast<double>(count);
    };
    auto floor = [&](const char* what) {
        const double ms = oneAfterAnother(WholeSend::kImportPath, "POST", bodies.size(), [&](std::size_t i) { return bodies[i]; });
        report(what, ms * static_cast<double>(bodies.size()) / 1000, floorMB);
        std::printf("  (%.3f ms a request)\n", ms);
        std::fflush(stdout);
        return ms;
    };
    const double importMs = floor("floor: 500 new 56 KB imports one after another");
    const double roundTripMs = oneAfterAnother("/capture/pause", "GET", bodies.size(), [](std::size_t) { return nullptr; });

    // The same against a server that only stores the bodies: the first pass again (every file counts as changed
    // once more), and the floor.
    {
        StoringServer storing(fixture.home().parent_path() / "storing-server");
        app.supportFiles().setDeployDir(storing.deployFolder(server.deployDir()));
        fixture.defaults->setNumber(HistoryKeys::kLastSweepAt, std::chrono::duration<double>(before.time_since_epoch()).count());
        pass("baseline: pass 1 against a server that only stores", totalMB);
        floor("baseline: the floor against that server");
        std::printf("  (%d bodies stored)\n", storing.stored());
        app.supportFiles().setDeployDir(server.deployDir());
    }

    // What each part of one 56 KB import costs: in the runtime's own code, in this process, one part at a time.
    {
        std::string error;
        const fs::path data = fixture.home().parent_path() / "parts-data";
        auto store = runtime::Store::open(data, &error);
        if (!store) {
            std::printf("parts: no store: %s\n", error.c_str());
            return 1;
        }
        std::vector<runtime::TextMemberBody> read(bodies.size());
        // This thread's CPU time, so that the figures hold under any load.
        auto perImport = [&](const std::function<void(std::size_t)>& part) {
            auto cpuMs = [] {
                timespec t{};
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
            };
            const double start = cpuMs();
            for (std::size_t i = 0; i < bodies.size(); ++i) part(i);
            return (cpuMs() - start) / static_cast<double>(bodies.size());
        };
        const double bodyMs = perImport([&](std::size_t i) { read[i] = runtime::readTextMemberBody(*bodies[i], "transcript"); });
        const double wordsMs = perImport([&](std::size_t i) { (void)runtime::transcriptText(*read[i].text); });
        auto sessionOf = [&](std::size_t i, std::string content, const char* id) {
            runtime::Store::ImportedSession s;
            s.surface = "codex";
            s.externalId = uuid(static_cast<int>(i), 7) + id;
            s.content = std::move(content);
            return s;
        };
        // A transcript of blank lines has no words: its import writes the rows and the transcript alone.
        const std::string blank(read[0].text->size(), '\n');
        const double rowsMs = perImport([&](std::size_t i) { store->importChatSession(sessionOf(i, blank, "-blank")); });
        const double wholeMs = perImport([&](std::size_t i) { store->importChatSession(sessionOf(i, *read[i].text, "")); });
        const double againMs = perImport([&](std::size_t i) { store->importChatSession(sessionOf(i, *read[i].text, "")); });
        store.reset();
        fs::remove_all(data);
        std::printf("parts of one 56 KB import (ms; the requests by the clock, the runtime's own parts by CPU time):\n");
        std::printf("  request one after another, end to end          %7.3f\n", importMs);
        std::printf("  round trip of a small request (GET)            %7.3f\n", roundTripMs);
        std::printf("  beyond the round trip                          %7.3f\n", importMs - roundTripMs);
        std::printf("  reading the body (transcript decoded)          %7.3f\n", bodyMs);
        std::printf("  the transcript's words for the index           %7.3f\n", wordsMs);
        std::printf("  rows and transcript, one transaction           %7.3f\n", rowsMs);
        std::printf("  the same with the words indexed                %7.3f  (index %.3f)\n", wholeMs - wordsMs,
                    wholeMs - wordsMs - rowsMs);
        std::printf("  a held session replaced (old pieces removed)   %7.3f\n", againMs - wordsMs);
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
