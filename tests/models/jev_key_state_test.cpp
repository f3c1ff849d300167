// Where a push of the hosted-key state goes, and the code the page hears only while a link is out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "models/jev_key_state.h"

using Json = nlohmann::json;

namespace {

using jev::JevKeyState::Route;

// The page decides first and the flags only matter afterwards. "use-with" gives useWith in both
// flag mixes tried, "api-key" needs a web view, and "soul" needs an action from the settings. With
// no page, even fromSettings gives none.
TEST(JevKeyState, RoutesByThePageShownAndWhereTheActionCameFrom) {
    const struct {
        const char* page;
        bool fromSettings, webView;
        Route route;
    } rows[] = {
        {"use-with", false, true, Route::useWith},
        {"use-with", true, false, Route::useWith},
        {"api-key", false, true, Route::keyState},
        {"api-key", false, false, Route::none},
        {"soul", true, true, Route::keyState},
        {"soul", false, true, Route::none},
        {"", true, false, Route::none},
    };
    for (const auto& r : rows)
        EXPECT_EQ(jev::JevKeyState::route(r.page, r.fromSettings, r.webView), r.route)
            << r.page << " " << r.fromSettings << " " << r.webView;
}

TEST(JevKeyState, TheCodeGoesOnlyWhileALinkIsOut) {
    jev::JevKeyWait wait;
    wait.code = "K7Q";
    // The code is already stored in the record here, yet the payload sends an empty string,
    // because the nonce is still unset. The key stays in the JSON either way.
    EXPECT_EQ(jev::JevKeyState::payload(wait, "waiting", "Sent.", "a@b.c", ""),
              (Json{{"state", "waiting"}, {"message", "Sent."}, {"email", "a@b.c"}, {"reason", ""}, {"code", ""}}));
    // Setting the nonce is the only change to the record, so it alone must release the code.
    wait.nonce = "n-1";
    EXPECT_EQ(jev::JevKeyState::payload(wait, "waiting", "", "", "r")["code"], "K7Q");
}

TEST(JevKeyState, TheWaitRecordStartsEmptyAtGenerationZero) {
    // Read ahead of the construction, so that startedAt can be equal to it or later but not
    // earlier.
    const auto before = std::chrono::system_clock::now();
    const jev::JevKeyWait wait;
    EXPECT_FALSE(wait.nonce);
    EXPECT_EQ(wait.generation, 0);
    EXPECT_GE(wait.startedAt, before) << "created now";
    EXPECT_FALSE(wait.sending || wait.runtimeStarting || wait.fromSettings || wait.checking);
    EXPECT_TRUE(wait.code.empty() && wait.email.empty() && wait.lastMessage.empty() && wait.lastReason.empty() &&
                wait.boundEmail.empty() && wait.checkFailure.empty());
}

}  // namespace
