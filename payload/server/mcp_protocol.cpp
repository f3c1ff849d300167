/*
 * Compares revision names exactly with the spoken list; negotiation falls back to the list's first
 * entry, the newest.
 */
#include "mcp_protocol.h"

namespace jev::runtime {

bool isSpokenVersion(std::string_view version) {
    for (auto spoken : kProtocolVersions)
        if (spoken == version) return true;
    return false;
}

std::string negotiatedVersion(std::string_view offered) {
    return std::string(isSpokenVersion(offered) ? offered : kProtocolVersions[0]);
}

}  // namespace jev::runtime
