// The hosted-key state pushed through the product's models service: always on a later turn of the main loop, to
// the use-with page's own state, to window.jevKeyState on the model page or for an action from Settings, and
// nowhere otherwise.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "drawn_wizard.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"

using Json = nlohmann::json;

namespace jev {
namespace {

// Returns, in the order they were run, the scripts that begin with the guarded call to one page
// function. The prefix is matched from position 0 and includes the " && ", so jevUseWith and
// jevKeyState cannot be mistaken for each other and unrelated scripts drop out. The rows can then
// compare whole scripts, payload included.
std::vector<std::string> pageCalls(const HeadlessWebView* view, const std::string& function) {
    std::vector<std::string> out;
    for (const auto& s : view->scripts())
        if (s.rfind("window." + function + " && ", 0) == 0) out.push_back(s);
    return out;
}

TEST(JevKeyStatePush, RoutesAsThePageAndTheActionSay) {
    struct Row {
        const char* name;
        const char* page;
        bool fromSettings, nonce;
        std::vector<std::string> useWith, keyState;
    } rows[] = {
        {"the use-with page redraws its own state only", "use-with", true, false,
         {R"(window.jevUseWith && window.jevUseWith({"copy":false,"email":"","model":"idle"});)"}, {}},
        {"another page, not from Settings: nothing", "soul", false, false, {}, {}},
        {"the model page hears the state, no code without a link", "api-key", false, false, {},
         {R"(window.jevKeyState && window.jevKeyState({"code":"","email":"a@b.c","message":"Sent.","reason":"","state":"waiting"});)"}},
        {"from Settings on any page, the code while a link is out", "soul", true, true, {},
         {R"(window.jevKeyState && window.jevKeyState({"code":"K7Q","email":"a@b.c","message":"Sent.","reason":"","state":"waiting"});)"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        test::WizardApp<test::DrawnWizard> w;
        HeadlessWebView* view = w.view();
        ASSERT_NE(view, nullptr);
        // Work queued while the window was built runs here, before the page is chosen, so it is
        // less likely to blur the counts below.
        pumpMainPending();
        w.app->setup().assignCurrentSetupPageQuietly(r.page);
        // The code is set in all rows but the nonce only in the last one. Row three therefore
        // expects an empty code although "K7Q" is held, and row four expects "K7Q".
        w.app->models().changeJevKeyWait([&](JevKeyWait& k) {
            k.fromSettings = r.fromSettings;
            k.code = "K7Q";
            if (r.nonce) k.nonce = "n-1";
        });
        const std::size_t before = view->scripts().size();
        w.app->models().pushJevKeyState("waiting", "Sent.", "a@b.c", "");
        // No pump has run since the push, so an unchanged count shows that the script was queued
        // and not run at once.
        EXPECT_EQ(view->scripts().size(), before) << "posted, never run in the caller's turn";
        // The second pass gives work posted during the first one a turn, so an unwanted extra call
        // would show up as well.
        pumpMainPending();
        pumpMainPending();
        // Both functions are checked in each row, and an empty list means that the function must
        // not be called at all.
        EXPECT_EQ(pageCalls(view, "jevUseWith"), r.useWith);
        EXPECT_EQ(pageCalls(view, "jevKeyState"), r.keyState);
    }
}

TEST(JevKeyStatePush, WithoutAMainWindowNothingIsShown) {
    // Unlike the test above, this one never asks for w.view(). The page is "api-key", where a push
    // would otherwise reach jevKeyState, so the missing window is what keeps it quiet.
    test::WizardApp<test::DrawnWizard> w;
    w.app->setup().assignCurrentSetupPageQuietly("api-key");
    w.app->models().pushJevKeyState("idle", "", "", "");
    pumpMainPending();
    EXPECT_FALSE(w.app->shell().mainWindowExists()) << "the push made no window";
}

}  // namespace
}  // namespace jev
