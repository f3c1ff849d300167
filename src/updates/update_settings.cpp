/*
 * Supplies the update feed, token and public key: the first two go through setting() with a build
 * macro as the fallback, while the key is the macro alone.
 */
#include "updates/update_settings.h"

#include "app/settings.h"

#ifndef JEV_UPDATE_FEED_URL
#error "JEV_UPDATE_FEED_URL is a build setting"
#endif
#ifndef JEV_APP_TOKEN
#error "JEV_APP_TOKEN is a build setting"
#endif
#ifndef JEV_UPDATE_PUBLIC_KEY
#error "JEV_UPDATE_PUBLIC_KEY is a build setting"
#endif

namespace jev::UpdateSettings {

std::string feedURL() { return setting("JEV_DOMO_UPDATE_FEED_URL", JEV_UPDATE_FEED_URL); }
std::string appToken() { return setting("JEV_DOMO_APP_TOKEN", JEV_APP_TOKEN); }
std::string publicKeyBase64() { return JEV_UPDATE_PUBLIC_KEY; }

}  // namespace jev::UpdateSettings
