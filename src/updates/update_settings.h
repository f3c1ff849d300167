#pragma once
// The settings of the application's own updates: where the feed is, the token its requests carry and the key
// every download must be signed with. The feed and the token may be pointed elsewhere by the environment (tests
// point the feed at a loopback stand-in); the key is compiled in and nothing at run time changes it.
#include <string>

namespace jev::UpdateSettings {

// JEV_DOMO_UPDATE_FEED_URL when set and not blank, else the build's feed (on the product site, https).
std::string feedURL();
// JEV_DOMO_APP_TOKEN when set and not blank, else the build's application token.
std::string appToken();
// The build's Ed25519 public key for downloads, base64 of its 32 raw bytes; empty when the build has none (then
// nothing downloaded is ever installed).
std::string publicKeyBase64();

}  // namespace jev::UpdateSettings
