// Where the router reopens set-up for each saved page id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/setup_router.h"

namespace jev {
namespace {

using D = SetupDestination;
using Scan = SetupRoute::Scan;

// Pages that appear in several rows are the ones where the facts decide. A saved "api-key" reopens
// the key page on a first run or during a restore, the use-with page once a token is saved, and
// the welcome-back key page when a use-with draft is known as well.
TEST(SetupRouter, EachSavedPageReopensItsPage) {
    struct Case {
        const char* page;
        SetupRouterFacts facts;
        SetupRoute route;
    };
    // Each set of facts names just what differs from the defaults, so a row shows which fact moves
    // the route.
    const SetupRouterFacts first{};
    const SetupRouterFacts restoring{.restorePending = true, .tokenSaved = true};
    const SetupRouterFacts installed{.tokenSaved = true};
    const SetupRouterFacts drafted{.tokenSaved = true, .useWithDraftKnown = true};
    // No token is saved here: with "getting-ready" this shows that being busy is enough by itself
    // to lead to the use-with page.
    const SetupRouterFacts busy{.busy = true};
    // A route written with fewer values leaves the others at SetupRoute's defaults, and the
    // comparison covers those too.
    const std::vector<Case> cases = {
        {"soul", first, {D::soul}},
        {"soul", restoring, {D::apiKey}},
        {"api-key", first, {D::apiKey, true}},
        {"api-key", restoring, {D::apiKey, true}},
        {"api-key", drafted, {D::apiKeyWelcomeBack, true, Scan::whenIncomplete}},
        {"api-key", installed, {D::useWith, true, Scan::whenIncomplete}},
        {"detecting", first, {D::detecting}},
        {"areas", first, {D::useWith}},
        {"use-with", first, {D::useWith}},
        {"connect", first, {D::selection, false, Scan::whenIncomplete}},
        {"surfaces", first, {D::surfaces, false, Scan::always}},
        {"surface-failures", first, {D::surfaceFailures}},
        {"telegram", first, {D::useWith, false, Scan::whenIncomplete}},
        {"indexing", first, {D::recoveryKeyOffer}},
        {"recovery-key", first, {D::recoveryKeyOffer}},
        {"birth-conversation", first, {D::birthConversation}},
        {"installing", installed, {D::introduce}},
        {"introduce", first, {D::introduce}},
        {"getting-ready", first, {D::introduce}},
        {"getting-ready", installed, {D::useWith}},
        {"getting-ready", busy, {D::useWith}},
        {"restored", first, {D::restored}},
        {"updating", installed, {D::welcome}},
        {"terms-change", installed, {D::welcome}},
        {"restore-preview", restoring, {D::welcome}},
        {"", first, {D::welcome}},
    };
    for (const auto& c : cases) EXPECT_EQ(routeSetupPage(c.page, c.facts), c.route) << c.page;
}

}  // namespace
}  // namespace jev
