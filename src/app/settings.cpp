#include "app/settings.h"

#include <cstdlib>

#include "app/text.h"

namespace jev {

std::string productSiteHost() {
    const char* v = std::getenv("JEV_DOMO_SITE_HOST");
    if (v && !isBlank(v)) return trimWhitespaceAndNewlines(v);
    return "jev.app";
}

std::string dockerDesktopInstallURL() {
    const char* v = std::getenv("JEV_DOMO_DOCKER_INSTALL_URL");
    if (v && !isBlank(v)) return trimWhitespaceAndNewlines(v);
    return "https://docs.docker.com/desktop/setup/install/linux/";
}

}  // namespace jev
