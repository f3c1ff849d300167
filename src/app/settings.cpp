#include "app/settings.h"

#include <cstdlib>

#include "app/text.h"

namespace jev {

std::string productSiteHost() {
    const char* v = std::getenv("JEV_DOMO_SITE_HOST");
    if (v && !isBlank(v)) return trimWhitespaceAndNewlines(v);
    return "jev.app";
}

}  // namespace jev
