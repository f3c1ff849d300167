#include "http_listener.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "http_common.h"
#include "util.h"

namespace jev::runtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
// An answer's bytes that may wait unsent before a worker waits for the client to take them.
constexpr std::size_t kMaxPendingAnswer = 1024 * 1024;
// After a last answer on a connection whose request was not read to its end, what the client still sends is
// read and dropped for a while (so that the answer is not lost to a reset) before the connection is closed.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Percent-decoding as cpp-httplib does it for paths: %XX, and %uXXXX for a character (here only those below
// U+0080 are kept as themselves: a lane's path is ASCII, and anything else must not match one).
std::string decodePath(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 1 < s.size()) {
            if (s[i + 1] == 'u' && i + 5 < s.size() && hexDigitValue(s[i + 2]) >= 0 &&
                hexDigitValue(s[i + 3]) >= 0 && hexDigitValue(s[i + 4]) >= 0 && hexDigitValue(s[i + 5]) >= 0) {
                int v = (hexDigitValue(s[i + 2]) << 12) | (hexDigitValue(s[i + 3]) << 8) |
                        (hexDigitValue(s[i + 4]) << 4) | hexDigitValue(s[i + 5]);
                out += v < 0x80 ? static_cast<char>(v) : '\x80';
                i += 5;
                continue;
            }
            if (i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 && hexDigitValue(s[i + 2]) >= 0) {
                out += static_cast<char>((hexDigitValue(s[i + 1]) << 4) | hexDigitValue(s[i + 2]));
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

RequestFrame refused(int status) {
    RequestFrame f;
    f.state = RequestFrame::State::Refused;
    f.refusal = status;
    return f;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// A last answer written by the listener itself, in the API's error form.
std::string listenerAnswer(int status) {
    std::string body = dumpJson(nlohmann::json{{"detail", status == 503 ? "Too many requests of this kind are waiting; "
                                                                          "try again in a moment."
                                                                        : defaultDetail(status)}});
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                       "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n";
    if (status == 503) head += "Retry-After: 1\r\n";
    return head + "\r\n" + body;
}

// The name and value of a header line (with its LF); none for a line that cpp-httplib skips: one that does not
// end in CRLF, or has no colon.
std::optional<std::pair<std::string_view, std::string_view>> headerField(std::string_view line) {
    if (line.size() < 2 || line[line.size() - 2] != '\r') return std::nullopt;
    std::string_view text = line.substr(0, line.size() - 2);
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, colon), trimBlanks(text.substr(colon + 1))};
}

thread_local const Admission* currentAdmission = nullptr;

}  // namespace

const Admission* admissionOfThisRequest() { return currentAdmission; }

std::string_view RequestHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameIgnoringCase(n, name)) return v;
    return {};
}

RequestHead requestHead(std::string_view bytes, const RequestFrame& frame) {
    RequestHead head;
    head.method = frame.method;
    head.path = frame.path;
    std::size_t pos = bytes.find('\n') + 1;
    while (pos < frame.headBytes) {
        const std::size_t end = bytes.find('\n', pos);
        if (auto field = headerField(bytes.substr(pos, end + 1 - pos))) head.headers.push_back(*field);
        pos = end + 1;
    }
    return head;
}

std::size_t bodyLimitOf(const ListenerLimits& limits, std::string_view method, std::string_view path) {
    for (const auto& large : limits.largeBodies)
        if (large.method == method && large.path == path) return large.maxBytes;
    return limits.maxBodyBytes;
}

RequestFrame frameRequest(std::string_view bytes, const ListenerLimits& limits, const Admission* admission) {
    RequestFrame f;
    const std::size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string_view::npos) return bytes.size() > limits.maxHeadBytes ? refused(431) : f;
    if (lineEnd + 1 > limits.maxHeadBytes) return refused(431);
    {
        std::string_view line = bytes.substr(0, lineEnd);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> words;
        while (!line.empty()) {
            auto space = line.find(' ');
            if (space != 0) words.push_back(line.substr(0, space));
            if (space == std::string_view::npos) break;
            line.remove_prefix(space + 1);
        }
        if (words.size() >= 2) {
            f.method = std::string(words[0]);
            f.path = decodePath(words[1].substr(0, words[1].find('?')));
        }
    }

    std::optional<std::uint64_t> length;
    bool transferEncoding = false;
    std::size_t lines = 0;
    for (std::size_t pos = lineEnd + 1;;) {
        const std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) return bytes.size() > limits.maxHeadBytes ? refused(431) : f;
        if (end + 1 > limits.maxHeadBytes) return refused(431);
        std::string_view line = bytes.substr(pos, end + 1 - pos);
        if (line == "\r\n") {
            f.headBytes = end + 1;
            break;
        }
        if (++lines > limits.maxHeaderLines) return refused(431);
        // A line that does not end in CRLF is skipped by cpp-httplib, and here.
        if (auto field = headerField(line)) {
            const auto [name, value] = *field;
            if (sameIgnoringCase(name, "Content-Length")) {
                if (value.empty() || value.size() > 18 ||
                    !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    return refused(400);
                }
                std::uint64_t v = std::stoull(std::string(value));
                if (length && *length != v) return refused(400);
                length = v;
            } else if (sameIgnoringCase(name, "Transfer-Encoding")) {
                transferEncoding = true;
            } else if (sameIgnoringCase(name, "Expect") && sameIgnoringCase(value, "100-continue")) {
                f.expectsContinue = true;
                f.expectLineAt = pos;
                f.expectLineBytes = line.size();
            }
        }
        pos = end + 1;
    }

    const std::size_t bodyLimit = admission && admission->maxBodyBytes ? *admission->maxBodyBytes
                                                                       : bodyLimitOf(limits, f.method, f.path);
    if (transferEncoding || (admission && admission->refusal) || (length && *length > bodyLimit)) {
        f.closeAfter = true;
        f.requestBytes = f.headBytes;
        f.state = RequestFrame::State::Whole;
        return f;
    }
    f.bodyBytes = static_cast<std::size_t>(length.value_or(0));
    f.requestBytes = f.headBytes + f.bodyBytes;
    if (bytes.size() < f.requestBytes) {
        f.bodyAfterHead = true;
        return f;
    }
    f.state = RequestFrame::State::Whole;
    return f;
}

namespace {

enum class Phase {
    Idle,      // waiting for a request's first byte
    Reading,   // a request has begun
    Busy,      // with a worker (queued or being answered)
    Holding,   // the answer is ready and waits for its time
    Writing,   // the listener writes what the client has not taken yet
    Draining,  // the last answer is out; what the client still sends is dropped
};

// A connection's received bytes: what the listener needs of a string, plus room past the end that recv fills
// directly (neither zeroed nor copied through a buffer first).
class ReceivedBytes {
public:
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    operator std::string_view() const { return {bytes_.get(), size_}; }
    void clear() { size_ = 0; }
    void erase(std::size_t at, std::size_t count) {
        count = std::min(count, size_ - at);
        if (count == 0) return;
        std::memmove(bytes_.get() + at, bytes_.get() + at + count, size_ - at - count);
        size_ -= count;
    }
    // Room for `total` bytes in all, made at once; false (and nothing changed) when the memory is not there.
    bool reserve(std::size_t total) {
        if (total <= capacity_) return true;
        std::unique_ptr<char[]> grown(new (std::nothrow) char[total]);
        if (!grown) return false;
        if (size_) std::memcpy(grown.get(), bytes_.get(), size_);
        bytes_ = std::move(grown);
        capacity_ = total;
        return true;
    }
    // Room for at least `count` more bytes past the end (grown by doubling when none was made for them); commit()
    // counts in what was written there.
    char* room(std::size_t count) {
        if (capacity_ - size_ < count) {
            const std::size_t total = std::max(size_ + count, 2 * capacity_);
            if (!reserve(total)) throw std::bad_alloc();
        }
        return bytes_.get() + size_;
    }
    void commit(std::size_t count) { size_ += count; }
    void append(const char* bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        commit(count);
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct Connection {
    int fd = -1;
    std::string peerIp, localIp;
    int peerPort = 0, localPort = 0;
    // Set by the listener, and by a worker that gives a kept-alive connection back to the reading itself
    // (under `handoff`, which the listener takes before it closes a connection).
    std::atomic<Phase> phase = Phase::Idle;
    std::mutex handoff;
    Clock::time_point since;     // when the connection began waiting for its client
    Clock::time_point deadline;  // of the phase (none while Busy)
    ReceivedBytes in;            // received, not yet answered
    std::size_t wanted = 0;      // the whole request's bytes, once its head said so
    RequestFrame frame;          // of the request at the start of `in`
    // Of the request at the start of `in`, once its head was whole (kept while a worker serves it).
    std::optional<Admission> admission;
    bool continueSent = false;
    std::size_t served = 0;
    std::size_t drained = 0;
    bool onLane = false;
    // Handed back by the worker:
    std::string out;
    std::size_t outSent = 0;
    std::optional<Clock::time_point> answerAt;
    bool keep = false;    // read the next request after this answer
    bool linger = false;  // the client may still be sending: drain before closing
};

// cpp-httplib reads and answers one request from a Stream with Server::process_request, a protected member;
// a pointer to it, formed through a class derived from Server, calls it on any Server.
struct ProcessRequest : httplib::Server {
    static constexpr auto member = &ProcessRequest::process_request;
};

// One request's bytes to cpp-httplib, and its answer back: the first write (status line and headers) waits for
// the second (the body) so that both go out in one send; a held answer waits whole; the rest goes out as it
// comes, without waiting for a client that does not read (the listener writes what is left).
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& c, std::size_t requestBytes, std::chrono::milliseconds writeTime)
        : c_(c), end_(requestBytes), writeTime_(writeTime) {}

    bool is_readable() const override { return pos_ < end_; }
    bool is_writable() const override { return !failed_; }
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= end_) return 0;
        std::size_t n = std::min(size, end_ - pos_);
        std::memcpy(ptr, c_.in.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (failed_) return -1;
        if (writes_++ == 0) {
            answerAt_ = requestScratch().answerAt;
            streamedBody_ = std::move(requestScratch().streamedBody);
            streamedHead_ = std::move(requestScratch().streamedHead);
            requestScratch().streamedBody = nullptr;
        }
        out_.append(ptr, size);
        if (answerAt_ || writes_ == 1) return static_cast<ssize_t>(size);
        if (!sendAvailable()) return -1;
        if (out_.size() - sent_ > kMaxPendingAnswer && !sendAll()) return -1;
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.peerIp;
        port = c_.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localIp;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

    bool readToEnd() const { return pos_ == end_; }
    bool failed() const { return failed_; }
    // An answer made while it is sent: nothing of cpp-httplib's own answer went out (its head is held with the
    // first write), so the head and the body are sent here instead, the body in chunks as it is made.
    bool streamed() const { return streamedBody_ && sent_ == 0 && writes_ <= 1 && !failed_; }
    void sendStreamed() {
        out_.clear();
        sent_ = 0;
        std::string head = "HTTP/1.1 200 OK\r\n" + streamedHead_ + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        if (!sendBytes(head)) return;
        auto write = [this](std::string_view piece) {
            if (piece.empty()) return !failed_;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            std::string chunk = size;
            chunk.append(piece);
            chunk += "\r\n";
            return sendBytes(chunk);
        };
        if (streamedBody_(write)) sendBytes("0\r\n\r\n");
    }
    const std::optional<Clock::time_point>& answerAt() const { return answerAt_; }
    // What is still to be sent (after one more try unless the answer is held).
    std::string unsent() {
        if (!answerAt_ && !failed_) sendAvailable();
        return out_.substr(sent_);
    }

private:
    // Sends what the socket takes now; false on a broken connection.
    bool sendAvailable() {
        while (sent_ < out_.size()) {
            ssize_t n = ::send(c_.fd, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            failed_ = true;
            return false;
        }
        if (sent_ == out_.size()) {
            out_.clear();
            sent_ = 0;
        }
        return true;
    }
    bool sendBytes(std::string_view bytes) {
        if (failed_) return false;
        out_.append(bytes);
        return sendAll();
    }
    // Sends everything, waiting for the client up to the write time.
    bool sendAll() {
        const auto deadline = Clock::now() + writeTime_;
        while (sendAvailable() && !out_.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{c_.fd, POLLOUT, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                failed_ = true;
                return false;
            }
        }
        return !failed_;
    }

    Connection& c_;
    std::size_t pos_ = 0;
    std::size_t end_;
    std::chrono::milliseconds writeTime_;
    std::string out_;
    std::size_t sent_ = 0;
    int writes_ = 0;
    bool failed_ = false;
    std::optional<Clock::time_point> answerAt_;
    std::function<bool(const std::function<bool(std::string_view)>&)> streamedBody_;
    std::string streamedHead_;
};

// Threads that answer whole requests. Without a bound on the waiting ones (maxWaiting 0) they are served in
// order of arrival; with one, by rank as ListenerLane says.
class WorkerPool {
public:
    WorkerPool(std::size_t threads, std::size_t maxWaiting, std::function<void(Connection*)> serve)
        : maxWaiting_(maxWaiting), serve_(std::move(serve)) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~WorkerPool() { stop(); }

    struct Pushed {
        bool taken = false;
        Connection* displaced = nullptr;  // a waiting request that gave its place up, to be answered 503
    };
    Pushed push(Connection* c, int rank = 0) {
        Pushed out;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return out;
            if (maxWaiting_ && waiting_.size() >= maxWaiting_) {
                auto worst = std::max_element(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
                    return a.rank < b.rank || (a.rank == b.rank && a.order < b.order);
                });
                if (worst == waiting_.end() || worst->rank <= rank) return out;
                out.displaced = worst->c;
                waiting_.erase(worst);
            }
            waiting_.push_back(Waiting{c, rank, ++arrivals_});
            out.taken = true;
        }
        wake_.notify_one();
        return out;
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

private:
    struct Waiting {
        Connection* c;
        int rank;
        std::uint64_t order;
    };

    void work() {
        while (true) {
            Connection* c = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (stopping_) return;
                auto next = waiting_.begin();
                if (maxWaiting_) {
                    next = std::min_element(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
                        return a.rank < b.rank || (a.rank == b.rank && a.order < b.order);
                    });
                }
                c = next->c;
                waiting_.erase(next);
            }
            serve_(c);
        }
    }

    std::size_t maxWaiting_;
    std::function<void(Connection*)> serve_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> waiting_;
    std::uint64_t arrivals_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

struct HttpListener::Impl {
    httplib::Server& routes;
    std::string name;
    ListenerLimits limits;
    std::vector<ListenerLane> lanes;
    AdmissionCheck admit;

    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};

    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    // No deadline of a connection comes before this (it may be earlier than the earliest one).
    std::atomic<Clock::time_point> earliest = Clock::time_point::max();
    std::unique_ptr<WorkerPool> workers;
    std::vector<std::unique_ptr<WorkerPool>> lanePools;

    std::mutex returnedMutex;
    std::vector<Connection*> returned;

    Impl(httplib::Server& r, std::string n, ListenerLimits l, std::vector<ListenerLane> ls, AdmissionCheck a)
        : routes(r), name(std::move(n)), limits(l), lanes(std::move(ls)), admit(std::move(a)) {
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }

    ~Impl() {
        for (auto& [fd, c] : connections) ::close(fd);
        for (int fd : {listenFd, epollFd, wakeFd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // ---- Worker side --------------------------------------------------------------------------------------

    void serve(Connection* c) {
        if (c->onLane && clientLeft(*c)) {
            c->keep = c->linger = false;
            c->out.clear();
            c->answerAt.reset();
            c->admission.reset();
            return handBack(c);
        }
        requestScratch() = RequestScratch{};
        ConnectionStream stream(*c, c->frame.requestBytes, limits.writeTime);
        const bool last = c->frame.closeAfter || c->served + 1 >= limits.maxRequestsPerConnection;
        bool closed = false, ok = false;
        currentAdmission = c->admission ? &*c->admission : nullptr;
        try {
            ok = (routes.*ProcessRequest::member)(stream, last, closed, nullptr);
        } catch (const std::exception& e) {
            logLine(name + ": a request failed: " + e.what());
        }
        currentAdmission = nullptr;
        if (stream.streamed()) {
            // The connection carries this one answer, as it is made, and then closes.
            stream.sendStreamed();
            c->admission.reset();
            ++c->served;
            c->keep = c->linger = false;
            c->out.clear();
            c->outSent = 0;
            c->answerAt.reset();
            return handBack(c);
        }
        c->admission.reset();
        ++c->served;
        const bool whole = stream.readToEnd();
        c->keep = ok && !closed && !last && whole && !stream.failed();
        c->linger = !whole || c->frame.closeAfter;
        c->in.erase(0, std::min(c->in.size(), c->frame.requestBytes));
        c->answerAt = stream.answerAt();
        c->out = stream.failed() ? std::string() : stream.unsent();
        c->outSent = 0;
        if (stream.failed()) c->keep = c->linger = false;
        if (c->keep && !c->answerAt && c->out.empty() && c->in.empty()) return waitForNext(c);
        handBack(c);
    }

    // The answer is out and nothing more has come: the connection waits for its next request, watched by the
    // listener again, without a round through the listener's thread.
    void waitForNext(Connection* c) {
        const auto now = Clock::now();
        const auto deadline = now + limits.keepAliveIdle;
        c->since = now;
        c->deadline = deadline;
        {
            std::lock_guard lock(c->handoff);
            c->phase = Phase::Idle;
            arm(*c, EPOLLIN);
        }
        // From here on the connection is the listener's (it may be gone already). Its deadline counts once the
        // listener sees it Idle, or through `earliest`.
        auto known = earliest.load();
        while (deadline < known && !earliest.compare_exchange_weak(known, deadline)) {
        }
        if (deadline < known) wake();  // the listener sleeps past this deadline
    }

    // True when the client has closed its side (it gave up waiting).
    static bool clientLeft(const Connection& c) {
        char byte;
        return ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void handBack(Connection* c) {
        bool wasEmpty;
        {
            std::lock_guard lock(returnedMutex);
            wasEmpty = returned.empty();
            returned.push_back(c);
        }
        if (wasEmpty) wake();
    }

    void wake() {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
    }

    // ---- Listener side ------------------------------------------------------------------------------------

    void arm(Connection& c, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events | EPOLLONESHOT;
        ev.data.fd = c.fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
    }

    void setDeadline(Connection& c, Clock::time_point at) {
        c.deadline = at;
        if (at < earliest.load()) earliest = at;
    }

    void enter(Connection& c, Phase phase, std::chrono::milliseconds limit, std::uint32_t events) {
        c.phase = phase;
        c.since = Clock::now();
        setDeadline(c, c.since + limit);
        if (events) arm(c, events);
    }

    void close(Connection& c) {
        { std::lock_guard lock(c.handoff); }  // a worker that gave it back is done with it
        const int fd = c.fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections.erase(fd);
    }

    void accept() {
        while (true) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if ((errno == EMFILE || errno == ENFILE) && evictOldest()) continue;
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            if (connections.size() >= limits.maxConnections && !evictOldest()) {
                ::close(fd);
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            char ip[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            c->peerIp = ip;
            c->peerPort = ntohs(peer.sin_port);
            sockaddr_in local{};
            len = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
                ::inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
                c->localIp = ip;
                c->localPort = ntohs(local.sin_port);
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.fd = fd;
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            Connection& ref = *c;
            connections.emplace(fd, std::move(c));
            enter(ref, Phase::Idle, limits.firstByteTime, 0);
        }
    }

    // Closes the connection that has waited longest for its client, to make room; false when every one is
    // being answered.
    bool evictOldest() {
        Connection* oldest = nullptr;
        for (auto& [fd, c] : connections) {
            if (c->phase == Phase::Busy) continue;
            if (!oldest || (c->phase == Phase::Draining) > (oldest->phase == Phase::Draining) ||
                ((c->phase == Phase::Draining) == (oldest->phase == Phase::Draining) && c->since < oldest->since)) {
                oldest = c.get();
            }
        }
        if (!oldest) return false;
        close(*oldest);
        return true;
    }

    void readable(Connection& c) {
        if (c.phase == Phase::Draining) return drain(c);
        // Until a request's head is whole (and admitted) no more than a head is read; then up to its end.
        const std::size_t cap = (c.wanted ? c.wanted : limits.maxHeadBytes) + kReadChunk;
        // Once the head has said how large the request is, room for all of it is made once and the rest of it is
        // received straight into that room (when the memory is not there at once, `in` grows as bytes come).
        const bool roomMade = c.wanted > c.in.size() && c.in.reserve(c.wanted);
        // What comes before the request's size is known, or after its end, goes through this buffer, so that `in`
        // grows only by bytes that came.
        char buf[kReadChunk];
        while (c.in.size() < cap) {
            const bool direct = roomMade && c.wanted > c.in.size();
            const std::size_t want = direct ? c.wanted - c.in.size() : sizeof buf;
            ssize_t n = ::recv(c.fd, direct ? c.in.room(want) : buf, want, 0);
            if (n > 0) {
                if (c.in.empty() && c.phase == Phase::Idle) {
                    c.phase = Phase::Reading;
                    c.since = Clock::now();
                    c.continueSent = false;
                    setDeadline(c, c.since + limits.requestReadTime);
                }
                if (direct) c.in.commit(static_cast<std::size_t>(n));
                else c.in.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return close(c);  // the client closed or the connection broke: nothing to answer
        }
        frame(c);
    }

    // Looks at what has arrived of the request at the start of `in` and hands it over once it is whole.
    void frame(Connection& c) {
        RequestFrame f = frameRequest(c.in, limits, c.admission ? &*c.admission : nullptr);
        if (f.state == RequestFrame::State::Refused) return refuse(c, f.refusal);
        if (f.headBytes > 0 && admit && !c.admission) {
            c.admission = admitted(requestHead(c.in, f), f);
            f = frameRequest(c.in, limits, &*c.admission);
        }
        if (f.expectsContinue && f.headBytes > 0) {
            // The listener answers "100 Continue" itself, once, when the body is still to come.
            c.in.erase(f.expectLineAt, f.expectLineBytes);
            f = frameRequest(c.in, limits, c.admission ? &*c.admission : nullptr);
            if (f.bodyAfterHead && !c.continueSent) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                c.continueSent = true;
                if (::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN) {
                    return close(c);
                }
            }
        }
        if (f.state == RequestFrame::State::NeedMore) {
            c.wanted = f.bodyAfterHead ? f.requestBytes : 0;
            return arm(c, EPOLLIN);
        }
        c.wanted = 0;
        c.frame = f;
        c.phase = Phase::Busy;  // no deadline while a worker has it
        c.onLane = false;
        WorkerPool::Pushed pushed;
        for (std::size_t i = 0; i < lanes.size() && !c.onLane; ++i) {
            if (lanes[i].method != f.method || lanes[i].path != f.path) continue;
            c.onLane = true;
            pushed = lanePools[i]->push(&c, lanes[i].rank ? lanes[i].rank(c.peerIp) : 0);
        }
        if (!c.onLane) pushed = workers->push(&c);
        if (pushed.displaced) {
            pushed.displaced->phase = Phase::Reading;
            refuse(*pushed.displaced, 503);
        }
        if (!pushed.taken) {
            c.phase = Phase::Reading;
            refuse(c, 503);
        }
    }

    // The admission of a request whose head is whole, with its body limit.
    Admission admitted(const RequestHead& head, const RequestFrame& f) {
        Admission a;
        try {
            a = admit(head);
        } catch (const std::exception& e) {
            logLine(name + ": the check of a request failed: " + e.what());
            a = Admission{503, defaultDetail(503), {}, {}};
        }
        if (!a.maxBodyBytes) a.maxBodyBytes = bodyLimitOf(limits, f.method, f.path);
        return a;
    }

    void refuse(Connection& c, int status) {
        logLine(name + ": refused a request from " + c.peerIp + " (" + std::to_string(status) + ")");
        c.admission.reset();
        c.out = listenerAnswer(status);
        c.outSent = 0;
        c.keep = false;
        c.linger = true;
        c.in.clear();
        write(c);
    }

    // Writes what is left of the answer; then the next request, or the end.
    void write(Connection& c) {
        while (c.outSent < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.outSent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (c.phase != Phase::Writing) enter(c, Phase::Writing, limits.writeTime, 0);
                return arm(c, EPOLLOUT);
            }
            return close(c);
        }
        c.out.clear();
        c.outSent = 0;
        afterAnswer(c);
    }

    void afterAnswer(Connection& c) {
        if (!c.keep) {
            if (!c.linger) return close(c);
            ::shutdown(c.fd, SHUT_WR);
            c.drained = 0;
            return enter(c, Phase::Draining, std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime),
                         EPOLLIN);
        }
        c.phase = Phase::Idle;
        if (c.in.empty()) return enter(c, Phase::Idle, limits.keepAliveIdle, EPOLLIN);
        // The next request began already (sent without waiting for this answer).
        c.phase = Phase::Reading;
        c.since = Clock::now();
        c.continueSent = false;
        setDeadline(c, c.since + limits.requestReadTime);
        frame(c);
    }

    void drain(Connection& c) {
        char buf[kReadChunk];
        while (true) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.drained += static_cast<std::size_t>(n);
                if (c.drained > kLingerBytes) return close(c);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return arm(c, EPOLLIN);
            return close(c);
        }
    }

    void returnedFromWorkers() {
        std::uint64_t count;
        ssize_t ignored = ::read(wakeFd, &count, sizeof count);
        (void)ignored;
        std::vector<Connection*> batch;
        {
            std::lock_guard lock(returnedMutex);
            batch.swap(returned);
        }
        for (Connection* c : batch) {
            if (c->answerAt && *c->answerAt > Clock::now()) {
                c->phase = Phase::Holding;
                c->since = Clock::now();
                setDeadline(*c, *c->answerAt);
                continue;
            }
            c->phase = Phase::Writing;
            c->since = Clock::now();
            setDeadline(*c, c->since + limits.writeTime);
            write(*c);
        }
    }

    // Acts on the connections whose deadline has passed, and finds the next deadline.
    void expireDue() {
        const auto now = Clock::now();
        if (now < earliest.load()) return;
        auto next = Clock::time_point::max();
        earliest = next;
        std::vector<int> due;
        for (auto& [fd, c] : connections) {
            if (c->phase == Phase::Busy) continue;
            if (c->deadline <= now) due.push_back(fd);
            else next = std::min(next, c->deadline);
        }
        if (next < earliest.load()) earliest = next;
        for (int fd : due) {
            auto it = connections.find(fd);
            if (it != connections.end()) expire(*it->second);
        }
    }

    void expire(Connection& c) {
        switch (c.phase) {
        case Phase::Reading:
            return refuse(c, 408);
        case Phase::Holding:
            c.phase = Phase::Writing;
            setDeadline(c, Clock::now() + limits.writeTime);
            return write(c);
        case Phase::Busy:
            return;
        default:
            return close(c);
        }
    }

    int nextTimeout() const {
        const auto at = earliest.load();
        if (at == Clock::time_point::max()) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    bool loop() {
        epoll_event events[64];
        while (!stopping.load()) {
            int n = ::epoll_wait(epollFd, events, 64, nextTimeout());
            if (n < 0 && errno != EINTR) {
                logLine(name + ": waiting for connections failed: " + std::strerror(errno));
                return false;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listenFd) {
                    accept();
                } else if (fd == wakeFd) {
                    returnedFromWorkers();
                } else if (auto it = connections.find(fd); it != connections.end()) {
                    Connection& c = *it->second;
                    if (c.phase == Phase::Writing) write(c);
                    else if (c.phase == Phase::Idle || c.phase == Phase::Reading || c.phase == Phase::Draining)
                        readable(c);
                }
            }
            expireDue();
        }
        return true;
    }
};

HttpListener::HttpListener(httplib::Server& routes, std::string name, ListenerLimits limits,
                           std::vector<ListenerLane> lanes, AdmissionCheck admit)
    : impl_(std::make_unique<Impl>(routes, std::move(name), limits, std::move(lanes), std::move(admit))) {
    // The Keep-Alive header that cpp-httplib writes says what this listener does.
    routes.set_keep_alive_max_count(limits.maxRequestsPerConnection);
    routes.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.keepAliveIdle).count());
    std::size_t largest = limits.maxBodyBytes;
    for (const auto& large : limits.largeBodies) largest = std::max(largest, large.maxBytes);
    routes.set_payload_max_length(largest);
}

HttpListener::~HttpListener() = default;

int HttpListener::bind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR allows a quick restart over connections in TIME_WAIT; no SO_REUSEPORT, which would let a
    // second runtime bind the same port and share its connections.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, impl_->limits.backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    impl_->listenFd = fd;
    return ntohs(addr.sin_port);
}

bool HttpListener::run() {
    Impl& d = *impl_;
    if (d.listenFd < 0 || d.epollFd < 0 || d.wakeFd < 0) return false;
    for (int fd : {d.listenFd, d.wakeFd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(d.epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    }
    auto serve = [&d](Connection* c) { d.serve(c); };
    d.workers = std::make_unique<WorkerPool>(d.limits.workers, 0, serve);
    for (const auto& lane : d.lanes) d.lanePools.push_back(std::make_unique<WorkerPool>(lane.threads, lane.queue, serve));

    const bool ok = d.loop();

    ::close(d.listenFd);
    d.listenFd = -1;
    d.workers->stop();
    for (auto& pool : d.lanePools) pool->stop();
    return ok;
}

void HttpListener::stop() {
    impl_->stopping = true;
    if (impl_->wakeFd >= 0) impl_->wake();
}

}  // namespace jev::runtime
