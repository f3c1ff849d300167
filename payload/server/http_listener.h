#pragma once
// One listening socket on 127.0.0.1 and the connections it accepts, in front of a cpp-httplib Server that
// holds the routes and writes the answers.
//
// cpp-httplib gives each connection a thread of its pool for as long as the connection lasts, reading with
// blocking calls; with its packaged defaults (a listen queue of 5, at most 5 requests a connection) a burst of
// reconnects overflows the queue and waits for the client's SYN retry (1 s), and a client that sends a byte a
// second, or keeps its connection idle, holds a thread (16 such clients hold them all). Here one thread reads
// every connection without blocking (epoll) until a request is whole: request line and headers within the
// limits below, then the body its Content-Length announces. Only a whole request goes to a worker thread, which
// hands it to cpp-httplib and gives the connection back once the answer is written. Idle and slow connections
// hold no thread; the oldest is closed when there are too many; a request must arrive within its read time.
// Requests of a lane (sign-in) run on threads of their own, so that their work cannot occupy the others.
// Once a request's head is whole, and before any of its body is read, an admission check (the routes' own)
// looks at it: a request without the credentials its route needs is answered at once and its connection ends,
// its body never read, and the body a request may bring is that of its admission (a small one for requests that
// present no credentials), so that nobody who has not signed in makes the server take in more than that.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace jev::runtime {

struct ListenerLimits {
    int backlog = 1024;
    std::size_t maxHeadBytes = 32 * 1024;  // request line and headers
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 1024 * 1024;
    // Routes that take a larger body than maxBodyBytes: method, path (as routed) and their own limit.
    struct LargeBody {
        std::string method;
        std::string path;
        std::size_t maxBytes = 0;
    };
    std::vector<LargeBody> largeBodies;
    std::chrono::milliseconds firstByteTime{10000};    // from a new connection to its first byte
    std::chrono::milliseconds requestReadTime{10000};  // from a request's first byte to its last
    std::chrono::milliseconds keepAliveIdle{60000};    // between two requests on one connection
    std::chrono::milliseconds writeTime{30000};        // for an answer the client does not take
    std::size_t maxRequestsPerConnection = 1000;
    std::size_t maxConnections = 256;
    std::size_t workers = 16;
};

// Requests for one method and path (after percent-decoding, as cpp-httplib routes them) served by threads of
// their own. Waiting requests are served by rank (lower first, then in order of arrival), the rank of a request
// being rank(client address) when it arrives. When `queue` requests wait, a request of a lower rank than the
// highest waiting takes that one's place (which is answered 503), and any other is answered 503 at once. A
// request whose client has closed its connection while it waited is dropped unanswered.
struct ListenerLane {
    std::string method;
    std::string path;
    std::size_t threads = 2;
    std::size_t queue = 64;
    std::function<int(const std::string& address)> rank;
};

// What the reading thread learns from the bytes of one request before it hands them over.
struct RequestFrame {
    enum class State { NeedMore, Whole, Refused };
    State state = State::NeedMore;
    int refusal = 0;              // the status of a refusal (400, 431)
    std::size_t headBytes = 0;    // request line, headers and the blank line
    std::size_t requestBytes = 0;  // head and body, once whole
    std::size_t bodyBytes = 0;
    bool bodyAfterHead = false;       // the head is whole and a body is still to come
    bool closeAfter = false;          // the body's end is unknown or the body is refused: the connection ends
    bool expectsContinue = false;     // "Expect: 100-continue"
    std::size_t expectLineAt = 0, expectLineBytes = 0;  // where that header line is
    std::string method;
    std::string path;  // percent-decoded, without the query
};

// The head of a request, whole, as an admission check sees it: views into the received bytes, valid during the
// check only.
struct RequestHead {
    std::string_view method;
    std::string_view path;  // percent-decoded, without the query
    std::vector<std::pair<std::string_view, std::string_view>> headers;  // in order; values without blanks around
    // The first value of a header (name without case, as cpp-httplib answers it); empty when absent.
    std::string_view header(std::string_view name) const;
};

// What a request may bring, decided from its head.
struct Admission {
    // Refused (this status): the body is never read, cpp-httplib answers the refusal before routing (with
    // `detail`, and `challenge` as WWW-Authenticate when given) and the connection ends after the answer.
    int refusal = 0;
    std::string detail;
    std::string challenge;
    // The longest body it may bring (a longer Content-Length is answered 413, the body unread); none: its
    // route's own (bodyLimitOf).
    std::optional<std::size_t> maxBodyBytes;
};
// Runs on the reading thread, once per request: it must be quick and must not wait (read, never write).
using AdmissionCheck = std::function<Admission(const RequestHead&)>;

// While a worker serves a request of a listener with an admission check: that request's admission, with
// maxBodyBytes set. Null otherwise.
const Admission* admissionOfThisRequest();

// Frames the request at the start of `bytes` (which may hold less or more than one request). Mirrors how
// cpp-httplib reads a request: lines end at LF; the head ends at the first line (after the request line) that is
// exactly CRLF; header names are matched without case. A body comes only with a Content-Length; any
// Transfer-Encoding leaves the body unread (the routes refuse it) and the connection ends after the answer, as
// it does for a Content-Length over the body limit (answered 413 by cpp-httplib). The body limit is the
// admission's when one is given, else the route's (bodyLimitOf); a refused admission frames the head alone.
RequestFrame frameRequest(std::string_view bytes, const ListenerLimits& limits, const Admission* admission = nullptr);
// The head of a request that frameRequest found whole (its headBytes > 0), for an admission check.
RequestHead requestHead(std::string_view bytes, const RequestFrame& frame);
// The body limit of a request: its route's own in largeBodies, else maxBodyBytes.
std::size_t bodyLimitOf(const ListenerLimits& limits, std::string_view method, std::string_view path);

class HttpListener {
public:
    HttpListener(httplib::Server& routes, std::string name, ListenerLimits limits = {},
                 std::vector<ListenerLane> lanes = {}, AdmissionCheck admit = {});
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and listens. The bound port, or -1 with errno set.
    int bind(int port);
    // Serves until stop(); false when it ended on its own (an error).
    bool run();
    // Thread-safe; run() returns once the requests being answered are done.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace jev::runtime
