/*
 * Wires a signed-in application to a loopback server so that a test can drive one sweep at a time
 * and see its effect from outside. A test puts transcripts on disk, sets grants and watermark in
 * the defaults, runs a request, then reads the trace log and the requests the server recorded. The
 * defaults are the state shared between test and sweep: the same store is written here and read
 * back for the watermark. Work advances while the main loop is pumped, so both running a request
 * and tearing the rig down pump it with a time limit.
 */
#pragma once
// The session sweep over a real runtime server on loopback and a manual clock: an application signed in to the
// server, with a token, set-up complete, Codex and Claude Code history granted and back-fill done; files written
// into its operator home with chosen times; the sweep's trace lines and the requests the server saw.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/setup_api.h"
#include "history/history_position.h"
#include "history/session_sweep.h"
#include "history/session_tail.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"
#include "wiring/app_history_host.h"

namespace jev::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

inline const std::string kLines = "{\"type\":\"user\",\"cwd\":\"/nowhere/at/all\"}\n{\"type\":\"assistant\"}\n";

// Sets a file's times to the microsecond: 1,700,000,000,250,000 us becomes 1,700,000,000 s and
// 250,000,000 ns. The remainder keeps the sign of the time, so `when` has to lie at or after the
// epoch for the nanoseconds to be valid.
inline void touch(const fs::path& file, Clock::time_point when) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    const struct timespec t = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    const struct timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Member order carries the lifetimes: the sweep is declared after the host it refers to, and both
// after the fixture and the server, so they are destroyed in the reverse order.
struct Rig {
    test::RuntimeServer server;
    test::AppFixture fixture;
    JevDomoApp& app;
    std::unique_ptr<AppHistoryHost> host;
    std::unique_ptr<SessionSweep> sweep;

    // `build`: services that replace the product's own.
    explicit Rig(const std::function<void(JevDomoApp&, Features&)>& build = [](JevDomoApp&, Features&) {})
        : app(fixture.make(build)) {
        app.supportFiles().setDeployDir(server.deployDir());
        app.session().setSessionCookieHeader(server.login());
        app.supportFiles().setMcpToken("token");
        app.supportFiles().setOnboardingComplete(true);
        grant({"codex-history", "claude-code-history"});
        fixture.defaults->setBool(HistoryKeys::kBackfillDone, true);
        host = std::make_unique<AppHistoryHost>(app, nullptr);
        sweep = std::make_unique<SessionSweep>(*host);
        // Comes last, so that requests made while setting up do not show up in to() or imports().
        server.control({{"clear_requests", true}});
    }
    ~Rig() {
        // Nothing of a pass may still be out when the application goes.
        pumpMainUntil([&] { return !sweep || !sweep->sweepRunning(); }, 20s);
    }

    Clock::time_point now() const { return fixture.scheduler.now(); }
    // Replaces the whole list, so grant({}) takes back the two sources the constructor granted.
    void grant(const std::vector<std::string>& sources) {
        fixture.defaults->setStringList(HistoryKeys::kGrantedImportSources, sources);
    }
    void watermarkAt(Clock::time_point when) {
        fixture.defaults->setNumber(HistoryKeys::kLastSweepAt, std::chrono::duration<double>(when.time_since_epoch()).count());
    }
    std::optional<HistoryTime> watermark() const { return sweepWatermark(*fixture.defaults); }
    // The watermark is kept as seconds in a double: equal to the microsecond.
    bool watermarkIs(Clock::time_point when) const {
        const auto w = watermark();
        // Near 1.7e9 seconds a double steps by about 0.24 us, so a time that went through
        // watermarkAt() can come back slightly off; one microsecond covers that.
        return w && std::chrono::abs(*w - std::chrono::time_point_cast<std::chrono::microseconds>(when)) <= 1us;
    }

    fs::path write(const fs::path& rel, const std::string& content, Clock::time_point modified) {
        const fs::path file = fixture.home() / rel;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        // Has to follow the write: the temporary stream is closed at the end of its statement, and
        // a later flush would put the real time back on the file.
        touch(file, modified);
        return file;
    }
    fs::path codex(const std::string& name, const std::string& content, Clock::time_point modified) {
        return write(fs::path(".codex/sessions/2026/01/02") / name, content, modified);
    }
    fs::path claude(const std::string& project, const std::string& name, const std::string& content,
                    Clock::time_point modified) {
        return write(fs::path(".claude/projects") / project / name, content, modified);
    }

    std::vector<std::string> trace() const {
        std::vector<std::string> lines;
        std::ifstream in(fixture.support() / "logs" / "sweep.log");
        // Drops the text up to the first space, so that callers match on the message. A line
        // without a space is kept whole, since npos + 1 wraps to 0.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }
    // The passes the trace shows begun.
    std::size_t passes() const {
        std::size_t n = 0;
        for (const auto& line : trace()) n += line.rfind("pass: ", 0) == 0;
        return n;
    }
    // Runs one full request to its end: every request ends in one trace line (a skip or "pass ended").
    void full() {
        // The count taken first tells the new closing line from the one an earlier request left at
        // the end of the log.
        const std::size_t before = trace().size();
        sweep->runSessionSweep();
        ASSERT_TRUE(pumpMainUntil(
            [&] {
                const auto lines = trace();
                return lines.size() > before && (lines.back().rfind("pass ended", 0) == 0 || lines.back().rfind("skipped", 0) == 0);
            },
            30s));
        // The closing line can be read before the sweep reports itself idle, so that is awaited as
        // well. A failed ASSERT leaves full() but not the test that called it.
        ASSERT_TRUE(pumpMainUntil([&] { return !sweep->sweepRunning(); }, 30s));
    }
    std::vector<Json> to(const std::string& path) const {
        std::vector<Json> out;
        for (const auto& r : server.requests())
            if (r["path"] == path) out.push_back(r);
        return out;
    }
    std::vector<Json> imports() const {
        std::vector<Json> out;
        // Parses without exceptions: a body that is not JSON becomes a discarded value and still
        // counts in imports().size().
        for (const auto& r : to("/chat/sessions/import")) out.push_back(Json::parse(r["body"].get<std::string>(), nullptr, false));
        return out;
    }
    // Posts a transcript straight to the server with the session cookie, bypassing the sweep. The
    // size and hash are added when SessionTail::mark gives a mark for the content.
    void holdWhole(const std::string& id, const std::string& content) {
        Json body = {{"surface", "claude-code"}, {"external_id", id}, {"transcript", content}, {"title", "t"}, {"scope", "all"}};
        if (auto mark = SessionTail::mark(content)) body.update({{"file_bytes", mark->bytes}, {"file_sha256", mark->sha256}});
        auto r = server.request("POST", "/chat/sessions/import", body.dump(),
                                {{"Content-Type", "application/json"}, {"Cookie", *app.session().sessionCookieHeader()}});
        ASSERT_EQ(r.status, 200) << r.body;
    }
    void fault(const Json& f) { server.control({{"faults", Json::array({f})}}); }
};

}  // namespace jev::test
