#pragma once
// The stdio side of the MCP endpoint, for the tools that start their MCP servers as programs (Claude Code and the
// Claude app): `jev-runtime --mcp-stdio` reads one JSON-RPC message a line on standard input, posts each to the
// runtime's /mcp on loopback with the tool's key, and writes each answer as one line on standard output. Nothing
// else is ever written there; what goes wrong is said on standard error and, for a request, as its JSON-RPC error.
//
// Its settings come from the environment only, never from the command line (which every process on this computer
// can read): JEV_MCP_URL (http://127.0.0.1:<port>/mcp; "localhost" and "[::1]" also do, no other host ever gets the
// key) and JEV_API_KEY. The key goes out only while the port's listener is a program of the same user: another
// user's program that took the port after the runtime stopped gets nothing.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jev::runtime {

struct LoopbackUrl {
    std::string host;  // as written: "127.0.0.1", "localhost" or "[::1]"
    int port = 0;
    std::string path;  // begins with "/"
};

// An http address on this computer's loopback with a port; none for anything else (another host, https, user
// info, no port, a query or fragment).
std::optional<LoopbackUrl> parseLoopbackUrl(std::string_view text);

// The users of the listening sockets in a kernel table of TCP sockets (the text of /proc/net/tcp or
// /proc/net/tcp6) that a connection to this computer's loopback on `port` could reach: listeners on the loopback
// address or on every address.
std::vector<unsigned> loopbackListenerUids(std::string_view table, int port);

// The relay until standard input ends: 0 then, 2 when the environment lacks what it needs.
int runMcpStdio(std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace jev::runtime
