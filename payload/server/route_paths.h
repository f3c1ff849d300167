#pragma once
// How a route's path names the request paths it serves: segment by segment, where a "*" segment takes exactly
// one non-empty segment of the request (an id), anywhere in the path.
#include <string_view>

namespace jev::runtime {

bool routePathMatches(std::string_view pattern, std::string_view path);

}  // namespace jev::runtime
