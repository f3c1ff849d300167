#pragma once
// One owner's rows in a route table of their own, over neighbours that record every call into one list: a test
// adds the owner's rows, posts a page's body or follows a link straight to the table and reads the calls. (The
// bridge's parsing and trust check are the bridge's own tests.) The rows answer into the recording window
// service, whose scripts the test can read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/route_table.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"
#include "shell/neighbour_recorders.h"

namespace jev::test {

struct RouteRig : AppFixture {
    Calls calls;
    RecordingShell* shell = nullptr;
    RecordingRuntime* runtime = nullptr;
    RecordingSetup* setup = nullptr;
    RecordingModels* models = nullptr;
    RecordingSurfaces* surfaces = nullptr;
    RecordingCapture* capture = nullptr;
    RouteTable table;
    std::unique_ptr<ShellPageAnswer> toPage;

    RouteRig() {
        stageDeploy("JEV_DOMO_API_PORT=8111\n");
        make([this](JevDomoApp&, Features& f) {
            f.shell = std::make_unique<RecordingShell>(calls);
            f.runtime = std::make_unique<RecordingRuntime>(calls);
            f.setup = std::make_unique<RecordingSetup>(calls);
            f.models = std::make_unique<RecordingModels>(calls);
            f.surfaces = std::make_unique<RecordingSurfaces>(calls);
            f.capture = std::make_unique<RecordingCapture>(calls);
            f.ask = std::make_unique<RecordingAsk>(calls);
            f.restore = std::make_unique<RecordingRestore>(calls);
        });
        app->supportFiles().setDeployDir(deploy());
        shell = &dynamic_cast<RecordingShell&>(app->shell());
        runtime = &dynamic_cast<RecordingRuntime&>(app->runtime());
        setup = &dynamic_cast<RecordingSetup&>(app->setup());
        models = &dynamic_cast<RecordingModels&>(app->models());
        surfaces = &dynamic_cast<RecordingSurfaces&>(app->surfaces());
        capture = &dynamic_cast<RecordingCapture&>(app->capture());
        toPage = std::make_unique<ShellPageAnswer>(app->shell());
    }
    // Posts the body (its "action" names the row) and lets queued work run.
    Calls post(const nlohmann::json& body) {
        calls.clear();
        const std::string action = body.value("action", "");
        table.dispatch(PageCall{action, body});
        pumpMainPending();
        return calls;
    }
    // Follows jevdomo://<host> from a trusted page and lets queued work run.
    Calls follow(const std::string& host) {
        calls.clear();
        const std::string name = std::string(kLinkScheme) + "://" + host;
        table.dispatch(PageCall{name, nlohmann::json{{"url", name}, {"host", host}}, RouteTrust::trustedPageLink});
        pumpMainPending();
        return calls;
    }
    // The names of the rows, in order.
    std::vector<std::string> names() const {
        auto out = table.names();
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A page's body and the calls its row makes.
struct RowCase {
    nlohmann::json body;
    Calls expected;
};

// Posts each body in turn and compares the calls it made.
inline void expectCalls(RouteRig& rig, const std::vector<RowCase>& rows) {
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body.dump());
        EXPECT_EQ(rig.post(r.body), r.expected);
    }
}

// The names given, in order (a link as "jevdomo://<host>").
inline std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace jev::test
