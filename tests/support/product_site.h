#pragma once
// A stand-in for the product's web site on 127.0.0.1 at a free port, for the reports the application sends it:
// POST /api/beta-ping, /api/postbox, /api/feedback and /api/welcome. It records each request as it came (method,
// path, the header lines in the order received, the body) and every connection made, and answers each path with
// its scripted statuses (and bodies) in turn (200 "{}" when nothing is scripted). Plain sockets, so that the order of the
// header lines is seen as sent. Stopped when the object goes.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jev::test {

class ProductSite {
public:
    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;  // in the order received
        std::string body;
        // The first value of a header (name compared without case), empty when absent.
        std::string header(const std::string& name) const;
    };

    ProductSite();
    ~ProductSite();
    ProductSite(const ProductSite&) = delete;
    ProductSite& operator=(const ProductSite&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>"
    std::string address() const;
    // The next answers to a path, used up in order.
    void script(const std::string& path, std::vector<int> statuses);
    // The same with each answer's body (in place of "{}").
    void scriptReplies(const std::string& path, std::vector<std::pair<int, std::string>> answers);
    std::vector<Request> requests() const;
    // Connections accepted so far (a refused report makes none).
    int connections() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace jev::test
