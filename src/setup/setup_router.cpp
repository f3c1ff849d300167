/*
 * Maps a saved page id to the page to reopen through exact comparisons, with an unknown or empty
 * id falling through to the welcome page. Members left out of a returned route keep their
 * defaults: no key wait and no scan.
 */
#include "setup/setup_router.h"

namespace jev {

SetupRoute routeSetupPage(const std::string& page, const SetupRouterFacts& facts) {
    using D = SetupDestination;
    using Scan = SetupRoute::Scan;
    if (page == "soul") return {facts.restorePending ? D::apiKey : D::soul};
    if (page == "api-key") {
        // A waiting restore outranks a saved key: the plain model step opens even when the runtime
        // holds one.
        if (!facts.tokenSaved || facts.restorePending) return {D::apiKey, true};
        return {facts.useWithDraftKnown ? D::apiKeyWelcomeBack : D::useWith, true, Scan::whenIncomplete};
    }
    if (page == "detecting") return {D::detecting};
    if (page == "areas" || page == "use-with") return {D::useWith};
    if (page == "connect") return {D::selection, false, Scan::whenIncomplete};
    if (page == "surfaces") return {D::surfaces, false, Scan::always};
    if (page == "surface-failures") return {D::surfaceFailures};
    if (page == "telegram") return {D::useWith, false, Scan::whenIncomplete};
    if (page == "indexing" || page == "recovery-key") return {D::recoveryKeyOffer};
    if (page == "birth-conversation") return {D::birthConversation};
    if (page == "installing" || page == "introduce") return {D::introduce};
    if (page == "getting-ready") return {facts.tokenSaved || facts.busy ? D::useWith : D::introduce};
    if (page == "restored") return {D::restored};
    return {D::welcome};
}

}  // namespace jev
