/*
 * Relays JSON-RPC lines from an input stream to a loopback HTTP endpoint and writes the answers
 * back as lines. runMcpStdio checks its two settings first, then handles one line at a time: it
 * looks up who listens on the port, posts the line unchanged, and writes the reply or an error of
 * its own. portListener feeds the kernel's socket tables to loopbackListenerUids and compares the
 * owners with this process's user. The one thing remembered between messages, besides the
 * connection, is the protocol version agreed by initialize.
 */
#include "mcp_stdio.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <istream>
#include <ostream>

#include "mcp_protocol.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// JSON-RPC errors of the relay itself (the implementation's own range).
constexpr int kRelayRefused = -32001;
// Covers no listener, another user's listener, a failed post and any HTTP status without a
// JSON-RPC body except 401 and 403, which get kRelayRefused.
constexpr int kRelayUnreachable = -32002;
constexpr const char* kNotAnswering = "Jev's memory service is not answering on this computer; open Jev to start it.";
constexpr auto kConnectSeconds = 5;
// Applies to reading and to writing. Lines are relayed in turn, so a runtime that stays silent
// holds up the lines behind it this long.
constexpr auto kAnswerSeconds = 120;

// The key is placed in an HTTP header, so spaces and line breaks, which could alter the header,
// must not pass.
bool isKeyText(std::string_view key) {
    if (key.empty() || key.size() > 512) return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Unset and empty look the same to the callers, and both are then rejected by their checks.
std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Json relayError(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// An address as the kernel's tables write it: each 32-bit word of the address as it lies in memory, in hex.
std::string tableAddress(const void* address, std::size_t size) {
    std::string out;
    for (std::size_t at = 0; at < size; at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, static_cast<const unsigned char*>(address) + at, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        out += hex;
    }
    return out;
}

std::string tableAddress4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return tableAddress(&address, sizeof address);
}

// Gives 32 digits where an IPv4 address gives 8, so the two kinds can share one list without being
// confused.
std::string tableAddress6(const char* text) {
    in6_addr address{};
    inet_pton(AF_INET6, text, &address);
    return tableAddress(&address, sizeof address);
}

// A file that cannot be opened gives an empty text, which the port check reads as a table without
// listeners.
std::string fileText(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

enum class Listener { none, ours, foreign };

// Who listens on the port: nobody, only this user's programs, or (also) another user's.
Listener portListener(int port) {
    // Both tables are needed: a socket listening on an IPv6 wildcard may also take IPv4
    // connections.
    const auto uids4 = loopbackListenerUids(fileText("/proc/net/tcp"), port);
    const auto uids6 = loopbackListenerUids(fileText("/proc/net/tcp6"), port);
    if (uids4.empty() && uids6.empty()) return Listener::none;
    const unsigned me = geteuid();
    // One foreign owner is enough, even beside a listener of our own, because the connection might
    // reach either of them.
    for (const auto* uids : {&uids4, &uids6})
        for (unsigned uid : *uids)
            if (uid != me) return Listener::foreign;
    return Listener::ours;
}

// Compact output escapes line breaks inside strings, so a message is exactly one line. Invalid
// UTF-8 is replaced, where the default would throw, and the flush hands the answer over at once to
// a client waiting for it.
void writeLine(std::ostream& out, const Json& message) {
    out << message.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
}

}  // namespace

std::optional<LoopbackUrl> parseLoopbackUrl(std::string_view text) {
    constexpr std::string_view scheme = "http://";
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    text.remove_prefix(scheme.size());
    const auto slash = text.find('/');
    // Without a slash the whole rest is the authority and the path becomes "/".
    const std::string_view authority = text.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : text.substr(slash);
    // White space and line breaks are refused as well, since the path goes into the request line.
    if (path.find_first_of("?# \t\r\n") != std::string_view::npos) return std::nullopt;
    // The last colon is sought because "[::1]" contains colons itself. "[::1]:7000" splits into
    // "[::1]" and "7000"; a bare "[::1]" splits into "[:" and "1]" and fails the host test.
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return std::nullopt;
    // At most five digits keeps the sum below at 99999 or less, so it cannot overflow before the
    // range test.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int number = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return std::nullopt;
    return LoopbackUrl{std::string(host), number, std::string(path)};
}

std::vector<unsigned> loopbackListenerUids(std::string_view table, int port) {
    // The loopback and wildcard addresses of both families, with the IPv4 ones also in their
    // IPv6-mapped form. They are built once, on the first call.
    static const std::string reachable[] = {
        tableAddress4("127.0.0.1"), tableAddress4("0.0.0.0"),         tableAddress6("::1"),
        tableAddress6("::"),        tableAddress6("::ffff:127.0.0.1"), tableAddress6("::ffff:0.0.0.0"),
    };
    std::vector<unsigned> uids;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        // The uid is the eighth column; the queue and timer pairs are joined by colons and so read
        // as one word each. Lines that do not fit are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (state != "0A") continue;  // TCP_LISTEN
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long localPort = 0;
        try {
            localPort = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (localPort != static_cast<unsigned long>(port)) continue;
        const std::string address = local.substr(0, colon);
        for (const auto& r : reachable)
            if (address == r) {
                // A user with several matching sockets is listed once for each.
                uids.push_back(uid);
                break;
            }
    }
    return uids;
}

int runMcpStdio(std::istream& in, std::ostream& out, std::ostream& err) {
    // Writing to a connection or pipe whose other end has closed must fail as an ordinary error,
    // not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string urlText = envText("JEV_MCP_URL");
    const auto url = parseLoopbackUrl(urlText);
    if (!url) {
        err << "jev-runtime --mcp-stdio: JEV_MCP_URL must be the runtime's MCP address on this computer "
               "(http://127.0.0.1:<port>/mcp)\n";
        return 2;
    }
    const std::string key = envText("JEV_API_KEY");
    if (!isKeyText(key)) {
        err << "jev-runtime --mcp-stdio: JEV_API_KEY must hold this tool's key\n";
        return 2;
    }
    // The client names "[::1]" without its brackets.
    const std::string host = url->host == "[::1]" ? "::1" : url->host;
    httplib::Client client(host, url->port);
    client.set_connection_timeout(kConnectSeconds, 0);
    client.set_read_timeout(kAnswerSeconds, 0);
    client.set_write_timeout(kAnswerSeconds, 0);
    client.set_keep_alive(true);
    // A request goes out as two writes (head, then body): without this the body waits for the runtime's delayed
    // acknowledgement of the head, some 40 ms on every message.
    client.set_tcp_nodelay(true);
    std::string protocolVersion;  // as agreed by initialize; sent with every later message

    // Each line is finished before the next is read, so answers keep the order of the requests and
    // the agreed version is known to the message after initialize.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // The id and method are read here only to answer for the runtime when it cannot answer itself; the line
        // goes on as it came.
        const Json message = Json::parse(line, nullptr, false);
        // A notification must never be answered, so the relay's own errors go to requests, and in
        // some cases to lines that are not JSON, with a null id.
        const bool request = message.is_object() && message.contains("id") && message.contains("method");
        const Json id = message.is_object() && message.contains("id") ? message["id"] : Json(nullptr);
        const bool initialize = request && message["method"] == "initialize";

        httplib::Headers headers = {{"Authorization", "Bearer " + key},
                                    {"Accept", "application/json, text/event-stream"}};
        // A repeated initialize negotiates afresh and must not name the earlier agreement.
        if (!protocolVersion.empty() && !initialize) headers.emplace(kProtocolVersionHeader, protocolVersion);
        // Asked before every message: a kept connection may have ended with the runtime, and the next one would
        // reach whoever listens on the port now.
        if (const Listener listener = portListener(url->port); listener != Listener::ours) {
            if (listener == Listener::none)
                err << "jev-runtime --mcp-stdio: the runtime does not answer at " << urlText << " (nothing listens)\n";
            else
                err << "jev-runtime --mcp-stdio: a program of another user holds port " << url->port
                    << "; nothing is sent to it\n";
            // Drops the kept connection, so that a later message connects anew after its own
            // check.
            client.stop();
            if (request || message.is_discarded())
                writeLine(out, relayError(id, kRelayUnreachable, kNotAnswering));
            continue;
        }
        auto reply = client.Post(url->path, headers, line, "application/json");
        if (!reply) {
            err << "jev-runtime --mcp-stdio: the runtime does not answer at " << urlText << " ("
                << httplib::to_string(reply.error()) << ")\n";
            if (request || message.is_discarded())
                writeLine(out, relayError(id, kRelayUnreachable, kNotAnswering));
            continue;
        }
        if (reply->status == 202 && reply->body.empty()) continue;
        const Json answer = Json::parse(reply->body, nullptr, false);
        // A JSON-RPC body is passed on whatever the HTTP status, such as the 400 that carries a
        // parse error.
        if (answer.is_object() && answer.contains("jsonrpc")) {
            // Only a successful initialize changes the version; a failed one leaves the earlier
            // value.
            if (initialize && reply->status == 200 && answer.contains("result") && answer["result"].is_object() &&
                answer["result"].value("protocolVersion", Json()).is_string())
                protocolVersion = answer["result"]["protocolVersion"].get<std::string>();
            writeLine(out, answer);
            continue;
        }
        err << "jev-runtime --mcp-stdio: the runtime answered " << reply->status << "\n";
        if (!request) continue;
        if (reply->status == 401 || reply->status == 403)
            writeLine(out, relayError(id, kRelayRefused,
                                      "Jev's memory service does not accept this tool's key; reconnect the tool in Jev."));
        else
            writeLine(out, relayError(id, kRelayUnreachable,
                                      "Jev's memory service could not answer (HTTP " + std::to_string(reply->status) + ")."));
    }
    return 0;
}

}  // namespace jev::runtime
