/*
 * Decides from a request's method and headers alone whether it may go on, returning the first
 * refusal or nothing. The order is host, origin, then body encoding, so a request with several
 * faults gets the status of the earliest.
 */
#include "request_guard.h"

namespace jev::runtime {

namespace {

// Only the text is lower-cased, so the prefix must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// "<name>:<port>" for one of our two names, the name in any case.
bool isOurAuthority(std::string_view authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
        // The exact length is checked first, so nothing may follow the port. A bare "localhost"
        // fails too, as the port is required.
        if (authority.size() == name.size() + suffix.size() && startsWithIgnoringCase(authority, name) &&
            authority.substr(name.size()) == suffix) {
            return true;
        }
    }
    return false;
}

// Methods compare by exact case, so an unfamiliar one counts as changing state.
bool changesState(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

}  // namespace

// Port 0, the default in GuardInput, matches no host.
bool hostIsOurs(std::string_view host, int port) { return port > 0 && isOurAuthority(host, port); }

bool originIsOurs(std::string_view origin, int port) {
    if (startsWithIgnoringCase(origin, "jevdomo:")) return true;
    return startsWithIgnoringCase(origin, "http://") && isOurAuthority(origin.substr(7), port);
}

std::optional<GuardRefusal> guardRequest(const GuardInput& in) {
    if (in.hostCount != 1 || !hostIsOurs(in.host, in.port)) {
        return GuardRefusal{421, "This server answers only to 127.0.0.1:" + std::to_string(in.port) +
                                     " and localhost:" + std::to_string(in.port) + "."};
    }
    // A request with no Origin header passes this check.
    if (changesState(in.method) && in.originCount > 0 && (in.originCount > 1 || !originIsOurs(in.origin, in.port))) {
        return GuardRefusal{403, "Requests from other sites are not accepted."};
    }
    if (in.transferEncoding) return GuardRefusal{411, "Send the request body with a Content-Length (at most 1 MiB)."};
    // Eight is the length of "identity", so prefix and size together mean equality in any case.
    if (in.contentEncoding &&
        !(in.contentEncoding->size() == 8 && startsWithIgnoringCase(*in.contentEncoding, "identity"))) {
        return GuardRefusal{415, "Send the request body uncompressed."};
    }
    return std::nullopt;
}

}  // namespace jev::runtime
