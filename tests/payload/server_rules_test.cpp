// The runtime server's pure decisions, on tables: which requests pass the Host and Origin checks, how the
// listener frames a request from its bytes, how log text is escaped, and how long a failed sign-in waits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "server/http_listener.h"
#include "server/request_guard.h"
#include "server/signin_throttle.h"
#include "server/util.h"
#include "support/odd_files.h"
#include "support/temp_dir.h"

namespace jev::test {
namespace {

using namespace jev::runtime;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each row gives one request to guardRequest and names the status it expects. The Host check comes
// out as 421 for reads and writes alike. The Origin check comes out as 403 for the POST, PUT and
// DELETE rows, while a GET from a foreign origin passes. A request with no Origin passes too, as
// long as its Host is right.
TEST(RuntimeRequestGuard, OnlyOurHostAndOurOriginsPass) {
    struct Case {
        const char* name;
        const char* method;
        // The count stands beside the text because the text alone can't show a repeated header:
        // "two Hosts" carries a good first value and is still refused. Zero is refused as well, so
        // exactly one Host is required. For Origin, zero passes and two are refused on a POST,
        // even when the text is one of ours.
        std::size_t hosts;
        const char* host;
        std::size_t origins;
        const char* origin;
        int status;  // 0: passes
    } cases[] = {
        {"loopback address", "POST", 1, "127.0.0.1:8111", 0, "", 0},
        {"localhost", "POST", 1, "localhost:8111", 0, "", 0},
        {"localhost in capitals", "GET", 1, "LocalHost:8111", 0, "", 0},
        {"no Host", "GET", 0, "", 0, "", 421},
        {"two Hosts", "GET", 2, "127.0.0.1:8111", 0, "", 421},
        {"a rebound name", "POST", 1, "evil.example:8111", 0, "", 421},
        {"a rebound name, read", "GET", 1, "evil.example:8111", 0, "", 421},
        {"no port", "GET", 1, "127.0.0.1", 0, "", 421},
        {"another port", "GET", 1, "127.0.0.1:8112", 0, "", 421},
        {"a longer port", "GET", 1, "127.0.0.1:81110", 0, "", 421},
        {"a name ending like ours", "GET", 1, "evil127.0.0.1:8111", 0, "", 421},
        {"IPv6 loopback", "GET", 1, "[::1]:8111", 0, "", 421},
        {"another loopback address", "GET", 1, "127.0.0.2:8111", 0, "", 421},
        {"the server's own page", "POST", 1, "127.0.0.1:8111", 1, "http://127.0.0.1:8111", 0},
        {"the server's own page by name", "PATCH", 1, "127.0.0.1:8111", 1, "http://localhost:8111", 0},
        {"the application's page", "POST", 1, "127.0.0.1:8111", 1, "jevdomo://page", 0},
        {"another site", "POST", 1, "127.0.0.1:8111", 1, "http://evil.example", 403},
        {"another site, PUT", "PUT", 1, "127.0.0.1:8111", 1, "https://evil.example", 403},
        {"another site, DELETE", "DELETE", 1, "127.0.0.1:8111", 1, "http://evil.example", 403},
        {"an opaque page", "POST", 1, "127.0.0.1:8111", 1, "null", 403},
        {"our address on another port", "POST", 1, "127.0.0.1:8111", 1, "http://127.0.0.1:9999", 403},
        {"https on our port", "POST", 1, "127.0.0.1:8111", 1, "https://127.0.0.1:8111", 403},
        {"our origin with more after it", "POST", 1, "127.0.0.1:8111", 1, "http://127.0.0.1:8111.evil.example", 403},
        {"two origins", "POST", 1, "127.0.0.1:8111", 2, "http://127.0.0.1:8111", 403},
        {"another site reading", "GET", 1, "127.0.0.1:8111", 1, "http://evil.example", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardInput in;
        in.method = c.method;
        in.port = 8111;
        in.hostCount = c.hosts;
        in.host = c.host;
        in.originCount = c.origins;
        in.origin = c.origin;
        auto refusal = guardRequest(in);
        // An empty result means the request passes. It is mapped to 0 here so that one column can
        // hold both outcomes.
        EXPECT_EQ(refusal ? refusal->status : 0, c.status);
        if (refusal) EXPECT_FALSE(refusal->detail.empty());
    }
}

// Host is valid and there is no Origin in these rows, so a refusal can come only from the headers
// that describe the body. Transfer-Encoding gives 411, and a Content-Encoding other than plain
// "identity" gives 415.
TEST(RuntimeRequestGuard, BodiesComeWithALengthAndUncompressed) {
    struct Case {
        const char* name;
        bool transferEncoding;
        // An empty optional means the header is absent, which passes just as "identity" does. The
        // value is judged as a whole: "identity, gzip" begins with the allowed word and is still
        // refused.
        std::optional<std::string> contentEncoding;
        int status;
    } cases[] = {
        {"plain", false, std::nullopt, 0},
        {"identity", false, "identity", 0},
        {"chunked", true, std::nullopt, 411},
        {"gzip", false, "gzip", 415},
        {"deflate", false, "deflate", 415},
        {"brotli", false, "br", 415},
        {"identity and more", false, "identity, gzip", 415},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardInput in;
        in.method = "POST";
        in.port = 8111;
        in.hostCount = 1;
        in.host = "127.0.0.1:8111";
        in.transferEncoding = c.transferEncoding;
        in.contentEncoding = c.contentEncoding;
        auto refusal = guardRequest(in);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status);
    }
}

// The limits are tiny so that short strings can cross them. Five header lines (Host and a to d)
// exceed 4, a 305-byte request line exceeds the 200 bytes of head, and an announced body of 11
// exceeds 10. The two head limits refuse with 431 before the blank line has come, so an endless
// head can't keep the frame at NeedMore.
TEST(RuntimeRequestFrame, AWholeRequestIsFoundInItsBytes) {
    ListenerLimits limits;
    limits.maxHeadBytes = 200;
    limits.maxHeaderLines = 4;
    limits.maxBodyBytes = 10;
    using State = RequestFrame::State;
    // These 36 bytes hold the request line and one header but no blank line, so each row that
    // starts with them must end the head itself. With "Content-Length: 3", two CRLFs and "abc", 24
    // bytes are added and the request is whole at 60. Bytes of a following request are not
    // counted.
    const std::string head = "POST /auth/login HTTP/1.1\r\nHost: h\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        State state;
        int refusal;
        // For a body over the limit or a chunked one, this covers the head alone and closeAfter is
        // true: the frame is whole without waiting for the body, and the connection can't carry
        // another request after it. In the bare LF row the lone LF passes as a line of its own and
        // the CRLF after it ends the head, hence 3 bytes more than the prefix.
        std::size_t requestBytes;  // when whole
        bool closeAfter;
    } cases[] = {
        {"nothing yet", "", State::NeedMore, 0, 0, false},
        {"half a request line", "GET /hea", State::NeedMore, 0, 0, false},
        {"no blank line yet", head, State::NeedMore, 0, 0, false},
        {"no body", head + "\r\n", State::Whole, 0, head.size() + 2, false},
        {"a body", head + "Content-Length: 3\r\n\r\nabc", State::Whole, 0, head.size() + 24, false},
        {"the next request after it", head + "Content-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n", State::Whole, 0,
         head.size() + 24, false},
        {"a body still coming", head + "Content-Length: 3\r\n\r\nab", State::NeedMore, 0, 0, false},
        {"the name in another case", head + "content-LENGTH:  2 \r\n\r\nab", State::Whole, 0, head.size() + 25, false},
        {"a body over the limit", head + "Content-Length: 11\r\n\r\n", State::Whole, 0, head.size() + 22, true},
        {"a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n5\r\n", State::Whole, 0, head.size() + 30, true},
        {"a length that is no number", head + "Content-Length: 1e3\r\n\r\n", State::Refused, 400, 0, false},
        {"a negative length", head + "Content-Length: -1\r\n\r\n", State::Refused, 400, 0, false},
        {"two lengths", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", State::Refused, 400, 0, false},
        {"an empty length", head + "Content-Length:\r\n\r\n", State::Refused, 400, 0, false},
        {"a bare LF does not end the head", head + "\n\r\n", State::Whole, 0, head.size() + 3, false},
        {"too many header lines", head + "a: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n", State::Refused, 431, 0, false},
        {"a head too long", head + "X: " + std::string(200, 'x'), State::Refused, 431, 0, false},
        {"a request line too long", "GET /" + std::string(300, 'a'), State::Refused, 431, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFrame f = frameRequest(c.bytes, limits);
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.refusal, c.refusal);
        // The size and the close flag are compared only for whole requests; in the other rows
        // those columns are just filler.
        if (c.state == State::Whole) {
            EXPECT_EQ(f.requestBytes, c.requestBytes);
            EXPECT_EQ(f.closeAfter, c.closeAfter);
        }
    }
}

// The path is compared after the query is cut off and the escapes are decoded, so "%6C" and
// "%u006C" both become "l" and lead to the same path as the plain spelling. Doubled spaces between
// the parts of the line are accepted. An escape without valid hex digits, such as "%zz", stays in
// the path as written.
TEST(RuntimeRequestFrame, TheLaneIsFoundByTheDecodedPath) {
    struct Case {
        const char* line;
        const char* method;
        const char* path;
    } cases[] = {
        {"POST /auth/login HTTP/1.1", "POST", "/auth/login"},
        {"POST /auth/login?x=1 HTTP/1.1", "POST", "/auth/login"},
        {"POST /auth/%6Cogin HTTP/1.1", "POST", "/auth/login"},
        {"POST /auth/%u006Cogin HTTP/1.1", "POST", "/auth/login"},
        {"POST  /auth/login  HTTP/1.1", "POST", "/auth/login"},
        {"POST /auth/%u00E9 HTTP/1.1", "POST", "/auth/\x80"},
        {"POST /auth/%zz HTTP/1.1", "POST", "/auth/%zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RequestFrame f = frameRequest(std::string(c.line) + "\r\nHost: h\r\n\r\n", ListenerLimits{});
        EXPECT_EQ(f.method, c.method);
        EXPECT_EQ(f.path, c.path);
    }
}

// An Admission is a verdict on the head that is handed to frameRequest along with the bytes. These
// rows show how it changes where a request ends: a refusal or a body limit that is too small ends
// it at the blank line, and otherwise the announced 50 bytes are awaited.
TEST(RuntimeRequestFrame, TheAdmissionDecidesTheBodyBeforeAnyOfItIsRead) {
    ListenerLimits limits;
    // The route's own limit of 100 lets the announced 50 bytes through, so a row that ends at the
    // head does so because of its Admission and not because of this limit.
    limits.largeBodies = {{"POST", "/big", 100}};
    const std::string head = "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\n";
    const std::string get = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
    using State = RequestFrame::State;
    Admission refused{401, "Sign-in required.", {}, {}};
    Admission small{0, {}, {}, 10};
    Admission own{};
    struct Case {
        const char* what;
        // Null means frameRequest is called without a verdict. That differs from a default
        // Admission, which is a verdict that allows the request.
        const Admission* admission;
        std::string bytes;
        State state;
        bool closeAfter;
        std::size_t requestBytes;  // when whole
    } cases[] = {
        {"no check: the route's own limit", nullptr, head, State::NeedMore, false, 0},
        {"refused: the head alone, then the end", &refused, head + "{\"a\":", State::Whole, true, head.size()},
        {"refused without a body", &refused, get, State::Whole, true, get.size()},
        {"a small body allowed, a larger announced", &small, head, State::Whole, true, head.size()},
        {"the route's own limit", &own, head + std::string(50, 'x'), State::Whole, false, head.size() + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table shares its Admission objects by pointer, so the limit is filled in on a copy.
        Admission a = c.admission ? *c.admission : Admission{};
        // An Admission with no limit of its own takes the one for the route, here 100, while
        // "small" keeps its 10 and so cuts off the 50 announced bytes. The refused rows get 100 as
        // well and still end at the head, so there it is the status that decides.
        if (c.admission && !a.maxBodyBytes) a.maxBodyBytes = bodyLimitOf(limits, "POST", "/big");
        RequestFrame f = frameRequest(c.bytes, limits, c.admission ? &a : nullptr);
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.closeAfter, c.closeAfter);
        // The two flags exclude each other: once the connection is to close after the head, the
        // frame must not also announce a body that is still to be read.
        EXPECT_FALSE(f.bodyAfterHead && c.closeAfter);
        if (c.state == State::Whole) EXPECT_EQ(f.requestBytes, c.requestBytes);
    }

    // What the check sees of the head: header lines as cpp-httplib takes them, the first of a name winning.
    const std::string bytes = "POST /a%2Fb?q=1 HTTP/1.1\r\nHost: h\r\ncookie:  jev_session=x \r\nno colon\r\n"
                              "Cookie: second\r\nBare: lf\n\r\nbody";
    RequestFrame f = frameRequest(bytes, ListenerLimits{});
    // requestHead reads the same bytes that were framed, so the two arguments must belong
    // together. The path comes out decoded, with "%2F" turned into a real slash, and the query is
    // gone.
    RequestHead h = requestHead(bytes, f);
    EXPECT_EQ(h.method, "POST");
    EXPECT_EQ(h.path, "/a/b");
    EXPECT_EQ(h.header("COOKIE"), "jev_session=x");
    EXPECT_EQ(h.header("Host"), "h");
    // A header line ended by a bare LF is dropped, and looking it up gives the same empty text as
    // a header that was never sent.
    EXPECT_EQ(h.header("Bare"), "");
    EXPECT_EQ(h.header("Authorization"), "");
    // Host, "cookie" and the second "Cookie" make three. Duplicates stay in the list and only the
    // lookup prefers the first; the line without a colon and the one ended by a bare LF are left
    // out.
    EXPECT_EQ(h.headers.size(), 3u);
}

TEST(RuntimeRequestFrame, AnExpectHeaderIsFound) {
    const std::string bytes = "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    RequestFrame f = frameRequest(bytes, ListenerLimits{});
    EXPECT_EQ(f.state, RequestFrame::State::NeedMore);
    EXPECT_TRUE(f.bodyAfterHead);
    // The position and length mean something only when the header was found, and substr throws if
    // the start lies past the end, so the test stops here otherwise.
    ASSERT_TRUE(f.expectsContinue);
    // The span includes the line's CRLF, so taking it out of the bytes leaves a well-formed head.
    EXPECT_EQ(bytes.substr(f.expectLineAt, f.expectLineBytes), "Expect: 100-continue\r\n");
}

TEST(RuntimeLog, ControlCharactersAndStrayBytesAreEscaped) {
    struct Case {
        // The text is a std::string because one row holds a NUL: its length of 8 is given
        // explicitly, or the string would end after "nul". Another row splits its literal after
        // \x9b, since a hex escape would otherwise swallow the digits 31 as well.
        std::string in;
        std::string out;
    } cases[] = {
        {"GET /health 200", "GET /health 200"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"C1 CSI \xc2\x9b" "31m", "C1 CSI \\xc2\\x9b31m"},
        {"no-break space \xc2\xa0 and \xc3\xa9t\xc3\xa9", "no-break space \xc2\xa0 and \xc3\xa9t\xc3\xa9"},
        {"stray \xff and \xc3", "stray \\xff and \\xc3"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"a backslash \\x1b typed", "a backslash \\\\x1b typed"},
        {"emoji \xf0\x9f\x99\x82", "emoji \xf0\x9f\x99\x82"},
    };
    for (const auto& c : cases) {
        // Backslashes in the input are doubled, so a typed "\x1b" can't be mistaken for an escaped
        // control byte. Malformed UTF-8 is escaped byte by byte, while well-formed text such as an
        // accented letter passes through unchanged.
        EXPECT_EQ(escapeForLog(c.in), c.out) << c.out;
        // The result must be valid UTF-8 even for the rows whose input is not.
        EXPECT_TRUE(isUtf8(escapeForLog(c.in))) << c.out;
    }
}

TEST(RuntimeLog, InvisibleFormatCharactersAreEscaped) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"right-to-left override", "/files/\u202Etxt.exe", "/files/\\u202etxt.exe"},
        {"every override and embedding", "\u202A\u202B\u202C\u202D\u202E", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"the isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
        {"marks", "\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
        {"zero-width space, joiners", "a\u200Bb\u200Cc\u200Dd\u2060e", "a\\u200bb\\u200cc\\u200dd\\u2060e"},
        {"byte order mark", "\uFEFFstart", "\\ufeffstart"},
        {"soft hyphen", "soft\u00ADhyphen", "soft\\u00adhyphen"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"a tag character, above U+FFFF", "flag\U000E0067", "flag\\U000e0067"},
        {"interlinear annotation", "\uFFF9x\uFFFB", "\\ufff9x\\ufffb"},
        // Visible neighbours stay as they are.
        {"hyphen and dashes", "a\u2010b\u2014c", "a\u2010b\u2014c"},
        {"no-break and narrow spaces", "a\u00A0b\u202Fc", "a\u00A0b\u202Fc"},
        {"letters of right-to-left scripts", "\u05E9\u05DC\u05D5\u05DD \u0633\u0644\u0627\u0645",
         "\u05E9\u05DC\u05D5\u05DD \u0633\u0644\u0627\u0645"},
        {"an arrow after the overrides", "\u2190", "\u2190"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeForLog(c.in), c.out) << c.what;
        EXPECT_TRUE(isUtf8(escapeForLog(c.in))) << c.what;
    }
}

TEST(RuntimeFiles, OnlyARegularFileWithinItsCeilingIsRead) {
    HangGuard guard;
    TempDir dir("jevrt-files");
    const fs::path five = dir.write("five", "12345");
    const fs::path link = dir.path() / "link";
    fs::create_symlink(five, link);
    struct Case {
        const char* what;
        fs::path path;
        // The ceiling is inclusive: five bytes pass at 5 and fail at 4, and an empty file passes
        // even at 0.
        std::size_t ceiling;
        bool followLinks;
        // An empty optional means nothing was read, which keeps a refusal apart from an empty
        // file, whose text is present but empty.
        std::optional<std::string> text;
        std::string error;
        // This stays 0 when the file is refused for its size, so a caller can tell that apart from
        // a failure to open it.
        int openErrno;
    } cases[] = {
        {"a file within its ceiling", five, 5, true, "12345", "", 0},
        {"a file over its ceiling", five, 4, true, std::nullopt, "it is larger than 4 bytes", 0},
        {"an empty file", dir.write("empty", ""), 0, true, "", "", 0},
        {"a link to a file, followed", link, 5, true, "12345", "", 0},
        {"a link to a file, not followed", link, 5, false, std::nullopt, "it is a symbolic link", ELOOP},
        {"nothing there", dir.path() / "absent", 5, true, std::nullopt, std::strerror(ENOENT), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileText read = readRegularFile(c.path, c.ceiling, c.followLinks);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.openErrno, c.openErrno);
    }
    for (const auto& kind : oddFileKinds()) {
        SCOPED_TRACE(kind.name);
        // The number is the entry's index, worked out from its address. That holds only while
        // oddFileKinds() gives back the same contiguous container on every call.
        const fs::path path = dir.path() / (std::string("odd-") + std::to_string(&kind - oddFileKinds().data()));
        kind.make(path);
        FileText read = readRegularFile(path, 1024 * 1024);
        EXPECT_FALSE(read.text.has_value());
        EXPECT_FALSE(read.error.empty());
        // ENOENT would mean that nothing was created at the path, and the refusal would then prove
        // nothing about the odd file.
        EXPECT_NE(read.openErrno, ENOENT);
    }
}

TEST(RuntimeSignInThrottle, FailuresWaitLongerAndLongerAfterTheFreeOnes) {
    SignInThrottle throttle;  // the server's settings: 5 free, then 1 s doubling up to 30 s
    // The sixth failure is the first to cost anything, and each one after it doubles the wait: the
    // tenth gives 1 s times 2^4, or 16 s. The eleventh would give 32 s and is held at 30. The row
    // for 50 checks that the cap also holds where plain doubling would have grown enormous.
    const std::pair<int, std::chrono::milliseconds> table[] = {
        {1, 0ms}, {5, 0ms}, {6, 1000ms}, {7, 2000ms}, {8, 4000ms}, {10, 16000ms}, {11, 30000ms}, {50, 30000ms},
    };
    for (auto [failures, wait] : table) EXPECT_EQ(throttle.waitAfter(failures), wait) << failures;
}

// failed() records a failure and returns the wait it has earned. The time is passed in, so the
// test never sleeps. The steps build on one another in a single throttle, and their order matters.
TEST(RuntimeSignInThrottle, TheAddressAndTheAccountEachCount) {
    using Clock = SignInThrottle::Clock;
    SignInThrottle throttle;
    const auto t0 = Clock::now();
    // Six failures from one address, each for another account: the address has earned a wait.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.failed("127.0.0.2", "a" + std::to_string(i), t0), 0ms);
    // The account "a5" has failed only once, so this second of waiting can come only from the
    // address. The check for "admin" below is the mirror image, with a fresh address and an
    // account on its sixth failure.
    EXPECT_EQ(throttle.failed("127.0.0.2", "a5", t0), 1000ms);
    // Six failures for one account, each from another address: so has the account.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.failed("127.0.1." + std::to_string(i), "admin", t0), 0ms);
    EXPECT_EQ(throttle.failed("127.0.1.9", "admin", t0), 1000ms);
    // Neither counts for another address and account.
    EXPECT_EQ(throttle.failed("127.0.0.1", "operator", t0), 0ms);
    // Failures are forgotten after a quiet quarter of an hour.
    EXPECT_EQ(throttle.failed("127.0.0.2", "a6", t0 + 16min), 0ms);
}

}  // namespace
}  // namespace jev::test
