// libcurl is loaded by the first request, not by the start of the program nor by making an engine, and a program
// where libcurl is missing fails each request as one that got no answer, saying why once in the log, without a
// crash. Each case runs in a fresh copy of this test program (nothing has loaded libcurl there yet), the missing
// library stood in for by an empty file of its name found first on the library path.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app/http_engine.h"
#include "platform/log.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildCase = "JEV_TEST_CURL_LOADING_CASE";

bool libcurlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos) return true;
    return false;
}

// Answers one request on a free loopback port with a fixed "200 ok" and closes.
class OneAnswerPeer {
public:
    OneAnswerPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string got;
            char buffer[4096];
            while (got.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~OneAnswerPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/health"; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

HttpResponse sendAndWait(HttpEngine& engine, const std::string& url) {
    std::promise<HttpResponse> answer;
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = 60;
    engine.send(std::move(request), [&answer](HttpResponse r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

// Runs `test` of this suite in a fresh copy of this program with the case's variable set and `environment` added;
// true when it ran there and passed.
void runInFreshProgram(const std::string& test, const std::string& environment) {
    const std::string command = environment + " " + kChildCase + "=1 /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=HttpEngineLoading." + test + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

bool inFreshProgram() { return std::getenv(kChildCase) != nullptr; }

TEST(HttpEngineLoading, LibcurlIsLoadedByTheFirstRequestNotBefore) {
    if (!inFreshProgram()) return runInFreshProgram("LibcurlIsLoadedByTheFirstRequestNotBefore", "");
    EXPECT_FALSE(libcurlMapped()) << "loaded at start";
    OneAnswerPeer peer;
    HttpEngine engine(2);
    EXPECT_FALSE(libcurlMapped()) << "loaded by making an engine";
    const HttpResponse response = sendAndWait(engine, peer.url());
    EXPECT_TRUE(response.answered) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "ok");
    EXPECT_TRUE(libcurlMapped());
}

TEST(HttpEngineLoading, WithoutLibcurlEveryRequestFailsAsOneThatGotNoAnswerSaidOnce) {
    if (!inFreshProgram()) {
        // An empty file where the loader looks first: "libcurl.so.4" cannot be loaded.
        const fs::path folder = fs::path(::testing::TempDir()) / ("no-curl-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::ofstream(folder / "libcurl.so.4").flush();
        runInFreshProgram("WithoutLibcurlEveryRequestFailsAsOneThatGotNoAnswerSaidOnce",
                          "LD_LIBRARY_PATH='" + folder.string() + "'");
        fs::remove_all(folder);
        return;
    }
    LogCapture log;
    OneAnswerPeer peer;
    // Two engines, two requests each: the first request of the process finds libcurl missing, the later ones are
    // failed at once.
    for (int e = 0; e < 2; ++e) {
        HttpEngine engine(2);
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE("engine " + std::to_string(e) + ", request " + std::to_string(r));
            const HttpResponse response = sendAndWait(engine, peer.url());
            EXPECT_FALSE(response.answered);
            EXPECT_EQ(response.status, 0);
            EXPECT_EQ(response.error.rfind("libcurl cannot be loaded: ", 0), 0u) << response.error;
        }
    }
    EXPECT_EQ(log.count("[http] requests cannot be made: libcurl cannot be loaded: "), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace jev
