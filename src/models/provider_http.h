#pragma once
// The one HTTP engine of the model providers: cookieless, each request with its own timeout. With Local only on,
// a request whose host passed the name test (JevLocalOnly::isLocal) is sent only when every address its name
// resolves to passes too, and then goes to the address that was checked (pinned), so that a name cannot lead a
// request off the local network between the test and the connection.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/http_engine.h"

namespace jev {

// A monotonic clock in seconds (tests give their own).
using MonotonicClock = std::function<double()>;
MonotonicClock steadyClock();

// A name's addresses as text ("192.168.1.4", "fd00::1"); empty when it does not resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
HostResolver systemResolver();

// A GET to the hosted-key web service: none when the address is not an http(s) one, or when Local only is on and
// its host's name is not one of this computer's network (then nothing is sent).
std::optional<HttpRequest> keySiteGet(const std::string& url, double timeoutSeconds, bool localOnly);

struct ProviderReply {
    // Local only is on and the name resolved to no address, or to one that is not local: nothing was sent.
    bool refusedLocalOnly = false;
    HttpResponse response;
    // From immediately before the request started to its end.
    double seconds = 0;
};

class ProviderHttp {
public:
    ProviderHttp(MonotonicClock clock, HostResolver resolver);
    ~ProviderHttp();

    // Sends the request; `done` runs on another thread. With `localOnly`, the caller has already tested the
    // host's name; a name that is not an address literal is resolved here, off the caller's thread.
    void send(HttpRequest request, bool localOnly, std::function<void(ProviderReply)> done);

    const MonotonicClock& clock() const { return clock_; }

private:
    MonotonicClock clock_;
    HostResolver resolver_;
    std::shared_ptr<HttpEngine> engine_;
};

}  // namespace jev
