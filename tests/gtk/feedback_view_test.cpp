// The runtime's feedback view in the real compact window under Xvfb, wired as the program is, against the real
// runtime and the stand-in product site: a message with a PNG and a text file chosen in the view reaches the site
// with the connected-tools record, holding no key, and the page says it was sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/features/shell_api.h"
#include "platform/crypto.h"
#include "resident_window.h"
#include "support/product_site.h"
#include "support/progress_wait.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;

// The files a person would choose, handed to the view's file input as the chooser would.
constexpr const char* kChooseFiles = R"JS(
(function () {
  var png = new Uint8Array([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 0x49, 0x48, 0x44, 0x52]);
  var chosen = new DataTransfer();
  chosen.items.add(new File([png], 'panel shot.png', {type: 'image/png'}));
  chosen.items.add(new File(['Open the panel, type, wait.\n'], 'steps.txt', {type: 'text/plain'}));
  var input = document.getElementById('feedbackFiles');
  input.files = chosen.files;
  input.dispatchEvent(new Event('change'));
  document.getElementById('feedbackText').value = 'The ask panel froze after a long answer.';
  return document.querySelectorAll('#feedbackFileList li').length;
})()
)JS";

TEST(GtkFeedbackView, AMessageWithAPngAndATextFileReachesTheSite) {
    JEV_REQUIRE_DISPLAY();
    ProductSite site;
    ScopedEnv siteURL{"JEV_DOMO_PRODUCT_SITE_URL", site.address()};
    ResidentWindow t;
    t.deploy.write(".env", "JEV_DOMO_API_PORT=" + std::to_string(t.server.apiPort()) + "\nJEV_DOMO_MCP_PORT=" +
                               std::to_string(t.server.mcpPort()) + "\nJEV_ADMIN_EMAIL=operator@jev.test\n");
    const int status = t.w.run([&] {
        t.resident();
        const std::string mcpToken = t.w.app->supportFiles().mcpToken().value_or("");
        ASSERT_FALSE(mcpToken.empty());
        t.w.app->shell().showCompactWindow("feedback", std::nullopt);
        ASSERT_TRUE(pumpMainUntil([&] { return t.value("document.body.dataset.view") == "feedback" && t.shown("#feedbackSend"); },
                                  kNoProgressLimit));
        ASSERT_EQ(t.value(kChooseFiles), 2);
        t.w.keepPicture("feedback-view-files.png");

        t.click("#feedbackSend");
        ASSERT_TRUE(t.waitForCalls("jevFeedbackResult", 1));
        EXPECT_EQ(t.calls("jevFeedbackResult")[0], (Json{"jevFeedbackResult", true, ""}));
        EXPECT_EQ(t.value("document.getElementById('feedbackSaid').textContent"), "Sent. Thank you.");
        EXPECT_EQ(t.value("document.querySelectorAll('#feedbackFileList li').length"), 0);
        t.w.keepPicture("feedback-view-sent.png");

        const auto requests = site.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/api/feedback");
        const Json body = Json::parse(requests[0].body);
        EXPECT_EQ(body["message"], "The ask panel froze after a long answer.");
        EXPECT_EQ(body["contact"], "operator@jev.test");
        ASSERT_EQ(body["attachments"].size(), 3u) << body.dump();
        EXPECT_EQ(body["attachments"][0]["filename"], "panel shot.png");
        EXPECT_EQ(body["attachments"][0]["content"], "iVBORw0KGgoAAAANSUhEUg==");
        EXPECT_EQ(crypto::base64DecodeStrict(body["attachments"][1]["content"].get<std::string>()),
                  "Open the panel, type, wait.\n");
        EXPECT_EQ(body["attachments"][2]["filename"], "jev-connected-tools.json");
        const auto record = crypto::base64DecodeStrict(body["attachments"][2]["content"].get<std::string>());
        ASSERT_TRUE(record);
        EXPECT_TRUE(Json::parse(*record).contains("tools")) << *record;
        // Nothing that opens the memory leaves with the message.
        EXPECT_EQ(requests[0].body.find(mcpToken), std::string::npos);
        EXPECT_EQ(record->find(mcpToken), std::string::npos);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace jev::test
