#pragma once
// The checks every request to either listener passes before it is routed, as one pure decision:
//   - Host must name this server as the client reached it: 127.0.0.1:<port> or localhost:<port>, once. A page
//     of another site whose name was made to resolve to 127.0.0.1 (DNS rebinding) sends its own name.
//   - A request that can change something (any method but GET, HEAD and OPTIONS) that carries an Origin must
//     come from our own pages: the application's (jevdomo:) or the server's own (http://127.0.0.1:<port> or
//     http://localhost:<port>). "null" (a sandboxed or opaque page) is not ours.
//   - A body must come with a Content-Length (a chunked body could be of any size) and as it is: a compressed
//     body would be inflated without a limit before any handler could look at it.
#include <optional>
#include <string>
#include <string_view>

namespace jev::runtime {

struct GuardInput {
    std::string method;
    int port = 0;  // the port the request came in on
    std::size_t hostCount = 0;
    std::string host;  // the first Host header
    std::size_t originCount = 0;
    std::string origin;  // the first Origin header
    bool transferEncoding = false;
    std::optional<std::string> contentEncoding;
};

struct GuardRefusal {
    int status;
    std::string detail;
};

std::optional<GuardRefusal> guardRequest(const GuardInput& in);

bool hostIsOurs(std::string_view host, int port);
bool originIsOurs(std::string_view origin, int port);

}  // namespace jev::runtime
