#pragma once
// Addresses of the product's own services. Each is a setting: the environment can point it elsewhere (tests
// point them at loopback servers), and the built-in value is the default.
#include <string>
#include <string_view>

namespace jev {

// The setting `name`: the environment's value, trimmed, when set and not blank, else `builtIn`.
std::string setting(const char* name, const std::string& builtIn);

// The product web site's host name, shown and linked on the welcome page and in trouble pages.
// JEV_DOMO_SITE_HOST when set and not blank, else "jev.app".
std::string productSiteHost();

// Docker Desktop's installation page, opened when the operator asks for Docker Desktop and it is not installed.
// JEV_DOMO_DOCKER_INSTALL_URL when set and not blank, else Docker's page for installing it on Linux.
std::string dockerDesktopInstallURL();

// A port as written in a setting: 1 to 5 digits naming 1 to 65535.
bool isUsablePort(std::string_view text);

}  // namespace jev
