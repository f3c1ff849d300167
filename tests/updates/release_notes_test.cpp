// Release notes as lines: the bullet and paragraph rules as a table, and HTML fragments to plain text (lists,
// blocks, scripts, a fragment the parser refuses, text that is not UTF-8, an entity that would load a file).
#include "updates/release_notes.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace jev {
namespace {

using Lines = std::vector<std::string>;

// Without bullets, blank lines separate paragraphs and the lines inside one are joined by single
// spaces. With bullets, each mark starts a line of its own, indented text continues it and an
// introduction stays separate. A mark counts only with whitespace after it, which keeps "-1" as
// text.
TEST(ReleaseNoteLines, BulletsAndParagraphs) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // The literals around "B" and "C" are split on purpose: a hex escape takes in every hex digit
    // that follows, so "\x8BB" would be read as one escape.
    const std::vector<Case> table = {
        {"", {}},
        {"First paragraph\nwrapped here.\n\nSecond  one.\n\nThird\n  wrapped\ttoo.", {"First paragraph wrapped here.", "Second one.", "Third wrapped too."}},
        {"- one\n   indented more\n- two", {"one indented more", "two"}},
        {"-1 is not a bullet\nnext line", {"-1 is not a bullet next line"}},
        {"- a", {"a"}},
        {"intro line\n\n* first\n\n* second", {"intro line", "first", "second"}},
        {"\xE2\x80\xA2 bullet\n\xE2\x97\xA6 white\n\xE2\x96\xAA square\n\xE2\x80\xA3 triangle", {"bullet", "white", "square", "triangle"}},
        {"- one\r\n- two\r\n", {"one", "two"}},
        {"A\xE2\x80\x8B" "B\x01" "C\tD", {"A B C D"}},  // format and control characters become spaces
        {"-\n- x", {"-", "x"}},  // a lone mark is text; the second line starts the list
    };
    for (const auto& c : table) EXPECT_EQ(UpdatePolicy::releaseNoteLines(c.text), c.lines) << c.text;
}

// Runs the two steps together: HTML to plain text, then text to lines. A br becomes a break inside
// a paragraph, which the line rules join again, so "a<br>b" gives "a b". The contents of script
// and style disappear along with their tags.
TEST(ReleaseNotesHTML, FragmentsToLines) {
    struct Case {
        std::string html;
        Lines lines;
    };
    const std::vector<Case> table = {
        {"<ul><li>Faster start</li><li>Fixed the <b>sky</b></li></ul>", {"Faster start", "Fixed the sky"}},
        {"<h2>What's new</h2><ul>\n  <li>One &amp; two</li>\n  <li>Three</li>\n</ul>", {"What's new", "One & two", "Three"}},
        {"<p>Plain words</p><script>alert('x')</script><style>p{}</style>", {"Plain words"}},
        {"<p>a<br>b</p>", {"a b"}},
        {"Just text", {"Just text"}},
    };
    for (const auto& c : table)
        EXPECT_EQ(UpdatePolicy::releaseNoteLines(plainTextFromHTMLFragment(c.html)), c.lines) << c.html;
}

TEST(ReleaseNotesHTML, NotUtf8OrUnparsedLosesOnlyItsTags) {
    // \xE9 alone is not valid UTF-8. The fallback removes the tags and touches nothing else: the
    // byte stays and &amp; is not decoded, unlike in the parsed cases above.
    EXPECT_EQ(plainTextFromHTMLFragment("<b>caf\xE9</b> &amp; more"), "caf\xE9 &amp; more");
    EXPECT_EQ(plainTextFromHTMLFragment(""), "");
}

TEST(ReleaseNotesHTML, NoExternalEntityOrDTDIsLoaded) {
    test::TempDir dir{"jevxxe"};
    // The file really exists, so an entity that was loaded would bring its text into the result.
    const auto secret = dir.write("secret.txt", "TOP-SECRET-CONTENT");
    const std::string html = "<!DOCTYPE html [<!ENTITY x SYSTEM \"file://" + secret.string() +
                             "\">]><p>before &x; after</p>";
    const std::string text = plainTextFromHTMLFragment(html);
    EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos) << text;
    // Shows that the page was still read; an empty result would pass the check above for the wrong
    // reason.
    EXPECT_NE(text.find("before"), std::string::npos) << text;
}

}  // namespace
}  // namespace jev

// ---- The release-notes page, fetched from a loopback server ----
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/http_engine.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "support/progress_wait.h"

namespace jev {
namespace {

// Handlers run on the server's threads while the test reads from its own, so tokens_ and release_
// are touched only under mutex_. Each handler notes its request before it answers, so a test can
// see that a request arrived even when its reply is held back.
class NotesServer {
public:
    NotesServer() {
        server_.Get("/notes", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.set_content("<ul><li>Quicker wake</li><li>A calmer sky</li></ul>", "text/html");
        });
        server_.Get("/big", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // 200002 bytes, formed as a proper bullet: if the size were ignored, this would come
            // back as one line.
            res.set_content("- " + std::string(200000, 'a'), "text/plain");
        });
        server_.Get("/late", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // Locked after note() has returned, since note() takes the same mutex and locking it
            // twice on one thread would hang.
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return release_; });
            res.set_content("- too late", "text/plain");
        });
        // Bound before the thread starts, so port_ is set by the time a test asks for url().
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~NotesServer() {
        {
            std::lock_guard lock(mutex_);
            // Must come before stop() and join(): a /late handler still waiting would keep the
            // server thread from finishing. The flag is set under the mutex so that a handler
            // about to wait cannot miss it.
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(tokens_.size());
    }
    std::vector<std::string> tokens() {
        std::lock_guard lock(mutex_);
        return tokens_;
    }

private:
    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        // A request without the header is stored as an empty string, so the list has one entry per
        // request and its size is the request count.
        tokens_.push_back(req.get_header_value("X-Jev-App-Token"));
    }
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<std::string> tokens_;
};

class ReleaseNotesFetch : public ::testing::Test {
protected:
    void SetUp() override { markMainThread(); }
    NotesServer server;
    HttpEngine engine{4};
    ManualScheduler clock;
    // Unset means no answer yet, while an empty list means the fetch ended with no notes. The
    // deadline test depends on the difference.
    std::optional<std::vector<std::string>> result;
    int calls = 0;

    void fetch(ReleaseNotesRequest request) {
        releaseNotesFromReleaseNotesURL(engine, clock, request, [this](std::vector<std::string> lines) {
            ++calls;
            result = std::move(lines);
        });
    }
    // Returns at once if result still holds an earlier answer, so reset it before a second fetch.
    // Pumping is needed because the answer is delivered through the main loop.
    void waitForResult() {
        const auto wait = test::waitOnProgress([&] {
            pumpMainPending();
            return test::ProgressLook{result.has_value(), std::to_string(server.requests())};
        });
        ASSERT_TRUE(wait.done) << wait.says();
    }
};

TEST_F(ReleaseNotesFetch, ThePageGivesLinesAndTheTokenGoesOnlyToOurOwnHosts) {
    fetch({server.url("/notes"), false, nullptr, {"127.0.0.1"}, "jevtoken0123456789abcdef"});
    waitForResult();
    EXPECT_EQ(*result, (std::vector<std::string>{"Quicker wake", "A calmer sky"}));
    result.reset();
    fetch({server.url("/notes"), false, nullptr, {"jev.app", "updates.jev.app"}, "jevtoken0123456789abcdef"});
    waitForResult();
    EXPECT_EQ(server.tokens(), (std::vector<std::string>{"jevtoken0123456789abcdef", ""}));
    clock.advance(5);  // the deadline after an answer changes nothing
    pumpMainPending();
    // One callback for each fetch, even after both deadlines have passed.
    EXPECT_EQ(calls, 2);
}

TEST_F(ReleaseNotesFetch, ABodyOverTheLimitGivesNothing) {
    fetch({server.url("/big"), false, nullptr, {}, ""});
    waitForResult();
    EXPECT_TRUE(result->empty());
}

TEST_F(ReleaseNotesFetch, ThePageThatIsLateIsGivenUpAtTheDeadline) {
    fetch({server.url("/late"), false, nullptr, {}, ""});
    // Waits until the server holds the request, so the deadline is tested on a page that is slow
    // to answer and not on a request still on its way.
    const auto started = test::waitOnProgress([&] { return test::ProgressLook{server.requests() == 1, ""}; });
    ASSERT_TRUE(started.done);
    // The clock moves by hand to 4.1 and then 4.3 seconds: still waiting at the first, given up at
    // the second. The reply stays blocked until the server is destroyed, so the deadline is what
    // ends the fetch.
    clock.advance(4.1);
    pumpMainPending();
    EXPECT_FALSE(result);
    clock.advance(0.2);
    pumpMainPending();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(calls, 1);
}

TEST_F(ReleaseNotesFetch, LocalOnlyAsksOnlyALocalHost) {
    auto local = [](const std::string& host) { return host == "127.0.0.1"; };
    fetch({"https://notes.example.com/notes", true, local, {}, ""});
    // A single pump with no wait is enough: a host that the predicate refuses is answered with an
    // empty list without waiting for a reply.
    pumpMainPending();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    result.reset();
    fetch({server.url("/notes"), true, local, {}, ""});
    waitForResult();
    EXPECT_EQ(result->size(), 2u);
    EXPECT_EQ(server.requests(), 1);
}

// The host comes back in lower case without port, path or query, so it can be compared with plain
// host names. Text without a host gives an empty string.
TEST(ReleaseNotesURL, Hosts) {
    EXPECT_EQ(releasePageHost("https://Jev.App/notes?x=1"), "jev.app");
    EXPECT_EQ(releasePageHost("http://127.0.0.1:8080/"), "127.0.0.1");
    EXPECT_EQ(releasePageHost("not a url"), "");
}

}  // namespace
}  // namespace jev
