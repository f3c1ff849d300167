// Keeping against the real runtime server: a selection's text and a file reach its document store, the page hears
// how it went, and files that cannot be sent are not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/support_files.h"
#include "ask/ask_keep.h"
#include "ask_panel_rig.h"
#include "payload/payload_helpers.h"
#include "support/runtime_server.h"
#include "support/temp_dir.h"
#include "wiring/app_ask_host.h"

namespace jev::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Runs the application's own ask wiring against a runtime server started for the test, with a
// headless web view in place of the page. The constructor brings the panel to the point where the
// page has reported ready, since openings wait for that.
struct KeepRig {
    // Declared first and so destroyed last: the application is gone before its server is.
    RuntimeServer server;
    AppFixture f;
    AskAnywhere* ask = nullptr;
    TempDir files{"keep"};

    explicit KeepRig(AskLimits limits = {}) {
        f.make([limits](JevDomoApp& app, Features& features) { features.ask = makeWiredAsk(app, nullptr, limits); });
        // Done before the panel is first shown, so the application works with this test's runtime
        // from the start.
        f.app->supportFiles().setDeployDir(server.deployDir());
        ask = &dynamic_cast<AskAnywhere&>(f.app->ask());
        ask->show(AskOrigin::shortcut());
        pumpMainPending();
        // Plays the page's part: a "ready" message from the main frame, at the address the view is
        // on.
        ScriptMessage m;
        m.handler = AskPanel::kHandlerName;
        m.bodyJson = R"({"type":"ready"})";
        m.pageURI = web()->currentURI();
        m.isMainFrame = true;
        web()->postMessage(m);
        pumpMainPending();
    }
    HeadlessWebView* web() const { return dynamic_cast<HeadlessAskPanelWindow*>(ask->panel().window())->headlessWebView(); }
    // Collects what the page was told, oldest first. The calls are scripts, so the JSON is cut out
    // between the opening text and the last character, the closing parenthesis.
    std::vector<Json> kept() const {
        std::vector<Json> out;
        const std::string head = "window.jevAsk && window.jevAsk.kept(";
        for (const auto& s : web()->scripts())
            if (s.rfind(head, 0) == 0) out.push_back(Json::parse(s.substr(head.size(), s.size() - head.size() - 1)));
        return out;
    }
    // Keeps and waits for the page to hear of it.
    Json keep(const AskOrigin& origin) {
        // Counted before showing, so that the report of an earlier keep is not taken for this one.
        // If nothing comes within 60 seconds the result is a null value, which fails the
        // comparison in the test.
        const auto before = kept().size();
        ask->show(origin);
        pumpMainUntil([&] { return kept().size() > before; }, 60s);
        return kept().size() > before ? kept().back() : Json();
    }
    // Reads the runtime's own database, not its answers, so a document counts only once it is
    // stored. Ordering by id gives the order of keeping.
    std::vector<std::vector<std::string>> documents() {
        return queryRuntimeDb(server.dataDir(), "SELECT title, content, source_uri, filename FROM document ORDER BY id");
    }
    // Counts the uploads the server received, whether they were accepted or refused.
    std::size_t uploads() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r["path"] == "/ingest/document/upload" ? 1 : 0;
        return n;
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto p = files.path() / name;
        // Binary mode leaves the bytes alone. The stream is a temporary, closed at the end of this
        // statement, so the file is complete when its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

TEST(AskKeepRuntime, ASelectionsTextIsKeptWithWhereItCameFrom) {
    KeepRig r;
    EXPECT_EQ(r.keep(AskOrigin::selection("Plant the beans\nthen water them", "Gedit", true)),
              (Json{{"text", kKeptText}, {"done", true}}));
    EXPECT_EQ(r.keep(AskOrigin::selection("Mine", "", true)), (Json{{"text", kKeptText}, {"done", true}}));
    EXPECT_EQ(r.documents(), (std::vector<std::vector<std::string>>{
                                 {"From Gedit: Plant the beans", "Plant the beans\nthen water them", "app:Gedit", ""},
                                 {"Mine", "Mine", "selection", ""}}));
}

TEST(AskKeepRuntime, ARefusedTextSaysWhy) {
    KeepRig r;
    r.server.control({{"faults", Json::array({{{"path", "/ingest/document"}, {"status", 500}, {"times", 5}}})}});
    const Json got = r.keep(AskOrigin::selection("Plant", "Gedit", true));
    EXPECT_EQ(got["done"], false);
    // Checks only how the text begins; a reason may follow the standard sentence.
    EXPECT_EQ(got["text"].get<std::string>().rfind(kCouldNotKeepText, 0), 0u) << got;
    EXPECT_TRUE(r.documents().empty());
}

TEST(AskKeepRuntime, AFileIsUploadedAndOnlyASuccessCountsAsKept) {
    struct Case {
        const char* name;
        std::optional<int> status;  // a forced answer; none: the runtime's own (201)
        Json kept;
    } cases[] = {
        {"kept (201)", std::nullopt,
         {{"text", "Kept \u201Csay \"hi\".txt\u201D. Jev reads it tonight and links it to what it knows."}, {"done", true}}},
        {"404", 404, {{"text", kCouldNotKeepFile}, {"done", false}}},
        {"500", 500, {{"text", kCouldNotKeepFile}, {"done", false}}},
    };
    KeepRig r;
    // The length is given because the text contains a zero byte, where a plain literal would end:
    // 10 bytes with the CR LF, 6 for "--jev-", then the zero and 0xFF make 18. The content looks
    // like the start of a boundary and is not valid UTF-8, yet must arrive unchanged.
    const std::string bytes("line one\r\n--jev-\0\xFF", 18);
    const auto file = r.write("say \"hi\".txt", bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status) r.server.control({{"faults", Json::array({{{"path", "/ingest/document/upload"}, {"status", *c.status}}})}});
        EXPECT_EQ(r.keep(AskOrigin::fileAct(file, "keep")), c.kept);
    }
    // Three keeps leave one document, as the two forced failures stored nothing. The quotes are
    // gone from the stored name, while the page's message still shows them.
    EXPECT_EQ(r.documents(), (std::vector<std::vector<std::string>>{
                                 {"say hi.txt", bytes, "upload:say hi.txt", "say hi.txt"}}));
    // Sent once each, with the session's cookie and without an Accept header.
    for (const auto& rec : r.server.requests()) {
        if (rec["path"] != "/ingest/document/upload") continue;
        EXPECT_TRUE(rec["has_cookie"].get<bool>());
        EXPECT_FALSE(rec["headers"].contains("accept")) << rec;
        EXPECT_EQ(rec["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=jev-", 0), 0u);
    }
    // One upload for each row: a refused file is not sent a second time.
    EXPECT_EQ(r.uploads(), 3u);
}

TEST(AskKeepRuntime, WhatIsNoFileWithinTheCeilingIsNotSent) {
    // The small ceiling lets a file of 1001 bytes stand for one that is too big.
    KeepRig r(AskLimits{.maxKeptFileBytes = 1000});
    std::filesystem::create_directories(r.files.path() / "folder");
    // Opening a pipe for reading normally waits until someone writes to it. Keeping has to turn it
    // away instead of hanging there.
    ASSERT_EQ(::mkfifo((r.files.path() / "pipe").c_str(), 0600), 0);
    const std::filesystem::path cases[] = {r.write("big.bin", std::string(1001, 'x')), r.files.path() / "folder",
                                           r.files.path() / "pipe", r.files.path() / "gone"};
    for (const auto& path : cases) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(r.keep(AskOrigin::fileAct(path, "keep")), (Json{{"text", kCouldNotReadFile}, {"done", false}}));
    }
    // Checked before the file at the ceiling is kept, because that one does upload.
    EXPECT_EQ(r.uploads(), 0u);
    // At the ceiling it goes.
    EXPECT_EQ(r.keep(AskOrigin::fileAct(r.write("edge.bin", std::string(1000, 'x')), "keep"))["done"], true);
}

}  // namespace
}  // namespace jev::test
