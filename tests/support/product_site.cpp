/*
 * Answers HTTP on a loopback socket from one thread of its own, which accepts a connection, serves
 * it to its end and only then takes the next. The constructor binds and listens before that thread
 * starts, so a client can connect as soon as the object exists. The test's thread and the serving
 * thread share one State: the recorded requests, the scripted answers and the connection count are
 * touched under its mutex, and the stop flag is atomic.
 */
#include "support/product_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <tuple>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace jev::test {

namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}
}  // namespace

std::string ProductSite::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

// listenFd and port are set before the thread starts and not changed while it runs, so they are
// read without the mutex.
struct ProductSite::State {
    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::map<std::string, std::deque<std::pair<int, std::string>>> scripted;
    int connections = 0;

    // Reads one request and writes one answer; run() closes the socket afterwards, as the
    // "Connection: close" in the answer says.
    void serve(int fd) {
        std::string data;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        // Reads until the head and the body it announces are in, or the client goes.
        auto fill = [&]() {
            pollfd p{fd, POLLIN, 0};
            // Each wait for more bytes lasts at most ten seconds, since the destructor's join has
            // to wait for a client that has gone silent.
            if (::poll(&p, 1, 10000) <= 0) return false;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
            return true;
        };
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return;
        Request request;
        const std::string head = data.substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        request.method = first.substr(0, first.find(' '));
        // For "POST /api/feedback HTTP/1.1" the first space is at 4, so the path starts at 5 and
        // runs 13 characters to the space at 18. A query string would stay part of the path.
        const auto pathStart = first.find(' ') + 1;
        request.path = first.substr(pathStart, first.find(' ', pathStart) - pathStart);
        std::size_t length = 0;
        // lineEnd is the CRLF before the header line being read, hence the + 2. The head was cut
        // before its blank line, so the last header has no CRLF after it: next is npos, and the
        // loop ends once that line is stored.
        while (lineEnd != std::string::npos) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
                if (lower(line.substr(0, colon)) == "content-length") length = std::stoul(trim(line.substr(colon + 1)));
            }
            lineEnd = next;
        }
        while (data.size() < headEnd + 4 + length)
            if (!fill()) return;
        request.body = data.substr(headEnd + 4, length);
        int status = 200;
        std::string body = "{}";
        {
            // The request is recorded before the answer is written, so a client that has its
            // answer will find its request in requests().
            std::lock_guard lock(mutex);
            auto& queue = scripted[request.path];
            if (!queue.empty()) {
                std::tie(status, body) = queue.front();
                queue.pop_front();
            }
            requests.push_back(request);
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)!::write(fd, reply.data(), reply.size());
    }

    void run() {
        while (!stopping) {
            pollfd p{listenFd, POLLIN, 0};
            // The short wait lets the loop see the stop flag within about 50 ms when no client
            // comes.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) continue;
            {
                std::lock_guard lock(mutex);
                ++connections;
            }
            serve(fd);
            ::close(fd);
        }
    }
};

ProductSite::ProductSite() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is still 0 here, so the system picks a free one; getsockname then writes
    // the chosen port back into address.
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 16) != 0 || ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the stand-in product site could not listen");
    s.port = ntohs(address.sin_port);
    s.thread = std::thread([&s] { s.run(); });
}

ProductSite::~ProductSite() {
    // The order matters: the flag ends the loop, the join waits for the thread, and only then is
    // the socket closed that the thread was polling.
    state_->stopping = true;
    if (state_->thread.joinable()) state_->thread.join();
    ::close(state_->listenFd);
}

int ProductSite::port() const { return state_->port; }
std::string ProductSite::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// With {500, 200} the first request to the path gets 500 and the second 200; later ones get the
// default answer.
void ProductSite::script(const std::string& path, std::vector<int> statuses) {
    std::vector<std::pair<int, std::string>> answers;
    for (int status : statuses) answers.emplace_back(status, "{}");
    scriptReplies(path, std::move(answers));
}

void ProductSite::scriptReplies(const std::string& path, std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->scripted[path];
    // Answers go behind those still waiting, so repeated calls for one path add up.
    queue.insert(queue.end(), answers.begin(), answers.end());
}

std::vector<ProductSite::Request> ProductSite::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int ProductSite::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

}  // namespace jev::test
