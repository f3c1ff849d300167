// The two pieces of the hosted-key flow that the e-mail link and the Settings messages own, in the least form
// that the check of a collected key and free credit need until those land (at the merge their own versions
// replace this file): the adoption of a collected key, and the Settings save, which is still a named stand-in.
#include "app/log.h"
#include "models/models.h"

namespace jev {

void Models::adoptJevKey(const std::string& key, const std::string& baseURL) {
    changeChoice([&](ModelChoice& c) {
        c.provider = "jev";
        c.providerKey = key;
        c.providerBaseURL = baseURL;
        c.chosenModel = "jev-chat";
        c.verifiedModelProbe.reset();
    });
    checkSponsoredKey();
}

void Models::saveJevKeyFromSettings() { logLine("[jevs-model] not yet: the Settings save of a collected key"); }

}  // namespace jev
