// The update sky's compaction and snapshot write over a galaxy of 20,000 nodes (every 50th core) and 60,000 edges,
// and the plain text and note lines of a 128 KB HTML release note.
//
//   bench_update_sky [--runs N]
//
// Bounds (Release): compaction and write under 150 ms; the note's HTML to lines under 20 ms. Built on request only
// (ninja bench_update_sky).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "updates/release_notes.h"
#include "updates/update_sky.h"
#include "updates/update_timing.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

Json galaxy(int nodes, int edges) {
    static const char* categories[] = {"decisions", "patterns", "ux", "research", "feedback", "people"};
    Json out{{"nodes", Json::array()}, {"explicit_edges", Json::array()}, {"counts", {{"memories", nodes}}}};
    for (int i = 1; i <= nodes; ++i)
        out["nodes"].push_back(Json{{"id", i}, {"tier", i % 50 == 1 ? "core" : "recall"}, {"x", i * 0.0137},
                                    {"y", -i * 0.0071}, {"z", "12.345"}, {"importance", 0.5 + (i % 7) / 10.0},
                                    {"content_length", 100 + i % 900}, {"original_timestamp", "2026-01-01T00:00:00Z"},
                                    {"concept_id", nullptr}, {"category", categories[i % 6]},
                                    {"tags", Json::array({"work", "notes"})},
                                    {"title", "A memory about something worth keeping, number " + std::to_string(i)}});
    for (int i = 1; i <= edges; ++i)
        out["explicit_edges"].push_back(
            Json{{"from_id", 1 + i % nodes}, {"to_id", 1 + (i * 7919) % nodes}, {"edge_type", "related"}, {"weight", 0.25}});
    return out;
}

std::string note(std::size_t bytes) {
    std::string html = "<h2>What is new</h2><ul>";
    for (int i = 0; html.size() < bytes - 200; ++i)
        html += "<li>Change number " + std::to_string(i) + ": <b>faster</b> &amp; calmer, with <a href=\"#\">a link</a></li>\n";
    return html + "</ul>";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// This thread's processor time in ms: on a loaded machine the wall time says more about the neighbours.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    const auto folder = std::filesystem::temp_directory_path() / "jev-bench-update-sky";
    std::filesystem::create_directories(folder / "update-sky");
    // As the application has it: parsed from the runtime's reply body.
    const Json reply = Json::parse(galaxy(20000, 60000).dump());
    const Json surfaces = Json::parse(R"([{"slug":"codex","label":"Codex","mark":"<svg/>"}])");
    double best = 1e9, worst = 0, compactBest = 1e9, cpuBest = 1e9, firstWall = 0, firstCpu = 0;
    std::size_t written = 0;
    for (int r = 0; r < runs; ++r) {
        const double cpuStart = cpuMs();
        const auto start = Clock::now();
        const Json snapshot = jev::UpdateSky::compactUpdateSkyPayload(reply, surfaces, std::nullopt, jev::iso8601Now());
        const auto compacted = Clock::now();
        jev::UpdateSky::write(jev::UpdateSky::snapshotFile(folder), snapshot);
        const double took = ms(Clock::now() - start);
        const double cpu = cpuMs() - cpuStart;
        if (r == 0) firstWall = took, firstCpu = cpu;
        cpuBest = std::min(cpuBest, cpu);
        compactBest = std::min(compactBest, ms(compacted - start));
        best = std::min(best, took);
        worst = std::max(worst, took);
        written = std::filesystem::file_size(jev::UpdateSky::snapshotFile(folder));
    }
    std::printf("compact+write 20000 nodes / 60000 edges: best %.1f ms (compaction alone %.1f ms), worst %.1f ms, "
                "file %zu bytes (bound 150 ms)\n",
                best, compactBest, worst, written);
    // The application compacts once per launch, so the first run of the process is the one it meets.
    std::printf("  first run of the process: %.1f ms (%.1f ms of processor time); best processor time %.1f ms\n",
                firstWall, firstCpu, cpuBest);

    const std::string html = note(128 * 1024);
    double noteBest = 1e9;
    std::size_t lines = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        lines = jev::UpdatePolicy::releaseNoteLines(jev::plainTextFromHTMLFragment(html)).size();
        noteBest = std::min(noteBest, ms(Clock::now() - start));
    }
    std::printf("html note of %zu bytes to %zu lines: best %.2f ms (bound 20 ms)\n", html.size(), lines, noteBest);
    std::filesystem::remove_all(folder);
    return 0;
}
