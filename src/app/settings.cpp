/*
 * Reads settings from the environment, falling back to built-in values, and checks ports written
 * as text.
 */
#include "app/settings.h"
#include "app/text.h"

#include <cstdlib>


namespace jev {

std::string setting(const char* name, const std::string& builtIn) {
    const char* v = std::getenv(name);
    if (v && !isBlank(v)) return trimWhitespaceAndNewlines(v);
    return builtIn;
}

std::string productSiteHost() { return setting("JEV_DOMO_SITE_HOST", "jev.app"); }

std::string dockerDesktopInstallURL() {
    return setting("JEV_DOMO_DOCKER_INSTALL_URL", "https://docs.docker.com/desktop/setup/install/linux/");
}

bool isUsablePort(std::string_view text) {
    // At most five digits keep the sum at 99999 or less, so it cannot overflow. Leading zeros are
    // allowed: "00080" counts as 80.
    if (text.empty() || text.size() > 5) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

}  // namespace jev
