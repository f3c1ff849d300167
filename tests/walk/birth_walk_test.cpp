// The first conversation walked as an operator walks it, in the real window of the product as `jevdomo` builds
// it, against the real runtime that set-up installs: a home with no tool and nothing to read, a model server on
// loopback, two answers typed, one question skipped, the wait until the runtime wakes, and Meet. Every page's
// picture is kept, numbered by step, in <build>/test-output/birth-walk/.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "app/features/setup_api.h"
#include "gtk_world.h"
#include "platform/main_loop.h"
#include "support/fake_model_server.h"
#include "walk_app.h"
#include "support/progress_wait.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace jev::test {
namespace {

constexpr const char* kPrimary = "#primary a";
const std::string kJevName = "Atlas";

std::string quoted(const std::string& text) { return "'" + text + "'"; }
std::string shows(const char* id, const std::string& text) {
    return "(document.getElementById('" + std::string(id) + "') || {}).textContent === " + quoted(text);
}

TEST(BirthWalk, WithNothingToReadTheFirstConversationInTheRealWindow) {
    JEV_REQUIRE_DISPLAY();
    FakeModelServer models({"llama3.2:3b"});
    WalkWorld world;  // an empty home: no tool, no history
    WalkApp w(world);
    w.setPictureFolder(walkOutputDir("birth-walk"));
    double lastAnswerToAwake = -1;
    const int status = w.run([&] {
        ASSERT_TRUE(w.page.waitFor("(document.querySelector('#primary a') || {href: ''}).getAttribute('href') === 'jevdomo://welcome'"));
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(w.page.waitFor("!!document.getElementById('operatorName')"));
        ASSERT_TRUE(w.page.type("#operatorName", "Ann Example"));
        ASSERT_TRUE(w.page.type("#jevName", kJevName));
        ASSERT_TRUE(w.page.type("#adminEmail", "ann@example.org"));
        ASSERT_TRUE(w.page.type("#adminPassword", "a long local password"));
        ASSERT_TRUE(w.page.tick("#termsAccepted"));
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(w.page.waitForHeading("Getting " + kJevName + " ready.", jev::test::kNoProgressLimit)) << w.page.heading();
        ASSERT_TRUE(w.page.waitFor("document.getElementById('grReady').classList.contains('on')", 120s));
        ASSERT_TRUE(w.page.click(kPrimary));
        // Nothing to choose on the use-with page.
        ASSERT_TRUE(waitMain([&] { return w.app->setup().currentSetupPage() == "use-with"; }, jev::test::kNoProgressLimit));
        ASSERT_TRUE(w.page.waitFor("(document.querySelector('#primary a') || {href: ''}).getAttribute('href') === 'jevdomo://use-with'", jev::test::kNoProgressLimit));
        w.picture("use-with");
        ASSERT_TRUE(w.page.click(kPrimary));
        ASSERT_TRUE(w.page.waitForHeading("Choose a model.", jev::test::kNoProgressLimit)) << w.page.heading() << " / " << w.page.text("document.body.innerText");
        ASSERT_TRUE(w.page.click("input[name=way][value=local]"));
        ASSERT_TRUE(w.page.choose("#provider", "ollama"));
        ASSERT_TRUE(w.page.type("#baseUrl", models.address() + "/v1"));
        ASSERT_TRUE(w.page.type("#model", "llama3.2:3b"));
        ASSERT_TRUE(w.page.click("#checkModel"));
        ASSERT_TRUE(w.page.waitFor("document.getElementById('modelHealth').className === 'health pass'", jev::test::kNoProgressLimit));
        ASSERT_TRUE(w.page.click(kPrimary));

        // The fresh runtime owes a recovery key: its page holds the road until it is saved.
        ASSERT_TRUE(w.page.waitForHeading("Your recovery key", jev::test::kNoProgressLimit))
            << w.app->setup().currentSetupPage() << " / " << w.page.heading();
        w.picture("recovery-key");
        ASSERT_TRUE(w.page.click(kPrimary));

        // The first conversation: the runtime's first question replaces the opening line.
        ASSERT_TRUE(waitMain([&] { return w.app->setup().currentSetupPage() == "birth-conversation"; }, jev::test::kNoProgressLimit))
            << w.app->setup().currentSetupPage();
        ASSERT_TRUE(w.page.waitFor(shows("birthQuestion", "What should I know about you, and about the work you do?"), jev::test::kNoProgressLimit))
            << w.page.text("document.body.innerText");
        EXPECT_EQ(w.page.text("document.querySelector('#primary a.jev-btn.primary').getAttribute('aria-disabled')"), "true")
            << "Meet waits for the waking";
        w.picture("birth-question");
        ASSERT_TRUE(w.page.type("#birthAnswer", "I am Ann; I write software."));
        ASSERT_TRUE(w.page.click("#birthSend"));
        ASSERT_TRUE(w.page.waitFor(shows("birthQuestion", "What are you working on these days?"), jev::test::kNoProgressLimit));
        EXPECT_TRUE(w.page.waitFor(shows("birthAck", "Thank you. I will keep that."), jev::test::kNoProgressLimit));
        w.picture("birth-acknowledged");
        ASSERT_TRUE(w.page.type("#birthAnswer", "A small desktop program."));
        ASSERT_TRUE(w.page.click("#birthSend"));
        ASSERT_TRUE(w.page.waitFor(shows("birthQuestion", "Where would a memory of your work help you most?"), jev::test::kNoProgressLimit));
        const auto lastAnswer = Clock::now();
        ASSERT_TRUE(w.page.click("#birthSkipOne"));
        ASSERT_TRUE(w.page.waitFor(shows("birthWaitTitle", kJevName + " is awake."), jev::test::kNoProgressLimit)) << w.page.text("document.body.innerText");
        lastAnswerToAwake = std::chrono::duration<double>(Clock::now() - lastAnswer).count();
        EXPECT_TRUE(w.page.waitFor(shows("birthWaitSub", "I am awake, and I remember what you told me."), jev::test::kNoProgressLimit));
        EXPECT_EQ(w.page.text("document.querySelector('#primary a.jev-btn.primary').getAttribute('aria-disabled')"), "false");
        w.picture("birth-awake");
        ASSERT_TRUE(w.page.click("#primary a.jev-btn.primary"));
        ASSERT_TRUE(w.page.waitForHeading("I am " + kJevName + ".", jev::test::kNoProgressLimit)) << w.page.heading();
        w.picture("hello");
    });
    EXPECT_EQ(status, 0);
    std::cout << "[walk] from the last answer to the woken page: " << lastAnswerToAwake << " s\n";
}

}  // namespace
}  // namespace jev::test
