// The runtime's web UI brings its own token sheet, written with the designed font families; in the application's
// view it gets the font lists as this computer has them (the lists the application's own pages carry), as a user
// style sheet given to the view before the first of its pages loads, and given once.
#include <gtest/gtest.h>

#include <string>

#include "bridge_fixture.h"
#include "pages/design_tokens.h"
#include "support/loopback_port.h"

namespace jev {
namespace {

TEST(RuntimePageFonts, TheViewGetsThisComputersFontListsBeforeTheRuntimesFirstPage) {
    const std::string port = std::to_string(test::unusedLoopbackPort());
    test::BridgeFixture f("JEV_DOMO_API_PORT=" + port + "\n");
    const std::string& sheet = DesignTokens::localFontsUserSheet();
    // The application's own pages carry the lists in their documents: no sheet for them.
    f.app->shell().showPage(MessagePage{"Elsewhere", "", "", {}});
    pumpMainPending();
    EXPECT_TRUE(f.view().userStyleSheets().empty());
    // Nor for an address of another port.
    f.view().navigate(NavigationAction{"http://127.0.0.1:1/ui/", false, false, true, true});
    EXPECT_TRUE(f.view().userStyleSheets().empty());

    const std::string ui = "http://127.0.0.1:" + port + "/ui/";
    const std::size_t before = f.script.recorder.calls().size();
    ASSERT_EQ(f.view().navigate(NavigationAction{ui, false, false, true, true}), NavigationDecision::allow);
    if (sheet.empty()) {
        // Every designed family is installed on this computer: the pages' own lists already hold.
        EXPECT_TRUE(f.view().userStyleSheets().empty());
        return;
    }
    ASSERT_EQ(f.view().userStyleSheets(), std::vector<std::string>{sheet});
    // Given while the navigation was decided, before its page came.
    const std::size_t given = f.script.recorder.find("webview.addUserStyleSheet", before);
    EXPECT_LT(given, f.script.recorder.find("webview.navigate " + ui + " -> allow", before));
    // Once for the view's life.
    f.app->shell().showPage(MessagePage{"Elsewhere", "", "", {}});
    f.view().navigate(NavigationAction{ui + "#memories", false, false, true, true});
    pumpMainPending();
    EXPECT_EQ(f.view().userStyleSheets().size(), 1u);
}

}  // namespace
}  // namespace jev
