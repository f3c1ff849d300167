#pragma once
// A made-up home of 2,000 transcripts, 200 MB, in the three folder layouts (Codex by date, Claude Code and Cursor by
// project), three of them 20, 30 and 50 MB; and the benchmarks' timing and memory readings (this process's resident
// size from /proc, its peak reset before each measured step).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/jev_domo_app.h"
#include "platform/main_loop.h"
#include "app/support_files.h"
#include "support/runtime_server.h"

namespace jev::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr double kMB = 1e6;

inline double statusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline std::string uuid(int i, int kind) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, i);
    return text;
}

inline std::string lines(std::size_t bytes, int seed) {
    std::string line = R"({"type":"assistant","message":{"content":"chat )" + std::to_string(seed) +
                       R"( says something \"quoted\" and ünïcödé with a tab\there and more words to fill a line"}})" + "\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    return text;
}

struct Fixture {
    std::vector<fs::path> files;
    std::vector<fs::path> claude;
    std::uint64_t bytes = 0;
};

inline Fixture generate(const fs::path& home) {
    Fixture f;
    const std::size_t big[] = {20'000'000, 30'000'000, 50'000'000};
    const std::size_t small = (200'000'000 - 100'000'000) / (kFiles - 3);
    for (int i = 0; i < kFiles; ++i) {
        const std::size_t size = i < 3 ? big[i] : small;
        fs::path path;
        switch (i % 3) {
        case 0:
            path = home / ".codex/sessions/2026/01" / std::to_string(1 + i % 28) / ("rollout-2026-01-01T00-00-00-" + uuid(i, 2) + ".jsonl");
            break;
        case 1:
            path = home / ".claude/projects" / ("-home-op-project-" + std::to_string(i % 40)) / (uuid(i, 3) + ".jsonl");
            f.claude.push_back(path);
            break;
        default:
            path = home / ".cursor/projects" / ("home-op-project-" + std::to_string(i % 30)) / "agent-transcripts" / (uuid(i, 4) + ".jsonl");
        }
        fs::create_directories(path.parent_path());
        const std::string text = lines(size, i);
        std::ofstream(path, std::ios::binary) << text;
        f.files.push_back(path);
        f.bytes += text.size();
    }
    return f;
}

inline double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

inline void report(const char* what, double secs, double megabytes, double peakAboveIdle = -1) {
    if (peakAboveIdle >= 0)
        std::printf("%-52s %7.2f s %8.1f MB/s   peak above idle %7.1f MB\n", what, secs, megabytes / secs, peakAboveIdle);
    else
        std::printf("%-52s %7.2f s %8.1f MB/s\n", what, secs, megabytes / secs);
}

// The runtime server as the product runs it: without the tests' switches, whose request log parses and re-encodes
// the first 64 KB of every body and would be measured with the imports.
inline test::RuntimeServer::Options productServer() {
    test::RuntimeServer::Options options;
    options.testControl = false;
    return options;
}

// The application signed in to the runtime server, with a token and set-up complete.
inline void signIn(JevDomoApp& app, const test::RuntimeServer& server) {
    app.supportFiles().setDeployDir(server.deployDir());
    app.session().setSessionCookieHeader(server.login());
    app.supportFiles().setMcpToken("token");
    app.supportFiles().setOnboardingComplete(true);
}

// Waits until the runtime's reading of the imported sessions has ended, so that a measured pass does not share
// the server with it.
inline void waitForReading(JevDomoApp& app) {
    bool running = true;
    while (running) {
        bool answered = false;
        app.api().requestJSON("/ingest/extraction-status", "GET", nlohmann::json::object(), std::nullopt, 10, false,
                              [&](Result<nlohmann::json> r) {
                                  onMain([&, r = std::move(r)] {
                                      running = r.ok() && r.value().value("running", false);
                                      answered = true;
                                  });
                              });
        pumpMainUntil([&] { return answered; }, std::chrono::seconds(20));
        if (running) pumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
    }
}

}  // namespace jev::bench
