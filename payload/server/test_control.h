#pragma once
// Failures and records for the application's tests. Exists only when the server was started with
// JEV_RUNTIME_TEST_CONTROL=1 and a secret in JEV_RUNTIME_TEST_CONTROL_SECRET, which every request to its paths
// must present in the X-Jev-Test-Control header; otherwise its paths do not exist at all.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace jev::runtime {

class Store;

class TestControl {
public:
    struct Fault {
        std::string method;  // empty: any method
        std::string path;    // exact path, or a prefix when it ends in '*'
        std::optional<int> status;
        int remaining = 1;
        int delayMs = 0;
        std::optional<std::string> body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
    };

    // Applies a control object (see the .cpp); throws std::invalid_argument, changing nothing, when it is invalid.
    nlohmann::json apply(const nlohmann::json& control);
    nlohmann::json state();

    // The first matching fault with uses left, which it uses up.
    std::optional<Fault> takeFault(const std::string& method, const std::string& path);
    // Whether takeFault would answer a fault now (nothing is taken).
    bool hasFault(std::string_view method, std::string_view path);
    bool loginWithoutCookie();
    std::optional<std::string> appVersion();
    // Web-chat export runs: a script every new run follows ({polls, status, done, total, failed, first_error}),
    // and whether the runtime answers every upload as busy.
    std::optional<nlohmann::json> exportRun();
    bool exportBusy();

    // Writes the runtime's own dream and reading rows from a state object (see the .cpp), so that /jev/state and
    // /ingest/extraction-status answer from them as they would from real work. Answers what was written; throws
    // std::invalid_argument, writing nothing, when the object is invalid.
    static nlohmann::json applyState(Store& store, const nlohmann::json& state);

    void record(const httplib::Request& req, const httplib::Response& res);
    nlohmann::json requests();

private:
    nlohmann::json faultJson(const Fault& f) const;

    std::mutex mutex_;
    std::vector<Fault> faults_;
    bool loginWithoutCookie_ = false;
    std::optional<std::string> appVersion_;
    std::optional<std::string> exportRun_;  // JSON text
    bool exportBusy_ = false;
    std::deque<std::string> records_;  // JSON texts, oldest first
};

}  // namespace jev::runtime
