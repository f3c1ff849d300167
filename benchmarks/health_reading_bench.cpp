// The main thread's share of one health reading: a 200-check reply (every check failing, with detail of the four
// known kinds) read into the service's fields. The reply is parsed on the HTTP thread, so only the reading is
// timed, as this thread's CPU time (a loaded machine changes the wall time, not this). Prints the median and the
// worst of 200 readings; the reading should stay well under 5 ms.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports/health_reading.h"

using Json = nlohmann::json;

namespace {

double threadMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Json reply() {
    const char* keys[] = {"llm.lanes", "source.documents", "system.watchers", "recall.re-explain", "surface.claude-code"};
    Json checks = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json detail = {
            {"lanes", Json::array({{{"purpose", "chat:fast"}, {"state", "failing"}, {"cause", "gave_up"}, {"failed", 3},
                                    {"ok_calls", 12}, {"gave_up", {{"allowed_s", 30}, {"which", "first"}, {"providers", {"openai", "ollama"}}}}}})},
            {"stuck", 4}, {"failed_why", {{"b", 1}, {"a", 2}, {"Z", 3}, {"c", 4}, {"d", 5}, {"e", 6}}},
            {"watchers", Json::array({{{"watcher", "claude-code:main"}, {"state", "failing"}, {"silent_seconds", 125},
                                       {"error_types", {"TimeoutError", "OSError"}}, {"frames", Json::array({{{"file", "watch.py"}, {"func", "poll"}}})}}})},
            {"months", Json::array({{{"sessions", 10}, {"re_explained", 2}}, {{"sessions", 8}}})},
            {"talk", true}, {"last_seen_at", "2026-12-17T10:00:00Z"}, {"path", "/home/ann/private/notes.md"}};
        checks.push_back({{"id", std::string(keys[i % 5]) + "." + std::to_string(i)}, {"status", i % 2 ? "down" : "degraded"},
                          {"owner", i % 3 ? "you" : ""}, {"self_healing", i % 7 == 0}, {"for_builder", i % 5 == 0},
                          {"cause", "some_cause"}, {"detail", detail}});
    }
    return Json::parse(Json{{"status", "degraded"}, {"checks", checks}}.dump());
}

}  // namespace

int main() {
    const Json r = reply();
    std::vector<double> ms;
    std::size_t kept = 0;
    for (int i = 0; i < 200; ++i) {
        const double start = threadMillis();
        const auto read = jev::readHealthReply(&r, jev::HealthReading{});
        ms.push_back(threadMillis() - start);
        kept += read.reading.healthAttentionIDs.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("health reading of a 200-check reply: median %.3f ms, worst %.3f ms (CPU time, %zu ids kept)\n",
                ms[ms.size() / 2], ms.back(), kept / 200);
    return ms[ms.size() / 2] < 5.0 ? 0 : 1;
}
