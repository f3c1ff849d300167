// The main window's place on a desktop with a window manager: the saved size does not grow from session to session,
// a window comes back where it was after a chrome switch, and closing it hides or minimises it depending on whether
// a tray host can bring it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "desktop_test.h"
#include "gtk_world.h"
#include "platform/window_place.h"
#include "support/temp_dir.h"

namespace jev {
// Readable failures.
void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const Size& s, std::ostream* out) { *out << s.width << "x" << s.height; }
void PrintTo(const WindowPlace& p, std::ostream* out) {
    PrintTo(p.origin, out);
    *out << " ";
    PrintTo(p.content, out);
}
}  // namespace jev

namespace jev::test {
namespace {

using GtkDesktopWindow = DesktopTest;

using namespace std::chrono_literals;

TEST(WindowPlace, ParsesWholePlacesOnly) {
    struct Case {
        const char* json;
        std::map<std::string, WindowPlace> places;
    };
    const WindowPlace place{Point{200, 150}, Size{1024, 780}};
    const Case cases[] = {
        {R"({"W":{"x":200,"y":150,"contentWidth":1024,"contentHeight":780}})", {{"W", place}}},
        // The older outer-frame lists are not places: they held the title bar in their height.
        {R"({"W":[200,150,1026,805]})", {}},
        {R"({"W":{"x":200,"y":150,"contentWidth":1024}})", {}},
        {R"({"W":{"x":"200","y":150,"contentWidth":1024,"contentHeight":780}})", {}},
        {R"({"W":{"x":200,"y":150,"contentWidth":0,"contentHeight":780}})", {}},
        {R"({"A":{"x":-40,"y":0,"contentWidth":300,"contentHeight":200},"B":7})",
         {{"A", WindowPlace{Point{-40, 0}, Size{300, 200}}}}},
        {"[1,2]", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWindowPlaces(c.json), c.places) << c.json;
    EXPECT_EQ(parseWindowPlaces(formatWindowPlaces({{"W", place}})), (std::map<std::string, WindowPlace>{{"W", place}}));
}

// Lets GTK and the window manager settle for a while.
void settle(std::chrono::milliseconds span) { pumpMainUntil([] { return false; }, span); }

// Waits until the window manager has framed the window (its outer frame is larger than its content).
bool framed(MainWindow& window) {
    return pumpMainUntil([&] {
        const Rect f = window.frame();
        return f.height > window.contentSize().height;
    });
}

struct Session {
    Rect frame;
    Size content;
};

// Moves the window and waits until its new place is saved in `store`.
void moveTo(MainWindow& w, Point origin, const std::filesystem::path& store) {
    w.setFrame(Rect{origin.x, origin.y, w.frame().width, w.frame().height});
    EXPECT_TRUE(pumpMainUntil([&] {
        const auto places = parseWindowPlaces(readText(store));
        const auto it = places.find("JevLanternWindow");
        return it != places.end() && it->second.origin == origin;
    })) << "never saved there: " << readText(store);
}

// One run of the application with a main window under the autosave name, as the shell makes it: restore the saved
// place (or centre), save from now on, show; `body` runs while it is shown, then the application ends. With
// `expected`, the window is looked at once the window manager has put it there (or after a while when it never
// does); else once it has been framed and left alone for a moment.
Session session(const std::filesystem::path& store, const std::function<void(MainWindow&)>& body,
                std::optional<Point> expected = std::nullopt) {
    GtkGuiConfig config;
    config.frameStore = store;
    GtkWorld world(config);
    Session seen;
    world.run([&] {
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Place probe", {640, 480}, std::nullopt});
        if (!window->restoreFrame("JevLanternWindow")) window->center();
        window->setFrameAutosaveName("JevLanternWindow");
        window->present();
        EXPECT_TRUE(framed(*window));
        if (expected) pumpMainUntil([&] { return window->frame().origin() == *expected; });
        else settle(400ms);
        seen = Session{window->frame(), window->contentSize()};
        if (body) body(*window);
    });
    return seen;
}

TEST_F(GtkDesktopWindow, SavedPlaceKeepsItsSizeFromSessionToSession) {
    TempDir dir("place-cycles");
    const auto store = dir / "window-frames.json";
    const Session first = session(store, [&](MainWindow& w) { moveTo(w, Point{200, 150}, store); });
    ASSERT_EQ(first.content, (Size{640, 480}));
    for (int round = 0; round < 3; ++round) {
        const Session again = session(store, nullptr, Point{200, 150});
        EXPECT_EQ(again.content, (Size{640, 480})) << "round " << round;
        EXPECT_EQ(again.frame.origin(), (Point{200, 150})) << "round " << round;
        EXPECT_EQ(again.frame.size(), first.frame.size()) << "round " << round;
    }
    EXPECT_EQ(parseWindowPlaces(readText(store)).at("JevLanternWindow"), (WindowPlace{Point{200, 150}, Size{640, 480}}));
}

TEST_F(GtkDesktopWindow, RestoredAfterAChromeSwitchOpensWhereItWas) {
    TempDir dir("place-chrome");
    const auto store = dir / "window-frames.json";
    session(store, [&](MainWindow& w) {
        moveTo(w, Point{260, 120}, store);
        // The session ends right after the switch, while the window manager may still be busy with the window.
        w.setChrome(WindowChrome::lantern);
    });
    const Session lantern = session(store, [](MainWindow& w) {
        w.setChrome(WindowChrome::lantern);
        settle(400ms);
        w.hide();
        settle(200ms);
        w.present();
        settle(400ms);
        EXPECT_EQ(w.frame().origin(), (Point{260, 120})) << "shown again after hiding";
    }, Point{260, 120});
    EXPECT_EQ(lantern.frame.origin(), (Point{260, 120}));
    EXPECT_EQ(lantern.content, (Size{640, 480}));
    const Session classic = session(store, nullptr, Point{260, 120});
    EXPECT_EQ(classic.frame.origin(), (Point{260, 120}));
    EXPECT_EQ(classic.content, (Size{640, 480}));
}

// Closing the main window as the operator does (the window manager's close button): without a tray host it is
// minimised and stays in the task bar; with one it goes away, and the tray brings it back.
TEST_F(GtkDesktopWindow, ClosingMinimisesWithoutATrayHostAndHidesWithOne) {
    GtkWorld world;
    world.run([&] {
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Close probe", {480, 360}, std::nullopt});
        window->present();
        ASSERT_TRUE(pumpMainUntil([&] { return desktop().clientsOf(getpid()).size() == 1; }))
            << desktop().clientsOf(getpid()).size() << " windows";
        const auto clients = desktop().clientsOf(getpid());
        const unsigned long xid = clients.front();

        desktop().requestClose(xid);
        EXPECT_TRUE(pumpMainUntil([&] { return desktop().wmState(xid) == 3 && !window->isVisibleOnScreen(); }))
            << "state " << desktop().wmState(xid);
        EXPECT_EQ(desktop().clientsOf(getpid()), clients) << "still in the task bar";
        EXPECT_TRUE(gtkInTaskBar(*window));

        window->present();
        ASSERT_TRUE(pumpMainUntil([&] { return desktop().wmState(xid) == 1 && window->isVisibleOnScreen(); }));
        FakeTrayHost host;
        ASSERT_TRUE(pumpMainUntil([&] { return world.gui.tray->hostAvailable(); }));
        desktop().requestClose(xid);
        EXPECT_TRUE(pumpMainUntil([&] { return desktop().clientsOf(getpid()).empty(); })) << "state " << desktop().wmState(xid);
        EXPECT_FALSE(window->isVisibleOnScreen());
    });
}

// The window tells when it comes on screen and when it leaves it, once per change, however that happens: the
// window manager minimising it, the operator bringing it back, the application hiding it.
TEST_F(GtkDesktopWindow, TellsOnceEachTimeItComesOnScreenOrLeavesIt) {
    GtkWorld world;
    world.run([&] {
        auto window = world.gui.windows->createMainWindow(MainWindowSpec{"Visibility probe", {480, 360}, std::nullopt});
        std::vector<bool> told;
        window->onDidChangeVisibility([&](bool onScreen) {
            told.push_back(onScreen);
            EXPECT_EQ(onScreen, window->isVisibleOnScreen()) << "told before the window answers so";
        });
        window->present();
        ASSERT_TRUE(pumpMainUntil([&] { return desktop().clientsOf(getpid()).size() == 1; }));
        const unsigned long xid = desktop().clientsOf(getpid()).front();
        ASSERT_TRUE(pumpMainUntil([&] { return told == std::vector<bool>{true}; })) << told.size();
        struct Step {
            const char* name;
            std::function<void()> act;
            bool onScreen;
        };
        const std::vector<Step> steps{
            {"minimised by the window manager", [&] { desktop().iconify(xid); }, false},
            {"presented again", [&] { window->present(); }, true},
            {"hidden", [&] { window->hide(); }, false},
            {"presented after hiding", [&] { window->present(); }, true},
            {"closed without a tray host (minimised)", [&] { desktop().requestClose(xid); }, false},
            {"deiconified", [&] { window->deiconify(); }, true},
        };
        std::vector<bool> expected{true};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            expected.push_back(step.onScreen);
            ASSERT_TRUE(pumpMainUntil([&] { return told.size() >= expected.size(); })) << told.size();
            EXPECT_EQ(told, expected);
        }
        // Nothing more comes once the window has settled.
        settle(300ms);
        EXPECT_EQ(told, expected);
    });
}

}  // namespace
}  // namespace jev::test
