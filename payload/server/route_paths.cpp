/*
 * Compares a route pattern with a request path one segment at a time, stopping at the first
 * segment that differs.
 */
#include "route_paths.h"

namespace jev::runtime {

bool routePathMatches(std::string_view pattern, std::string_view path) {
    while (true) {
        // The search starts at 1 so that each segment keeps its leading "/": "/a/7" gives "/a",
        // then "/7".
        const auto patternEnd = pattern.find('/', 1);
        const auto pathEnd = path.find('/', 1);
        const std::string_view want = pattern.substr(0, patternEnd);
        const std::string_view got = path.substr(0, pathEnd);
        if (want == "/*") {
            if (got.size() < 2) return false;  // "/" alone: an empty segment
        } else if (want != got) {
            return false;
        }
        if (patternEnd == std::string_view::npos || pathEnd == std::string_view::npos)
            return patternEnd == std::string_view::npos && pathEnd == std::string_view::npos;
        pattern.remove_prefix(patternEnd);
        path.remove_prefix(pathEnd);
    }
}

}  // namespace jev::runtime
