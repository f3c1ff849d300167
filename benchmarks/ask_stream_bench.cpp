// How soon a streamed answer's event reaches the ask page: the runtime server sends 200 progress events, each
// stamped with its monotonic clock as it goes out, and the time until the panel's page is called with that event
// (`step`) is measured on the same clock. Headless panel, real runtime server on loopback.
// Built on request only: ninja bench_ask_stream; run from <build>/bin.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/support_files.h"
#include "ask/ask_anywhere.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "support/runtime_server.h"

int main() {
    using namespace std::chrono;
    using Json = nlohmann::json;
    jev::markMainThread();
    jev::test::RuntimeServer server;
    jev::test::AppFixture fixture;
    auto& app = fixture.make();
    app.supportFiles().setDeployDir(server.deployDir());
    auto& ask = dynamic_cast<jev::AskAnywhere&>(app.ask());
    ask.show(jev::AskOrigin::shortcut());
    jev::pumpMainPending();
    auto* web = dynamic_cast<jev::HeadlessAskPanelWindow*>(ask.panel().window())->headlessWebView();
    auto post = [&](const std::string& body) {
        jev::ScriptMessage m;
        m.handler = "ask";
        m.bodyJson = body;
        m.pageURI = web->currentURI();
        m.isMainFrame = true;
        web->postMessage(m);
        jev::pumpMainPending();
    };
    post(R"({"type":"ready"})");
    constexpr int kEvents = 200;
    Json lines = Json::array();
    for (int i = 0; i < kEvents; ++i) lines.push_back("data: {\"type\":\"thinking\",\"i\":" + std::to_string(i) + ",\"sent_us\":__SENT_US__}");
    lines.push_back(R"(data: {"type":"done","reply":"done"})");
    server.request("POST", "/__test__/converse", Json{{"script", {{"lines", lines}, {"delay_ms", 5}}}}.dump(), server.testHeaders());
    // A first question signs in; the measured one follows.
    post(R"({"type":"send","text":"warm up"})");
    const std::string head = "window.jevAsk && window.jevAsk.";
    auto answers = [&] {
        return std::count_if(web->scripts().begin(), web->scripts().end(),
                             [&](const std::string& s) { return s.rfind(head + "answer(", 0) == 0; });
    };
    jev::pumpMainUntil([&] { return answers() == 1; }, seconds(60));
    std::size_t seen = web->scripts().size();
    std::vector<double> ms;
    post(R"({"type":"send","text":"measure"})");
    while (answers() < 2) {
        jev::pumpMainUntil([&] { return web->scripts().size() > seen; }, seconds(30));
        const auto now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        for (; seen < web->scripts().size(); ++seen) {
            const std::string& s = web->scripts()[seen];
            if (s.rfind(head + "step(", 0) != 0) continue;
            const Json event = Json::parse(s.substr(head.size() + 5, s.size() - head.size() - 6), nullptr, false);
            if (event.contains("sent_us")) ms.push_back((now - event["sent_us"].get<std::int64_t>()) / 1000.0);
        }
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::printf("no events arrived\n");
        return 1;
    }
    std::printf("events %zu  median %.2f ms  p99 %.2f ms  max %.2f ms\n", ms.size(), ms[ms.size() / 2],
                ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back());
    return 0;
}
