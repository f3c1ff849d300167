// The feedback send against the stand-in product site: the body as received, the page's answer for a refusal, an
// empty message, Local only and a failing site, and the connected-tools record joining or left out with its note.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/main_loop.h"
#include "reports/feedback.h"
#include "support/product_site.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;
using jev::FeedbackAttachment;
using jev::SiteReply;
using jev::SiteReport;
using jev::test::ProductSite;
using jev::test::ScopedEnv;

namespace {

// The send's surroundings in a few lines: a real sender toward the stand-in site, a record and an address to give.
struct SiteHost final : jev::FeedbackHost {
    jev::ReportSender sender;
    // Left empty, it stands for a record that could not be read.
    std::optional<FeedbackAttachment> record;
    std::string email;
    bool localOnly = false;
    // Counts the requests for the record, so a test can tell that it was not asked for, which the
    // body alone would not show.
    int recordAsks = 0;

    std::optional<FeedbackAttachment> connectedToolsRecordForFeedback() override {
        ++recordAsks;
        return record;
    }
    std::string adminEmail() override { return email; }
    std::string bundledAppVersion() override { return "2.0.1"; }
    void sendReport(SiteReport report, const Json& body, std::function<void(SiteReply)> completion) override {
        // The setting is read through this each time the sender asks, so a test can switch
        // localOnly between two sends with the same host.
        sender.send(report, body, "2.0.1", [this] { return localOnly; }, std::move(completion));
    }
    // The work is queued for the main loop, so it runs only while a test pumps that loop, as send
    // does.
    void onMainWhileAlive(std::function<void()> fn) override { jev::onMain(std::move(fn)); }
};

// What the page is told: the reason is filled in for a refused file and stays empty for the other
// failures tested here.
struct Answer {
    bool ok = false;
    std::string reason;
};

// The order of the members matters: the address variable takes its value from the running site,
// and the feedback sender holds on to the host. Members are built from top to bottom and torn down
// in reverse, so each outlives what depends on it.
class FeedbackSend : public ::testing::Test {
protected:
    // Makes the asynchronous send look like a plain call by pumping the main loop until the
    // callback has stored an answer. After 60 seconds without one the test is marked as failed,
    // and a default answer of false is returned so that it can end normally.
    Answer send(const std::string& message, const Json& attachments, bool connectedTools) {
        std::optional<Answer> got;
        feedback.sendFromPage(message, attachments, connectedTools,
                              [&got](bool ok, const std::string& reason) { got = Answer{ok, reason}; });
        EXPECT_TRUE(jev::pumpMainUntil([&] { return got.has_value(); }, std::chrono::seconds(60)));
        return got.value_or(Answer{});
    }
    // The bodies the site received at "/api/feedback".
    std::vector<Json> received() const {
        // Rebuilt from the site's log on each call, so it holds the bodies of all sends so far in
        // the test, and the latest is the last.
        std::vector<Json> out;
        for (const auto& r : site.requests())
            if (r.path == "/api/feedback") out.push_back(Json::parse(r.body));
        return out;
    }

    ProductSite site;
    ScopedEnv siteURL{"JEV_DOMO_PRODUCT_SITE_URL", site.address()};
    SiteHost host;
    jev::FeedbackSender feedback{host};
};

Json attachment(const std::string& name, const std::string& bytes) {
    return Json{{"name", name}, {"data", jev::crypto::base64Encode(bytes)}};
}

// The explicit length of 16 keeps the zero bytes: eight of signature, four of length and the four
// letters IHDR.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

}  // namespace

TEST_F(FeedbackSend, TheSiteReceivesTheMessageContactVersionAndSafeFiles) {
    // Blanks around the address and the message are there to be trimmed; the body below expects
    // both without them.
    host.email = "  operator@jev.test\n";
    const Answer a = send("  The ask panel froze.\n", Json::array({attachment("../../shots/panel.png", kPng),
                                                                     attachment("notes.txt", "steps\n")}),
                          false);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.reason, "");
    const auto bodies = received();
    ASSERT_EQ(bodies.size(), 1u);
    // Compared as parsed JSON, so the order of members does not matter but an extra one would
    // fail. The page's "name" and "data" arrive as "filename" and "content", and the folders are
    // gone from the first name.
    EXPECT_EQ(bodies[0], Json::parse(R"({
        "message": "The ask panel froze.",
        "contact": "operator@jev.test",
        "app_version": "2.0.1",
        "attachments": [
            {"filename": "panel.png", "content": "iVBORw0KGgoAAAANSUhEUg=="},
            {"filename": "notes.txt", "content": "c3RlcHMK"}
        ]
    })"));
    // The version in this header is not the app's: the host gives 2.0.1, which travels only in the
    // body.
    EXPECT_EQ(site.requests()[0].header("User-Agent"), "JevDomo/1.0 (feedback)");
    // The send was made without connected tools, so the host must not even be asked for the
    // record.
    EXPECT_EQ(host.recordAsks, 0);

    // Without files the body has no attachments member at all.
    host.email.clear();
    EXPECT_TRUE(send("Just words", Json::array(), false).ok);
    // An unknown contact is still sent, as an empty string, unlike the attachments, which are left
    // out altogether.
    EXPECT_EQ(received().back(), (Json{{"message", "Just words"}, {"contact", ""}, {"app_version", "2.0.1"}}));
}

TEST_F(FeedbackSend, WhatIsNotSentAnswersThePageWithFalse) {
    // The replies are used up in order, 500 for the first row and 404 for the second, so those two
    // rows must stay first. The remaining rows do not reach the site and need no reply.
    site.script("/api/feedback", {500, 404});
    struct Case {
        const char* what;
        std::string message;
        Json attachments;
        bool localOnly;
        std::string reason;
        bool reachesSite;
    } cases[] = {
        {"a 500", "hello", Json::array(), false, "", true},
        {"a 404", "hello", Json::array(), false, "", true},
        {"a refused file", "hello", Json::array({attachment("photo.png", "\xFF\xD8\xFF")}), false,
         "photo.png does not look like a .png file inside.", false},
        {"an empty message", " \n\t", Json::array(), false, "", false},
        {"Local only", "hello", Json::array(), true, "", false},
    };
    for (const auto& c : cases) {
        // The site serves every row of the table, so contact is judged by whether the count grows
        // during this send, not by its value.
        const int before = site.connections();
        host.localOnly = c.localOnly;
        // Local only lets reports reach a site on this computer: the refusal needs a public one.
        std::optional<ScopedEnv> publicSite;
        if (c.localOnly) publicSite.emplace("JEV_DOMO_PRODUCT_SITE_URL", "https://reports.jev.app");
        // A fresh capture for each row, so the line about Local only is counted for this send
        // alone.
        jev::LogCapture log;
        const Answer a = send(c.message, c.attachments, false);
        EXPECT_FALSE(a.ok) << c.what;
        EXPECT_EQ(a.reason, c.reason) << c.what;
        // A failing site and a send stopped on this computer look alike to the page when the
        // reason is empty; only the connection tells them apart.
        EXPECT_EQ(site.connections() > before, c.reachesSite) << c.what;
        EXPECT_EQ(log.count("[feedback] not sent: Local only is on"), c.localOnly ? 1u : 0u) << c.what;
    }
}

TEST_F(FeedbackSend, TheConnectedToolsRecordJoinsWhenItFitsElseTheMessageSaysWhy) {
    const FeedbackAttachment record{"jev-connected-tools.json", "{\n  \"tools\": {}\n}"};
    const auto files = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back(attachment("f" + std::to_string(i) + ".txt", "x"));
        return list;
    };
    struct Case {
        const char* what;
        std::optional<FeedbackAttachment> record;
        int files;
        // The files in the body, including the record when it joins.
        std::size_t sentFiles;
        std::string message;
    } cases[] = {
        {"four files", record, 4, 5, "Help"},
        {"five files", record, 5, 5,
         "Help\n\n(The connected-tools record was left out: 5 files is the most one message can carry.)"},
        {"no record", std::nullopt, 1, 1, "Help\n\n(The connected-tools record could not be read.)"},
    };
    // The record's absence never fails the send. The note goes into the message itself, in
    // parentheses after a blank line, so that whoever reads the report learns why it is not there.
    for (const auto& c : cases) {
        host.record = c.record;
        ASSERT_TRUE(send("Help", files(c.files), true).ok) << c.what;
        // Taken as a copy, because received returns a temporary list that is gone after this
        // statement.
        const Json body = received().back();
        EXPECT_EQ(body["message"], c.message) << c.what;
        ASSERT_EQ(body["attachments"].size(), c.sentFiles) << c.what;
        // True only in the row with four files, 5 > 4; the rows that leave the record out have
        // equal counts.
        if (c.sentFiles > static_cast<std::size_t>(c.files)) {
            EXPECT_EQ(body["attachments"].back()["filename"], "jev-connected-tools.json");
            EXPECT_EQ(body["attachments"].back()["content"], jev::crypto::base64Encode(record.data));
        }
    }
    // Once for each of the three sends, so the record is asked for even when five files leave no
    // room for it.
    EXPECT_EQ(host.recordAsks, 3);
}
