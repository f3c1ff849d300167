// The tool connections' rows: each page message reaches the surfaces service's operation with its values read
// leniently, Telepathy's switch hears its result, and the rows are the tool pages' own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "surfaces/surface_routes.h"
#include "shell/route_rig.h"

using Json = nlohmann::json;
using namespace jev::test;

namespace {

// The base class is built first, so the table, the application and the page channel already exist
// when the rows are added.
struct SurfaceRig : RouteRig {
    SurfaceRig() { jev::addSurfaceRoutes(table, app->surfaces(), *toPage); }
};

// Each entry pairs a page message with the service calls it should cause, and an empty list means
// that the message is dropped.
TEST(SurfaceRoutes, EachMessageReachesItsOperation) {
    SurfaceRig f;
    // Most surface ids are trimmed, and a missing or blank one stops the message. Two actions
    // differ. telepathyToggle needs exactly claude-code, so a leading space is enough to drop it.
    // surfaceCaptureStop passes the text on untrimmed, hence the double space in its expected
    // call, and still calls the service when there is no surface. A switch value that is not a
    // boolean, such as "yes", arrives as none. The reconnect list loses its empty and non-text
    // items.
    expectCalls(f, {
        {{{"action", "revealConnectCopies"}}, {"revealConnectCopies"}},
        {{{"action", "claudeNote"}, {"on", false}}, {"answerClaudeNote false"}},
        {{{"action", "claudeNote"}, {"on", "yes"}}, {"answerClaudeNote (none)"}},
        {{{"action", "launchSurface"}, {"surface", " codex "}}, {"launchSurfaceSession codex"}},
        {{{"action", "surfaceToggle"}, {"surface", " cursor "}, {"on", true}}, {"handleSurfaceToggle cursor true"}},
        {{{"action", "surfaceToggle"}, {"on", true}}, {}},
        {{{"action", "telepathyToggle"}, {"surface", "claude-code"}, {"on", true}}, {"setTelepathy true"}},
        {{{"action", "telepathyToggle"}, {"surface", " claude-code"}, {"on", true}}, {}},
        {{{"action", "telepathyToggle"}, {"surface", "codex"}, {"on", true}}, {}},
        {{{"action", "surfaceRepair"}, {"surface", "vscode"}}, {"handleSurfaceRepair vscode"}},
        {{{"action", "surfaceRepair"}, {"surface", " "}}, {}},
        {{{"action", "surfaceDetect"}}, {"pushSurfaceDetect"}},
        {{{"action", "surfaceReconnect"}, {"surfaces", {"codex", "", 3, "cursor"}}}, {"handleSurfaceReconnect [codex,cursor]"}},
        {{{"action", "surfaceState"}}, {"pushSurfaceState"}},
        {{{"action", "claudeDesktopFix"}}, {"handleClaudeDesktopFix"}},
        {{{"action", "surfaceTidyRestore"}}, {"restoreTidiedSurfaces"}},
        {{{"action", "surfaceTidyDismiss"}}, {"answerKeyTidy dismissed", "pushSurfaceTidyNotice"}},
        {{{"action", "surfaceCaptureStop"}, {"surface", " codex"}}, {"stopSurfaceCapture  codex"}},
        {{{"action", "surfaceCaptureStop"}}, {"stopSurfaceCapture (none)"}},
        {{{"action", "surfaceRemove"}, {"surface", "codex "}, {"forget", true}}, {"removeSurface codex true"}},
        {{{"action", "surfaceRemove"}, {"forget", true}}, {}},
    });
}

TEST(SurfaceRoutes, TelepathyToggleAnswersThePage) {
    SurfaceRig f;
    f.post({{"action", "telepathyToggle"}, {"surface", "claude-code"}, {"on", true}});
    // Guards the call to back() below, which is undefined on an empty list.
    ASSERT_FALSE(f.shell->scripts.empty());
    // The script first tests that the page defines the function, so a page without it ignores the
    // answer. The JSON keys come out in alphabetical order, as nlohmann::json sorts them, and the
    // exact text compared here relies on that.
    EXPECT_EQ(f.shell->scripts.back(),
              R"(window.jevTelepathyResult && window.jevTelepathyResult({"enabled":true,"ok":true});)");
    // With an error set, the same message is answered with ok false and the error's sentence, and
    // the enabled field is left out.
    f.surfaces->telepathyError = jev::SetupRequestError{"The runtime did not answer."};
    f.post({{"action", "telepathyToggle"}, {"surface", "claude-code"}, {"on", true}});
    EXPECT_EQ(f.shell->scripts.back(), R"(window.jevTelepathyResult && window.jevTelepathyResult()"
                                       R"({"error":"The runtime did not answer.","ok":false});)");
}

TEST(SurfaceRoutes, TheToolPagesRows) {
    SurfaceRig f;
    // The whole set of names is compared, so adding or removing a route means changing this list
    // too. Both sides are put in the same order, so the order of registration does not matter.
    EXPECT_EQ(f.names(), sortedNames({"revealConnectCopies", "claudeNote", "launchSurface", "surfaceToggle",
                                      "telepathyToggle", "surfaceRepair", "surfaceDetect", "surfaceReconnect",
                                      "surfaceState", "claudeDesktopFix", "surfaceTidyRestore", "surfaceTidyDismiss",
                                      "surfaceCaptureStop", "surfaceRemove"}));
}

}  // namespace
