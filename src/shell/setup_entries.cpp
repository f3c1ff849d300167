#include "shell/setup_entries.h"

#include <algorithm>

#include "app/text.h"

namespace jev::setup_entries {

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    if (lead >= 0xe0) return 3;
    if (lead >= 0xc2 && lead < 0xe0) return 2;
    return 1;
}

// True when every code point is neither "@" nor white space, and there is at least one.
bool plainRun(const std::string& s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(s[i])), s.size() - i);
        const std::string_view cp(s.data() + i, n);
        if (cp == "@" || isBlank(cp)) return false;
        i += n;
    }
    return true;
}

}  // namespace

bool looksLikeEmail(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos) return false;
    const std::string local = email.substr(0, at);
    const std::string domain = email.substr(at + 1);
    if (!plainRun(local) || !plainRun(domain)) return false;
    // Some dot with text on both sides (the runs around it hold no "@" or space, as checked above).
    for (std::size_t i = 1; i + 1 < domain.size(); ++i)
        if (domain[i] == '.') return true;
    return false;
}

std::optional<std::string> accountRefusal(bool termsAccepted, const std::string& email, const std::string& password,
                                          const std::string& displayName) {
    if (!termsAccepted) return "Please agree to the Jev terms to continue.";
    if (!looksLikeEmail(email)) return "Add the email address you want to use when signing into " + displayName + ".";
    if (characterCount(password) < kPasswordMinimum) return "Choose a Jev password with at least 8 characters.";
    return std::nullopt;
}

std::optional<std::string> identityRefusal(const std::string& operatorName, const std::string& jevName,
                                           const std::string& displayName) {
    if (operatorName.empty()) return "Add your name so " + displayName + " knows who it's talking to.";
    if (characterCount(operatorName) > kOperatorNameLimit) return "That name's a little long. Keep it under 80 characters.";
    if (jevName.empty()) return "Give your Jev a name. 'Jev' works well if you like it.";
    if (characterCount(jevName) > kJevNameLimit)
        return "Keep the Jev name to " + std::to_string(kJevNameLimit) + " characters or fewer.";
    return std::nullopt;
}

}  // namespace jev::setup_entries

// ---- Rows ----------------------------------------------------------------------------------------------------

#include <nlohmann/json.hpp>

#include "app/features/restore_api.h"
#include "app/features/setup_api.h"
#include "app/iso_time.h"
#include "app/jev_domo_app.h"
#include "shell/page_values.h"
#include "shell/shell.h"

namespace jev {

namespace {

void storeAccount(SetupApi& setup, const Json& body) {
    setup.adminAccountEmail = page::trimmedText(body, "adminEmail");
    setup.adminAccountPassword = page::trimmedText(body, "adminPassword");
}

void storeIdentity(SetupApi& setup, const Json& body) {
    setup.operatorName = page::trimmedText(body, "operatorName");
    setup.operatorAbout = page::trimmedText(body, "operatorAbout");
    const Json none;
    setup.operatorPersona = JevDomoApp::sanitizedPersona(body.contains("operatorPersona") ? body["operatorPersona"] : none);
    setup.operatorPersonaAlso = JevDomoApp::sanitizedPersonaList(
        body.contains("operatorPersonaAlso") ? body["operatorPersonaAlso"] : none, setup.operatorPersona.value_or(""));
    setup.jevName = page::trimmedText(body, "jevName");
}

}  // namespace

void addSetupEntryRoutes(JevDomoApp& app, Shell& shell) {
    RouteTable& routes = shell.bridge().routes();
    const auto trusted = RouteTrust::trustedPage;

    routes.add({"draftWelcome", trusted, [&app](const PageCall& call) { storeAccount(app.setup(), call.body); }});

    routes.add({"welcomeAccount", trusted, [&app](const PageCall& call) {
                    SetupApi& setup = app.setup();
                    storeAccount(setup, call.body);
                    const bool accepted = page::flag(call.body, "termsAccepted");
                    if (auto refusal = setup_entries::accountRefusal(accepted, setup.adminAccountEmail,
                                                                     setup.adminAccountPassword, app.displayName())) {
                        setup.loadWelcomePage(*refusal);
                        return;
                    }
                    if (!app.termsCurrentAccepted()) {
                        app.terms().recordAcceptance(app.terms().version(), iso8601Now());
                        app.updateStateFile(Json{{"terms_accepted_version", app.terms().acceptedVersion()},
                                                 {"terms_accepted_at", app.terms().acceptedAt()}});
                    }
                    setup.loadSoulPage("");
                }});

    routes.add({"draftSoul", trusted, [&app](const PageCall& call) { storeIdentity(app.setup(), call.body); }});

    routes.add({"soul", trusted, [&app](const PageCall& call) {
                    SetupApi& setup = app.setup();
                    storeIdentity(setup, call.body);
                    if (auto refusal = setup_entries::identityRefusal(setup.operatorName, setup.jevName, app.displayName())) {
                        setup.loadSoulPage(*refusal);
                        return;
                    }
                    if (app.restore().pendingRestoreArchive)
                        setup.loadApiKeyPage("", false);
                    else if (app.supportFiles().mcpToken())
                        setup.loadAreasPage();
                    else
                        setup.startJev();
                }});
}

}  // namespace jev
