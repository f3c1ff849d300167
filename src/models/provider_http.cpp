/*
 * Sends provider requests through one shared engine and reports each reply with the time it took.
 * A request goes straight to the engine unless Local only is on and its host is a name; then the
 * name is looked up on a separate thread, and the request is either refused or pinned to a checked
 * address. Both paths end in the same `done` callback.
 */
#include "models/provider_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>

#include "app/local_only.h"
#include "app/url_text.h"
#include "models/provider_endpoints.h"
#include "platform/main_loop.h"

namespace jev {

MonotonicClock steadyClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

// A failed lookup gives an empty list, which send() treats as a refusal.
HostResolver systemResolver() {
    return [](const std::string& host) {
        std::vector<std::string> out;
        addrinfo hints{};
        // Both address families are asked for, so that send() tests a name's IPv6 addresses as
        // well as its IPv4 ones.
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps getaddrinfo from listing the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
        for (addrinfo* a = found; a; a = a->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ai_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
            else if (a->ai_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
            if (text[0]) out.emplace_back(text);
        }
        freeaddrinfo(found);
        return out;
    };
}

namespace {

// URLs write an IPv6 host as "[fd00::1]", but inet_pton and the resolver take "fd00::1".
std::string withoutBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool isAddressLiteral(const std::string& host) {
    const std::string bare = withoutBrackets(host);
    // Sixteen bytes hold an IPv6 address, the larger of the two results.
    unsigned char buffer[16];
    return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

// Timing starts here, after any name lookup, so `seconds` leaves the lookup out.
void startOn(const std::shared_ptr<HttpEngine>& engine, const MonotonicClock& clock, HttpRequest request,
             std::function<void(ProviderReply)> done) {
    const double started = clock();
    engine->send(std::move(request), [clock, started, done = std::move(done)](HttpResponse response) {
        ProviderReply reply;
        reply.seconds = clock() - started;
        reply.response = std::move(response);
        done(std::move(reply));
    });
}

}  // namespace

ProviderHttp::ProviderHttp(MonotonicClock clock, HostResolver resolver)
    : clock_(std::move(clock)), resolver_(std::move(resolver)), engine_(std::make_shared<HttpEngine>(4)) {}

ProviderHttp::~ProviderHttp() = default;

void ProviderHttp::send(HttpRequest request, bool localOnly, std::function<void(ProviderReply)> done) {
    const auto parts = parseHttpURL(request.url);
    if (!localOnly || !parts || isAddressLiteral(parts->host))
        return startOn(engine_, clock_, std::move(request), std::move(done));
    // A name: every address it stands for must be local, and the request goes to the one checked. A lookup may
    // hang: it runs on a thread of its own.
    runOnOwnThread([engine = engine_, clock = clock_, resolver = resolver_, host = parts->host, port = parts->port, request = std::move(request),
                     done = std::move(done)]() mutable {
        const auto addresses = resolver(withoutBrackets(host));
        // An empty list must start as false, since the loop alone would let it through.
        bool local = !addresses.empty();
        for (const auto& address : addresses) local = local && JevLocalOnly::isLocal(address);
        if (!local) {
            ProviderReply reply;
            reply.refusedLocalOnly = true;
            done(std::move(reply));
            return;
        }
        const std::string& address = addresses.front();
        const bool v6 = address.find(':') != std::string::npos;
        // The pin has the form host:port:address, with IPv6 in brackets: "nas", 8080 and "fd00::1"
        // give "nas:8080:[fd00::1]".
        request.resolve.push_back(withoutBrackets(host) + ":" + std::to_string(port) + ":" +
                                  (v6 ? "[" + address + "]" : address));
        startOn(engine, clock, std::move(request), std::move(done));
    });
}

// Tests the host's name only; its addresses are tested when the request goes through send() with
// localOnly set.
std::optional<HttpRequest> keySiteGet(const std::string& url, double timeoutSeconds, bool localOnly) {
    if (!parseHttpURL(url)) return std::nullopt;
    if (localOnly && !JevLocalOnly::isLocal(urlHost(url))) return std::nullopt;
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

}  // namespace jev
