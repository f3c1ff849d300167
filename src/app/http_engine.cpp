#include "app/http_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "app/line_splitter.h"
#include "app/log.h"
#include "app/port_owner.h"
#include "platform/curl_calls.h"

namespace jev {
namespace {

long timeoutMillis(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) seconds = 12;
    double ms = std::ceil(seconds * 1000.0);
    if (ms > 24.0 * 3600 * 1000) ms = 24.0 * 3600 * 1000;
    return static_cast<long>(ms);
}

std::string trimBlanks(const char* data, std::size_t size) {
    std::size_t b = 0, e = size;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(data[b])) ++b;
    while (e > b && blank(data[e - 1])) --e;
    return std::string(data + b, e - b);
}

std::string peerRefusal(const std::optional<uid_t>& owner) {
    if (!owner) return "Nothing was sent: the kernel could not tell whose program is at the other end of the connection.";
    return "Nothing was sent: the other end of the connection is a program of another user (uid " +
           std::to_string(*owner) + ").";
}

}  // namespace

struct HttpEngine::Transfer {
    HttpRequest request;
    std::function<void(HttpResponse)> completion;
    HttpResponse response;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool bodyTooLarge = false;
    bool peerRefused = false;
    std::optional<uid_t> peerOwner;
    std::FILE* bodyStream = nullptr;
    std::size_t sentOfPrefix = 0, sentOfSuffix = 0;
    bool fileDone = false;
    // Streamed answers: whether this answer's status was read yet and asks for lines, and its splitter.
    bool statusRead = false;
    bool streaming = false;
    std::unique_ptr<LineSplitter> lines;

    ~Transfer() {
        if (bodyStream) std::fclose(bodyStream);
        if (easy) libcurl().easy_cleanup(easy);
        if (headerList) libcurl().slist_free_all(headerList);
        if (resolveList) libcurl().slist_free_all(resolveList);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t n = size * count;
        if (t->request.onLine && !t->statusRead) {
            t->statusRead = true;
            long status = 0;
            libcurl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            t->streaming = status >= 200 && status <= 299;
            if (t->streaming) t->lines = std::make_unique<LineSplitter>(t->request.maxLineBytes);
        }
        if (t->streaming) return t->lines->feed(std::string_view(data, n), t->request.onLine) ? n : CURL_WRITEFUNC_ERROR;
        if (n > t->request.maxBodyBytes - std::min(t->request.maxBodyBytes, t->response.body.size())) {
            t->bodyTooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->response.body.append(data, n);
        return n;
    }

    // The prefix, then the file, then the suffix.
    static size_t onRead(char* buffer, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t room = size * count;
        const std::string& prefix = t->request.bodyFilePrefix;
        if (t->sentOfPrefix < prefix.size()) {
            const size_t n = std::min(room, prefix.size() - t->sentOfPrefix);
            std::memcpy(buffer, prefix.data() + t->sentOfPrefix, n);
            t->sentOfPrefix += n;
            return n;
        }
        if (!t->fileDone) {
            const size_t n = std::fread(buffer, 1, room, t->bodyStream);
            if (n > 0) return n;
            if (std::ferror(t->bodyStream)) return CURL_READFUNC_ABORT;
            t->fileDone = true;
        }
        const std::string& suffix = t->request.bodyFileSuffix;
        const size_t n = std::min(room, suffix.size() - t->sentOfSuffix);
        std::memcpy(buffer, suffix.data() + t->sentOfSuffix, n);
        t->sentOfSuffix += n;
        return n;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t n = size * count;
        if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
            // A new status line: only the final answer's fields count (an interim 100 answer has its own).
            t->response.headers.clear();
        } else if (const void* colon = std::memchr(data, ':', n)) {
            const size_t at = static_cast<const char*>(colon) - data;
            t->response.headers.emplace_back(trimBlanks(data, at), trimBlanks(data + at + 1, n - at - 1));
        }
        return n;
    }

    // Runs once the connection is there and before the request goes out: the socket at the other end must be
    // this user's.
    static int onConnected(void* self, char* remoteIP, char* localIP, int remotePort, int localPort) {
        auto* t = static_cast<Transfer*>(self);
        const auto owner = connectionPeerOwner(localIP, localPort, remoteIP, remotePort);
        if (owner && *owner == ::getuid()) return CURL_PREREQFUNC_OK;
        t->peerRefused = true;
        t->peerOwner = owner;
        return CURL_PREREQFUNC_ABORT;
    }

    // Sets the request up on `handle` (fresh, or a finished one reset to its defaults); the transfer owns it
    // from here on.
    bool prepare(CURL* handle) {
        easy = handle;
        if (!easy) return false;
        const HttpRequest& r = request;
        libcurl().easy_setopt(easy, CURLOPT_PRIVATE, this);
        libcurl().easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        libcurl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        libcurl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // The addresses are explicit: a proxy from the environment must never carry loopback traffic.
        libcurl().easy_setopt(easy, CURLOPT_PROXY, "");
        libcurl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        if (r.onLine) {
            // Silence, not length, ends a stream: less than a byte a second over the whole time-out.
            libcurl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMillis(r.timeoutSeconds));
            libcurl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            libcurl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMillis(r.timeoutSeconds) + 999) / 1000));
        } else {
            libcurl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMillis(r.timeoutSeconds));
        }
        libcurl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        libcurl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        libcurl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
        libcurl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        libcurl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
        if (r.ownPeerOnly) {
            libcurl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
            libcurl().easy_setopt(easy, CURLOPT_PREREQDATA, this);
        }

        if (r.bodyFile) {
            bodyStream = std::fopen(r.bodyFile->c_str(), "rbe");
            if (!bodyStream) return false;
            std::error_code ec;
            const auto size = std::filesystem::file_size(*r.bodyFile, ec);
            if (ec) return false;
            libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
            const auto total = size + r.bodyFilePrefix.size() + r.bodyFileSuffix.size();
            libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
            libcurl().easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
            libcurl().easy_setopt(easy, CURLOPT_READDATA, this);
            if (r.method != "POST") libcurl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        } else if (r.sharedBody || r.body) {
            const std::string& body = r.sharedBody ? *r.sharedBody : *r.body;
            libcurl().easy_setopt(easy, CURLOPT_POST, 1L);
            libcurl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            libcurl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
            if (r.method != "POST") libcurl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        } else if (r.method == "HEAD") {
            libcurl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (r.method == "GET") {
            libcurl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            libcurl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }

        for (const auto& line : r.headers) headerList = libcurl().slist_append(headerList, line.c_str());
        // No "Expect: 100-continue" round trip before large bodies.
        headerList = libcurl().slist_append(headerList, "Expect:");
        libcurl().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        if (!r.resolve.empty()) {
            for (const auto& entry : r.resolve) resolveList = libcurl().slist_append(resolveList, entry.c_str());
            libcurl().easy_setopt(easy, CURLOPT_RESOLVE, resolveList);
        }
        return true;
    }

    void finish(CURLcode code) {
        if (code == CURLE_OK) {
            long status = 0;
            libcurl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            response.answered = true;
            response.status = status;
            if (lines) lines->finish(request.onLine);
            return;
        }
        response.answered = false;
        response.status = 0;
        response.headers.clear();
        response.body.clear();
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        response.peerRefused = peerRefused;
        response.peerOwner = peerOwner;
        response.lineTooLong = lines && lines->overflowed();
        response.error = peerRefused  ? peerRefusal(peerOwner)
                         : response.lineTooLong
                             ? "A line of the answer was longer than " + std::to_string(request.maxLineBytes) + " bytes."
                         : bodyTooLarge ? "The answer was larger than " + std::to_string(request.maxBodyBytes) + " bytes."
                         : errorBuffer[0] ? std::string(errorBuffer)
                                          : std::string(libcurl().easy_strerror(code));
    }
};

// libcurl is not loaded here but by the engine's thread, at the first request: an engine made at start costs the
// start nothing, and a first request asked for before the window's first paint loads it beside the paint, not in
// its way.
HttpEngine::HttpEngine(long maxHostConnections) : maxHostConnections_(maxHostConnections) {}

HttpEngine::~HttpEngine() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (multi_) libcurl().multi_wakeup(static_cast<CURLM*>(multi_));
    }
    if (thread_.joinable()) thread_.join();
    if (multi_) libcurl().multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpEngine::send(HttpRequest request, std::function<void(HttpResponse)> completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (!started_) startLocked();
        if (unstartable_.empty()) {
            queued_.push_back(std::move(transfer));
            // Before the multi handle is there the thread has not yet taken the queue: it takes this request then.
            if (multi_ && !wakePending_) {
                wakePending_ = true;
                libcurl().multi_wakeup(static_cast<CURLM*>(multi_));
            }
            return;
        }
        failure = unstartable_;
    }
    // The client could not be started: the request fails rather than waiting for ever.
    HttpResponse failed;
    failed.error = failure;
    if (transfer->completion) transfer->completion(std::move(failed));
}

void HttpEngine::startLocked() {
    started_ = true;
    thread_ = std::thread([this] {
        if (start()) run();
    });
}

bool HttpEngine::start() {
    const CurlCalls& curl = libcurl();
    CURLM* multi = curl.usable() ? curl.multi_init() : nullptr;
    std::deque<std::unique_ptr<Transfer>> failing;
    {
        std::lock_guard lock(mutex_);
        if (multi) {
            curl.multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections_);
            multi_ = multi;
            return true;
        }
        unstartable_ = curl.usable() ? "The HTTP client could not be started." : curl.whyNot;
        failing.swap(queued_);
    }
    if (curl.usable()) logLine("[runtime] the HTTP client could not be started");
    // Every request asked for meanwhile fails as one that found nobody to answer it.
    for (auto& t : failing) {
        if (!t->completion) continue;
        HttpResponse failed;
        failed.error = unstartable_;
        t->completion(std::move(failed));
    }
    return false;
}

void HttpEngine::run() {
    CURLM* multi = static_cast<CURLM*>(multi_);
    // Transfers in the multi handle; few at a time (the connection limit), so a list is searched.
    std::vector<std::unique_ptr<Transfer>> active;
    // Easy handles of finished transfers, taken again by the next requests (a fresh one costs an allocation of
    // several kilobytes and its set-up). Reset as they are put back, so that none keeps pointers into a transfer
    // that is gone.
    std::vector<CURL*> spare;
    const std::size_t maxSpare = static_cast<std::size_t>(std::max(1L, maxHostConnections_));
    std::deque<std::unique_ptr<Transfer>> incoming;
    auto takeEasy = [&spare]() -> CURL* {
        if (spare.empty()) return libcurl().easy_init();
        CURL* easy = spare.back();
        spare.pop_back();
        return easy;
    };
    auto complete = [](std::unique_ptr<Transfer> t) {
        if (!t->completion) return;
        try {
            t->completion(std::move(t->response));
        } catch (const std::exception& e) {
            logLine(std::string("[runtime] an HTTP completion failed: ") + e.what());
        } catch (...) {
            logLine("[runtime] an HTTP completion failed");
        }
    };
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            incoming.swap(queued_);
            wakePending_ = false;
        }
        for (auto& t : incoming) {
            if (!t->prepare(takeEasy()) || libcurl().multi_add_handle(multi, t->easy) != CURLM_OK) {
                t->response.error = "The request could not be prepared.";
                complete(std::move(t));
                continue;
            }
            active.push_back(std::move(t));
        }
        incoming.clear();
        int running = 0;
        libcurl().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = libcurl().multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            Transfer* done = nullptr;
            libcurl().easy_getinfo(easy, CURLINFO_PRIVATE, &done);
            auto it = std::find_if(active.begin(), active.end(), [done](const auto& t) { return t.get() == done; });
            libcurl().multi_remove_handle(multi, easy);
            if (it == active.end()) continue;
            std::unique_ptr<Transfer> t = std::move(*it);
            *it = std::move(active.back());
            active.pop_back();
            t->finish(code);
            if (spare.size() < maxSpare) {
                libcurl().easy_reset(t->easy);
                spare.push_back(t->easy);
                t->easy = nullptr;
            }
            complete(std::move(t));
        }
        // With nothing under way the thread sleeps until a request or the stop wakes it: an idle client costs
        // nothing (a timed wake-up each second was half of what a program at rest used).
        libcurl().multi_poll(multi, nullptr, 0, active.empty() ? std::numeric_limits<int>::max() : 1000, nullptr);
    }
    for (auto& t : active) libcurl().multi_remove_handle(multi, t->easy);
    active.clear();
    for (CURL* easy : spare) libcurl().easy_cleanup(easy);
}

}  // namespace jev
