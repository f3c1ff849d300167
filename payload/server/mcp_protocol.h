#pragma once
// The protocol revisions the MCP endpoint speaks, and how one is agreed with a client.
#include <string>
#include <string_view>

namespace jev::runtime {

// The header by which a client names the agreed revision on every message after initialize.
inline constexpr const char* kProtocolVersionHeader = "MCP-Protocol-Version";

// The revisions spoken, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The revision answered to a client that offers `offered`: that one when it is spoken, else the newest spoken
// (a client offering a newer one decides whether it can go on with ours).
std::string negotiatedVersion(std::string_view offered);
// Whether a revision is spoken (what a client's header may name).
bool isSpokenVersion(std::string_view version);

}  // namespace jev::runtime
