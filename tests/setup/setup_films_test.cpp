// Films: shipped, streamed and left out in Local-only mode; the tools the ready pages offer to open; the run-once
// step that closes a full-screen film before a page change, on the manual clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pages/onboarding_shell.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "platform/web_view.h"
#include "setup/setup_films.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

using nlohmann::json;
using SetupFilms::FilmPlaces;

// Ends in a slash, as the hosted addresses expected below are this text with the rest of the path
// joined straight on.
constexpr const char* kMedia = "https://site.test/media/";

TEST(SetupFilms, WelcomeFilmsShippedHostedAndLocalOnly) {
    test::TempDir shipped("films");
    for (const char* f : {"welcome-memory.mp4", "welcome-jev.mp4", "welcome-poster.jpg", "restore-memory.mp4",
                          "restore-jev.mp4", "restore-poster.jpg"})
        shipped.write(std::string("films/") + f, "x");
    // A directory bearing a film's name stands in the otherwise empty bundle, so a check that the
    // path merely exists would wrongly count it as shipped. The hosted address is expected for it
    // below.
    test::TempDir bare("nofilms");
    bare.write("films/welcome-jev.mp4/inner", "a folder is not a film");

    // Local-only is switched on here to show that it does not hold back films already in the
    // bundle. The result is compared as parsed JSON, so the order of the keys doesn't matter.
    const json fromBundle = json::parse(SetupFilms::welcomeFilmsJSON({shipped.path(), kMedia, true}));
    EXPECT_EQ(fromBundle, json({{"memory", "films/welcome-memory.mp4"},
                                {"jev", "films/welcome-jev.mp4"},
                                {"poster", "films/welcome-poster.jpg"},
                                {"restoreMemory", "films/restore-memory.mp4"},
                                {"restoreJev", "films/restore-jev.mp4"},
                                {"restorePoster", "films/restore-poster.jpg"}}))
        << "shipped films play from the bundle, Local-only or not";

    // Hosted names are not the bundled names with a prefix: welcome-jev.mp4 is welcome.mp4 on the
    // site, and restore-jev.mp4 is restore.mp4, while the other four keep their names.
    const json hosted = json::parse(SetupFilms::welcomeFilmsJSON({bare.path(), kMedia, false}));
    EXPECT_EQ(hosted, json({{"memory", "https://site.test/media/welcome/welcome-memory.mp4"},
                            {"jev", "https://site.test/media/welcome/welcome.mp4"},
                            {"poster", "https://site.test/media/welcome/welcome-poster.jpg"},
                            {"restoreMemory", "https://site.test/media/welcome/restore-memory.mp4"},
                            {"restoreJev", "https://site.test/media/welcome/restore.mp4"},
                            {"restorePoster", "https://site.test/media/welcome/restore-poster.jpg"}}));

    const json local = json::parse(SetupFilms::welcomeFilmsJSON({bare.path(), kMedia, true}));
    // A film that is left out is given as an empty string, not as null or a hosted address.
    for (const auto& [key, source] : local.items()) EXPECT_EQ(source, "") << key << ": nothing is streamed in Local only";
}

// Only the persona film is in the bundle, so one folder serves both cases: with the persona the
// film is local, without it the memory film has to be streamed.
TEST(SetupFilms, HowToFilmFollowsThePersonaAndStaysLocal) {
    test::TempDir shipped("films");
    shipped.write("films/howto-jev.mp4", "x");
    const std::string poster = "https://site.test/media/how-to/walkthrough-poster.jpg";
    struct Case {
        const char* name;
        bool persona;
        bool localOnly;
        // Empty when no film is to be offered at all.
        std::optional<Pages::HowToFilm> film;
    };
    // A shipped film shows at once; a streamed one waits behind its written stand-in until it has loaded.
    const std::vector<Case> cases = {
        {"shipped persona film, hosted poster", true, false, Pages::HowToFilm{"film", "films/howto-jev.mp4", poster}},
        {"a shipped film is offered in Local only", true, true, Pages::HowToFilm{"film", "films/howto-jev.mp4", poster}},
        {"memory film streamed", false, false,
         Pages::HowToFilm{"waiting", "https://site.test/media/how-to/walkthrough-memory.mp4", poster}},
        {"a streamed film is left out in Local only", false, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupFilms::howToFilm({shipped.path(), kMedia, c.localOnly}, c.persona), c.film) << c.name;
}

TEST(SetupFilms, LaunchSurfacesMostRecentFirst) {
    using V = std::vector<std::string>;
    // Recently used ids lead in their own order, and the rest keep theirs. Here "c" and "a" come
    // first, "x" is dropped because it is not among the tools on offer, then "b" and "d" follow.
    EXPECT_EQ(SetupFilms::orderedLaunchSurfaceIDs({"a", "b", "c", "d"}, {"c", "x", "a"}), (V{"c", "a", "b", "d"}));
    EXPECT_EQ(SetupFilms::orderedLaunchSurfaceIDs({"a", "b"}, {}), (V{"a", "b"}));
    // Recent use alone adds nothing: with no tools on offer the list stays empty.
    EXPECT_EQ(SetupFilms::orderedLaunchSurfaceIDs({}, {"a"}), V{});
}

// A web view that answers the full-screen script only when told to.
class FilmView final : public WebView {
public:
    // Held until a test calls them, which lets it answer early, late or not at all. They refer to
    // the test's own counter, so they must be called while that is in scope.
    std::vector<std::function<void(const ScriptResult&)>> pending;
    std::vector<std::string> scripts;
    // Script and completion are stored together, so the two lists have the same length and order.
    void callAsync(const std::string& body, std::function<void(const ScriptResult&)> completion) override {
        scripts.push_back(body);
        pending.push_back(std::move(completion));
    }
    // From here on the members merely satisfy the interface: nothing is loaded, and the handlers
    // passed in are dropped, so this view raises no events.
    void loadHTML(const std::string&, const std::string&) override {}
    void loadURL(const std::string&, const LoadOptions&) override {}
    void stopLoading() override {}
    std::string currentURI() const override { return ""; }
    void evaluate(const std::string&) override {}
    // The completion is discarded, so code that switched to this call would wait for an answer
    // that never comes and its script would not be recorded.
    void evaluate(const std::string&, std::function<void(const ScriptResult&)>) override {}
    void addUserScript(const UserScript&) override {}
    void removeUserScript(const std::string&) override {}
    void addUserStyleSheet(const std::string&) override {}
    void addScriptMessageHandler(const std::string&, std::function<void(const ScriptMessage&)>) override {}
    void removeScriptMessageHandler(const std::string&) override {}
    void addCookie(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                   std::function<void(bool)>) override {}
    void clearData(unsigned, std::function<void()>) override {}
    void setZoom(double) override {}
    double zoom() const override { return 1; }
    void onNavigation(std::function<NavigationDecision(const NavigationAction&)>) override {}
    void onResponse(std::function<NavigationDecision(const NavigationResponse&)>) override {}
    void onLoadCommitted(std::function<void(const std::string&)>) override {}
    void onLoadFinished(std::function<void(const std::string&)>) override {}
    void onLoadFailed(std::function<void(const std::string&, const std::string&)>) override {}
    void onWebProcessGone(std::function<void(const std::string&)>) override {}
    void onScriptDialog(std::function<void(const ScriptDialog&, std::function<void(const ScriptDialogAnswer&)>)>) override {}
    void onFileChooser(std::function<void(const FileChooserRequest&,
                                          std::function<void(const std::vector<std::filesystem::path>&)>)>) override {}
    void onDownload(std::function<void(const DownloadRequest&,
                                       std::function<void(const std::optional<std::filesystem::path>&)>)>) override {}
};

// The two ways to go on, the page's answer and the one-second fallback, race for a single run.
// Each part plays one of them first, then lets the other happen and checks that the count stays at
// 1.
TEST(FilmAside, RunsOnceWhicheverComesFirst) {
    ManualScheduler clock;
    // No web view: at once.
    int runs = 0;
    // The clock is not moved before the check, so the step must have run inside the call itself.
    OnboardingShell::stepFilmAside(nullptr, clock, [&] { ++runs; });
    EXPECT_EQ(runs, 1);

    // The page answers well before the fallback: the fallback then does nothing.
    FilmView answering;
    runs = 0;
    OnboardingShell::stepFilmAside(&answering, clock, [&] { ++runs; });
    // Stops the test here if no script was sent, since taking the front of an empty pending list
    // below would be undefined.
    ASSERT_EQ(answering.scripts, std::vector<std::string>{OnboardingShell::kLeaveFullScreenScript});
    // A short wait with no answer must not run the step; the page change has to hold until the
    // film is closed.
    clock.advance(0.1);
    EXPECT_EQ(runs, 0);
    answering.pending.front()(ScriptResult{});
    EXPECT_EQ(runs, 1);
    // Takes the clock to 1.1 s after the call, past the point where the fallback would fire.
    clock.advance(1.0);
    EXPECT_EQ(runs, 1);

    // The page never answers: the step goes on after one second, and a late answer does nothing.
    FilmView silent;
    runs = 0;
    // The shared clock already stands at 1.1 s, so the second is measured from this call and not
    // from the clock's start.
    OnboardingShell::stepFilmAside(&silent, clock, [&] { ++runs; });
    clock.advance(0.99);
    EXPECT_EQ(runs, 0);
    // 0.99 and 0.02 make 1.01 s, so the two advances sit just either side of the limit.
    clock.advance(0.02);
    EXPECT_EQ(runs, 1);
    silent.pending.front()(ScriptResult{});
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace jev
