// Where the operator lands after an update, the saved set-up stage worth returning to, and the payload placed
// into the updating page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <string>

#include "setup/update_landing.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

TEST(UpdateLanding, ChoosesThePlaceAfterAnUpdate) {
    struct Case {
        bool complete, pending, token;
        std::string uri;
        UpdateLandingKind want;
    };
    const Case cases[] = {
        {true, true, true, "http://127.0.0.1:8484/", UpdateLandingKind::Lantern},  // entry wins over the web page
        {true, true, false, "", UpdateLandingKind::Lantern},
        {false, false, true, "file:///x/updating.html", UpdateLandingKind::SetupPage},
        {false, true, true, "https://x/", UpdateLandingKind::SetupPage},  // unfinished set-up ignores the entry
        {true, false, true, "http://127.0.0.1:8484/chat", UpdateLandingKind::VerifyOnly},
        {true, false, true, "HTTPS://host/", UpdateLandingKind::VerifyOnly},
        {true, false, true, "file:///res/updating.html", UpdateLandingKind::Ready},
        {true, false, true, "about:blank", UpdateLandingKind::Ready},
        {true, false, true, "", UpdateLandingKind::Ready},       // no web view or no address
        {true, false, true, "httpx", UpdateLandingKind::Ready},  // no scheme
        {false, false, false, "http://x/", UpdateLandingKind::VerifyOnly},
        {false, false, false, "", UpdateLandingKind::Ready},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseUpdateLanding(c.complete, c.pending, c.token, c.uri), c.want)
            << c.complete << c.pending << c.token << " " << c.uri;
}

TEST(UpdateLanding, SavedStageIgnoresUpdatingReadyAndBrokenFiles) {
    struct Case {
        const char* file;  // nullptr: no file
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {R"({"onboarding_stage":"api-key","mcp_token":"t"})", "api-key"},
        {R"({"onboarding_stage":"updating"})", std::nullopt},
        {R"({"onboarding_stage":"ready"})", std::nullopt},
        {R"({"onboarding_stage":""})", std::nullopt},
        {R"({"onboarding_stage":7})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"(["api-key"])", std::nullopt},
        {"not json {", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.file) std::ofstream(dir.path() / ".jev-domo-state.json") << c.file;
        EXPECT_EQ(savedOnboardingStage(dir.path()), c.want) << (c.file ? c.file : "(no file)");
    }
    EXPECT_EQ(savedOnboardingStage(std::nullopt), std::nullopt);
}

// Reads back what the page's script would see between the script tags.
nlohmann::json payloadInPage(const std::string& html) {
    const auto open = html.find("const payload = ");
    const auto close = html.find(";</script>", open);
    return nlohmann::json::parse(html.substr(open + 16, close - open - 16));
}

TEST(UpdateLanding, PayloadWithAClosingScriptTagInATitleReachesThePageWhole) {
    const std::string resource = "<html><script>const payload = __JEV_UPDATE_PAYLOAD__;</script><p>end</p></html>";
    const nlohmann::json payload = {
        {"snapshot", {{"nodes", {{{"id", "a"}, {"title", "</script><b>x</b> & \u2028"}}}}}},
        {"mode", "native"},
        {"jev_name", "Jev"},
    };
    const auto html = updatingPageHTML(resource, payload);
    // The markup stays intact: the only closing script tag is the resource's own.
    EXPECT_EQ(std::regex_search(html, std::regex("</script><b>")), false);
    EXPECT_EQ(html.find("</script>"), html.rfind("</script>"));
    EXPECT_NE(html.find("<p>end</p></html>"), std::string::npos);
    EXPECT_EQ(payloadInPage(html), payload);

    EXPECT_EQ(payloadInPage(updatingPageHTML(resource, nlohmann::json::array({1}))), nlohmann::json::object());
    EXPECT_EQ(payloadInPage(updatingPageHTML(resource, nlohmann::json())), nlohmann::json::object());
}

}  // namespace
}  // namespace jev
