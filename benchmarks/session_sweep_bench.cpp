// The session sweep end to end against the runtime server on loopback: 2,000 transcripts, 200 MB, in the three
// folder layouts (Codex by date, Claude Code and Cursor by project), three of them 20, 30 and 50 MB. Pass 1 sends
// every file whole; pass 2 runs after one line was appended to 500 Claude Code files (tails). Beside the passes, in
// the same run: the first pass and 500 new 56 KB imports one after another against a minimal server that only
// stores the bodies (each written to a file); what each part of one 56 KB import costs (the disk read, the
// application's building of the body, the loopback round trips, and the runtime's own parts through its store's
// tally: reading the body, the words, the rows, the search index, the commit); bounds on the same bytes (reading
// from disk, the application's per-file work, the server's parser); and the first pass's MB/s against the disk read
// and against the storing server, as ratios. Memory: this process's peak resident size above idle during each pass
// (the peak is reset before each).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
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
        const double secs = seconds(start);
        report(what, secs, megabytes, statusMB("VmHWM:") - idle);
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::printf("  CPU: application %.2f s, runtime server %.2f s\n",
                    static_cast<double>(test::cpuTicks(::getpid()) - appTicks) / tick,
                    static_cast<double>(test::cpuTicks(server.pid()) - serverTicks) / tick);
        std::fflush(stdout);
        return megabytes / secs;
    };
    const double runtimePassMBs = pass("pass 1: every file whole", totalMB);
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
    constexpr int kFloor = 500;
    std::vector<fs::path> floorFiles;
    for (int i = 0; i < kFloor; ++i) {
        const fs::path file = fixture.home() / "floor" / (uuid(i, 9) + ".jsonl");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << lines(50'000, i);
        floorFiles.push_back(file);
    }
    std::vector<std::shared_ptr<const std::string>> bodies;
    for (const auto& file : floorFiles) {
        const ImportCandidate c{"codex", "codex-history", file};
        bodies.push_back(std::get<std::shared_ptr<const std::string>>(WholeSend::prepare(c, WholeSend::Sender::sweep)));
    }
    double floorMB = 0;
    for (const auto& body : bodies) floorMB += static_cast<double>(body->size()) / kMB;
    // Sends `count` requests one after another (the body of each from `bodyOf`, none for a GET) and answers the
    // milliseconds a request by the clock, and the processor time a request of this process and of `serverPid`.
    struct Sent {
        double ms = 0, appCpuMs = 0, serverCpuMs = 0;
        std::string serverThreads;  // the server's threads that worked, the busiest first
    };
    auto oneAfterAnother = [&](const char* path, const char* method, std::size_t count, int serverPid,
                               const std::function<std::shared_ptr<const std::string>(std::size_t)>& bodyOf) {
        std::size_t next = 0;
        std::function<void()> send = [&] {
            app.api().requestEncodedJSON(path, method, bodyOf(next), 60, [&](Result<nlohmann::json>) {
                onMain([&] {
                    if (++next < count) send();
                });
            });
        };
        const long long app0 = test::processCpuNanos(::getpid()), server0 = test::processCpuNanos(serverPid);
        const test::ThreadTimes threads0 = test::treeThreadTimes(serverPid);
        const auto start = Clock::now();
        send();
        pumpMainUntil([&] { return next == count; }, std::chrono::minutes(5));
        Sent sent;
        const double n = static_cast<double>(count);
        sent.ms = seconds(start) * 1000 / n;
        sent.appCpuMs = static_cast<double>(test::processCpuNanos(::getpid()) - app0) / 1e6 / n;
        sent.serverCpuMs = static_cast<double>(test::processCpuNanos(serverPid) - server0) / 1e6 / n;
        if (serverPid != ::getpid()) {
            // Where the server's time went: its busiest threads (and those of its children), by name.
            const test::ThreadTimes threads1 = test::treeThreadTimes(serverPid);
            std::vector<std::pair<long long, int>> busiest;
            for (const auto& [tid, ns] : threads1) {
                const auto was = threads0.find(tid);
                busiest.emplace_back(ns - (was == threads0.end() ? 0 : was->second), tid);
            }
            std::sort(busiest.rbegin(), busiest.rend());
            std::size_t worked = 0;
            for (const auto& b : busiest) worked += b.first > 0;
            char line[64];
            std::snprintf(line, sizeof line, "%zu of its threads worked, the busiest (ms a request):", worked);
            sent.serverThreads = line;
            for (std::size_t k = 0; k < busiest.size() && k < 6 && busiest[k].first > 0; ++k) {
                std::snprintf(line, sizeof line, " %.3f", static_cast<double>(busiest[k].first) / 1e6 / n);
                sent.serverThreads += line;
            }
        }
        return sent;
    };
    auto floor = [&](const char* what, int serverPid) {
        const Sent sent = oneAfterAnother(WholeSend::kImportPath, "POST", bodies.size(), serverPid,
                                          [&](std::size_t i) { return bodies[i]; });
        report(what, sent.ms * static_cast<double>(bodies.size()) / 1000, floorMB);
        if (serverPid == ::getpid())
            std::printf("  (%.3f ms a request; processor time a request, both ends in this process: %.3f ms)\n", sent.ms,
                        sent.appCpuMs);
        else
            std::printf("  (%.3f ms a request; processor time a request: application %.3f ms, server %.3f ms; %s)\n",
                        sent.ms, sent.appCpuMs, sent.serverCpuMs, sent.serverThreads.c_str());
        std::fflush(stdout);
        return sent;
    };
    auto roundTrip = [&](int serverPid) {
        return oneAfterAnother("/capture/pause", "GET", bodies.size(), serverPid, [](std::size_t) { return nullptr; });
    };
    const int runtimePid = static_cast<int>(server.pid());
    const Sent runtimeImport = floor("floor: 500 new 56 KB imports one after another", runtimePid);
    const Sent runtimeGet = roundTrip(runtimePid);

    // The same against a server that only stores the bodies: the first pass again (every file counts as changed
    // once more), and the floor.
    double storingPassMBs = 0;
    Sent storingImport, storingGet;
    {
        StoringServer storing(fixture.home().parent_path() / "storing-server");
        app.supportFiles().setDeployDir(storing.deployFolder(server.deployDir()));
        fixture.defaults->setNumber(HistoryKeys::kLastSweepAt, std::chrono::duration<double>(before.time_since_epoch()).count());
        storingPassMBs = pass("baseline: pass 1 against a server that only stores", totalMB);
        storingImport = floor("baseline: the floor against that server", ::getpid());
        storingGet = roundTrip(::getpid());
        std::printf("  (%d bodies stored)\n", storing.stored());
        app.supportFiles().setDeployDir(server.deployDir());
    }

    // This thread's processor time of `part(i)` for each of the floor's imports, in ms an import: the figures hold
    // under any load.
    auto cpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    auto perImport = [&](const std::function<void(std::size_t)>& part) {
        const double start = cpuMs();
        for (std::size_t i = 0; i < bodies.size(); ++i) part(i);
        return (cpuMs() - start) / static_cast<double>(bodies.size());
    };

    // The application's side of one import: the file's bytes from disk (page cache warm), then the body built as the
    // sweep builds it (read, UTF-8 check, SHA-256, JSON encoding). The body goes to the HTTP client as it is built
    // (shared, never copied: the client hands its bytes to libcurl where they are).
    std::vector<char> buffer(1 << 20);
    std::uint64_t sink = 0;
    const double diskMs = perImport([&](std::size_t i) {
        const int fd = ::open(floorFiles[i].c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sink += static_cast<std::uint64_t>(n);
        ::close(fd);
    });
    const double buildMs = perImport([&](std::size_t i) {
        const ImportCandidate c{"codex", "codex-history", floorFiles[i]};
        sink += std::get<std::shared_ptr<const std::string>>(WholeSend::prepare(c, WholeSend::Sender::sweep))->size();
    });

    // The runtime's side, in its own code in this process, one part at a time: the body read and checked as the
    // import route reads it, then the store's import with its own tally of where the time goes.
    runtime::Store::ImportStepTimes fresh, again;
    double parseMs = 0, storeProcessMs = 0;
    {
        std::string error;
        const fs::path data = fixture.home().parent_path() / "parts-data";
        auto store = runtime::Store::open(data, &error);
        if (!store) {
            std::printf("parts: no store: %s\n", error.c_str());
            return 1;
        }
        // As the route does it: the body read, its text taken into the session, the import, and all of it let go
        // before the next body (memory the allocator has handed out before, as in the server).
        auto importAll = [&](runtime::Store::ImportStepTimes& tally) {
            double reading = 0;
            store->tallyImportSteps(&tally);
            for (const auto& body : bodies) {
                const double start = cpuMs();
                runtime::TextMemberBody read = runtime::readTextMemberBody(*body, "transcript");
                reading += cpuMs() - start;
                const nlohmann::json& rest = read.rest;
                runtime::Store::ImportedSession s;
                s.surface = rest.value("surface", "");
                s.externalId = rest.value("external_id", "");
                s.transcriptPath = rest.value("transcript_path", "");
                s.title = rest.value("title", "");
                s.cwd = rest.value("cwd", "");
                s.held = {rest.value("file_bytes", std::int64_t{0}), rest.value("file_sha256", "")};
                s.content = std::move(*read.text);
                store->importChatSession(s);
            }
            store->tallyImportSteps(nullptr);
            return reading / static_cast<double>(bodies.size());
        };
        // This whole process's processor time too: the store's own threads (the write-ahead log's copier) work
        // beside the importing thread.
        const long long process0 = test::processCpuNanos(::getpid());
        parseMs = importAll(fresh);
        storeProcessMs = static_cast<double>(test::processCpuNanos(::getpid()) - process0) / 1e6 / static_cast<double>(bodies.size());
        // The same sessions again: a held session is replaced, its old index rows removed first.
        (void)importAll(again);
        store.reset();
        fs::remove_all(data);
    }
    auto per = [](double total, const runtime::Store::ImportStepTimes& t) { return total / static_cast<double>(t.imports); };
    const double freshMs = per(fresh.words + fresh.rows + fresh.index + fresh.commit, fresh);
    const double againMs = per(again.words + again.rows + again.index + again.commit, again);

    std::printf("\nparts of one 56 KB import (ms; requests by the clock, the parts by processor time):\n");
    std::printf("  the application\n");
    std::printf("    reading the file from disk (page cache warm)        %7.3f\n", diskMs);
    std::printf("    building the body (read, UTF-8, SHA-256, encoding)  %7.3f\n", buildMs);
    std::printf("    processor time a request while sending (floor)      %7.3f\n", runtimeImport.appCpuMs);
    std::printf("  loopback, against the server that only stores\n");
    std::printf("    an import, end to end                               %7.3f\n", storingImport.ms);
    std::printf("    a small request (GET), end to end                   %7.3f\n", storingGet.ms);
    std::printf("  the runtime server\n");
    std::printf("    an import, end to end                               %7.3f\n", runtimeImport.ms);
    std::printf("    a small request (GET), end to end                   %7.3f\n", runtimeGet.ms);
    std::printf("    an import beyond the small request                  %7.3f\n", runtimeImport.ms - runtimeGet.ms);
    std::printf("    an import beyond the storing server's import        %7.3f\n", runtimeImport.ms - storingImport.ms);
    std::printf("    its processor time an import (whole process)        %7.3f  (a GET: %.3f; %s)\n",
                runtimeImport.serverCpuMs, runtimeGet.serverCpuMs, runtimeGet.serverThreads.c_str());
    std::printf("  the runtime's own parts (its code, in this process)\n");
    std::printf("    reading and checking the body                       %7.3f\n", parseMs);
    std::printf("    the transcript's words for the index                %7.3f\n", per(fresh.words, fresh));
    std::printf("    begin, the session's row and transcript             %7.3f\n", per(fresh.rows, fresh));
    std::printf("    the search index (in the same transaction)          %7.3f\n", per(fresh.index, fresh));
    std::printf("    the commit (WAL, synchronous=NORMAL)                %7.3f\n", per(fresh.commit, fresh));
    std::printf("    the store's import, all of it                       %7.3f  (with the body read: %.3f)\n", freshMs,
                freshMs + parseMs);
    std::printf("    the body read and the import, this whole process    %7.3f  (the log's copier too)\n", storeProcessMs);
    std::printf("    a held session replaced: rows %.3f, index %.3f, commit %.3f, all %.3f\n", per(again.rows, again),
                per(again.index, again), per(again.commit, again), againMs);
    std::fflush(stdout);

    // Bounds on the same bytes.
    double diskMBs = 0;
    {
        const auto start = Clock::now();
        std::uint64_t sum = 0;
        for (const auto& file : f.files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) sum += static_cast<std::uint64_t>(n);
            ::close(fd);
        }
        const double secs = seconds(start);
        report("bound: reading from disk (page cache warm)", secs, static_cast<double>(sum) / kMB);
        diskMBs = static_cast<double>(sum) / kMB / secs;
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
    std::printf("\nthe sweep (pass 1, every file whole) %.1f MB/s:\n", runtimePassMBs);
    std::printf("  against the disk read (%.1f MB/s)                     %6.3f\n", diskMBs, runtimePassMBs / diskMBs);
    std::printf("  against the server that only stores (%.1f MB/s)      %6.3f\n", storingPassMBs, runtimePassMBs / storingPassMBs);
    std::printf("(%llu bytes read beside)\n", static_cast<unsigned long long>(sink));
    return 0;
}
