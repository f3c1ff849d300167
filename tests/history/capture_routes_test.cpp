// Chat-history capture's rows: each page message reaches the capture service's operation with its values read
// leniently, and the rows are Data Sources' and the calendar switch's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/capture_routes.h"
#include "shell/route_rig.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

// Posts page messages into a route table filled by addCaptureRoutes and compares the calls that
// reach the capture service. The rig joins the table, the app's capture service and toPage; one
// test then checks which call each action ends in, the other which action names the table holds.
struct CaptureRig : RouteRig {
    CaptureRig() { jev::addCaptureRoutes(table, app->capture(), *toPage); }
};

TEST(CaptureRoutes, EachMessageReachesItsOperation) {
    CaptureRig f;
    // A surface is trimmed, and an empty or non-text one counts as none: " codex " arrives as
    // codex, while "" and 4 both arrive as (none).
    expectCalls(f, {
        {{{"action", "importMore"}, {"surface", " codex "}}, {"handleImportMore codex"}},
        {{{"action", "importMore"}, {"surface", ""}}, {"handleImportMore (none)"}},
        {{{"action", "importMore"}, {"surface", 4}}, {"handleImportMore (none)"}},
        {{{"action", "sourceCounts"}}, {"pushSourceCounts"}},
        {{{"action", "importWebChatExport"}}, {"importWebChatExport dataSources"}},
        {{{"action", "calendarStatus"}}, {"handleCalendarBridge calendarStatus"}},
        {{{"action", "calendarAccess"}}, {"handleCalendarBridge calendarAccess"}},
        {{{"action", "calendarStop"}}, {"handleCalendarBridge calendarStop"}},
        {{{"action", "calendarPrivacy"}}, {"handleCalendarBridge calendarPrivacy"}},
    });
}

TEST(CaptureRoutes, TheDataSourcesRows) {
    CaptureRig f;
    EXPECT_EQ(f.names(), sortedNames({"importMore", "sourceCounts", "importWebChatExport", "calendarStatus",
                                      "calendarAccess", "calendarStop", "calendarPrivacy", "pickIncludeFolder"}));
}

}  // namespace
