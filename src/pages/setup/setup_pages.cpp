/*
 * Turns whichever view the variant holds into its shell page by handing it to that view's own
 * drawing function. The held type alone decides, and nothing is kept between calls.
 */
#include "pages/setup/setup_pages.h"

namespace jev::Pages {

namespace {

// Joins the lambdas into one callable. The using declaration puts their call operators into a
// single overload set; without it, a call would be ambiguous among the bases.
template <class... F>
struct Drawers : F... {
    using F::operator()...;
};
// Deduces F from the lambdas in the braces, whose types have no names to write out.
template <class... F>
Drawers(F...) -> Drawers<F...>;

}  // namespace

// std::visit must be able to call the visitor with every alternative, so a view added to
// SetupPageView without a lambda here stops the build instead of leaving a page undrawn.
SetupShellPage setupPage(const SetupPageView& view) {
    return std::visit(Drawers{[](const JevWelcomeView& v) { return jevWelcomePage(v); },
                              [](const IntroduceView& v) { return introducePage(v); },
                              [](const WelcomeView& v) { return welcomePage(v); },
                              [](const UnfinishedSetupView& v) { return unfinishedSetupPage(v); },
                              [](const UseWithView& v) { return useWithPage(v); },
                              [](const SoulView& v) { return soulPage(v); },
                              [](const GettingReadyView& v) { return gettingReadyPage(v); },
                              [](const InstallingView& v) { return installingPage(v); },
                              [](const AreasView& v) { return areasPage(v); },
                              [](const ModelStepView& v) { return modelStepPage(v); },
                              [](const ConnectingView& v) { return connectingPage(v); },
                              [](const SurfaceFailuresView& v) { return surfaceFailuresPage(v); },
                              [](const SurfacesPageView& v) { return surfacesPage(v); },
                              [](const SurfacesFallbackView& v) { return surfacesFallbackPage(v); },
                              [](const TelegramView& v) { return telegramPage(v); },
                              [](const IndexingView& v) { return indexingPage(v); },
                              [](const BirthConversationView& v) { return birthConversationPage(v); },
                              [](const WokenView& v) { return wokenPage(v); },
                              [](const HelloView& v) { return helloPage(v); },
                              [](const DetectingView& v) { return detectingPage(v); }},
                      view);
}

}  // namespace jev::Pages
