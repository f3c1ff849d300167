#pragma once
// One libcurl multi handle driven by a thread of its own. Requests may be queued from any thread; each
// completion runs on the engine's thread (callers hop to the main thread before they touch shared state).
// The thread starts with the first request and is joined when the engine is destroyed; requests still
// unfinished then are dropped without a completion. libcurl is loaded by that thread when the process first needs
// it; where it is missing, every request fails as one that got no answer, saying why.
// The multi handle's connection cache keeps connections open between requests (a sequence of requests to one
// host uses one connection), and finished easy handles are kept for the next requests, so that a round trip
// costs little more than the HTTP exchange itself.
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace jev {

struct HttpRequest {
    std::string method = "GET";  // "GET", "HEAD", "POST", "PUT", "PATCH", ...
    std::string url;
    // Complete header lines ("Accept: application/json"); nothing else is added but what HTTP itself needs.
    std::vector<std::string> headers;
    // Sent as the body when present (also an empty one).
    std::optional<std::string> body;
    // Sent as the body in place of `body` when present: shared, not copied (a large body is held once).
    std::shared_ptr<const std::string> sharedBody;
    // Sent as the body in place of `body`: read from this file as the transfer goes, never held whole. A file
    // that cannot be opened fails the request without sending anything.
    std::optional<std::filesystem::path> bodyFile;
    // With bodyFile: bytes sent before and after the file's (a multipart part's head and the closing boundary).
    std::string bodyFilePrefix;
    std::string bodyFileSuffix;
    // The whole request, connection included, must finish within this many seconds.
    double timeoutSeconds = 12;
    // The largest answer body taken; a longer one fails the request (the transfer stops as soon as it is
    // exceeded), so that whatever holds the port cannot make the program grow without bound. Well above any
    // answer of the runtime's API; a caller that downloads more says so.
    std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
    static constexpr std::size_t kDefaultMaxBodyBytes = 64u << 20;
    // Sent only to a program of this process's user: once the connection is made (or taken again from an earlier
    // request) and before any byte of the request goes out, the socket at its other end must be this user's.
    // Otherwise nothing is sent and the request fails with `peerRefused`.
    bool ownPeerOnly = false;
    // Read a 2xx answer as lines while it arrives (server-sent events): each line, without its end (LF, CRLF or
    // CR), goes to `onLine` on the engine's thread in the order received, and the body is not kept; a last line
    // without an end follows when the answer ends well. A line longer than `maxLineBytes` ends the request
    // (`lineTooLong`). The time-out then counts the time in which nothing arrives, not the whole answer, so a
    // long answer that keeps talking is read to its end and a silent one still ends. Other answers are kept
    // whole as usual.
    std::function<void(std::string line)> onLine;
    std::size_t maxLineBytes = 1u << 20;
    // Names pinned to addresses for this request ("host:port:address", libcurl's resolve form): the request goes
    // to the address given, never to whatever the name resolves to later.
    std::vector<std::string> resolve;
};

struct HttpResponse {
    // False when no HTTP answer came (refused, reset, timed out, malformed).
    bool answered = false;
    long status = 0;
    // The final answer's header fields in the order received; values trimmed of surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When no answer came: the transfer library's description of the failure, and whether time ran out.
    std::string error;
    bool timedOut = false;
    // Nothing was sent: the other end of the connection is not a program of this user (ownPeerOnly). `peerOwner`
    // is that program's user; none when the kernel could not tell.
    bool peerRefused = false;
    std::optional<uid_t> peerOwner;
    // A line of a streamed answer was longer than its ceiling: the reading was given up.
    bool lineTooLong = false;
};

class HttpEngine {
public:
    // At most `maxHostConnections` connections to one host at once; further requests wait for one.
    explicit HttpEngine(long maxHostConnections);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    void send(HttpRequest request, std::function<void(HttpResponse)> completion);

private:
    struct Transfer;
    // On the engine's thread: loads libcurl (at the first request of the process) and makes the multi handle;
    // false, with every queued request failed, when either cannot be had.
    bool start();
    void run();
    void startLocked();

    const long maxHostConnections_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> queued_;
    bool stopping_ = false;
    bool started_ = false;
    // A wake-up was sent that the engine's thread has not yet answered by taking the queue: further requests
    // queued meanwhile need none of their own.
    bool wakePending_ = false;
    void* multi_ = nullptr;  // CURLM*, made by the engine's thread before it takes the first requests
    // Why requests fail at once: libcurl or the multi handle could not be had ("" while they can).
    std::string unstartable_;
    std::thread thread_;
};

}  // namespace jev
