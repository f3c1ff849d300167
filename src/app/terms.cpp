// The terms gate: the runtime runs only under terms that the operator has accepted.
#include "app/terms.h"

#include <nlohmann/json.hpp>

#include "app/features/page_models.h"
#include "app/files.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "platform/main_loop.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {

TermsGate::TermsGate(const SupportFiles& files, TermsGateHost& host) : files_(files), host_(host) {}

void TermsGate::recordAcceptance(std::string version, std::string at) {
    acceptedVersion_ = std::move(version);
    acceptedAt_ = std::move(at);
}

// The exact shipped version counts at any stage; an older one counts only once set-up is finished.
// With 2026-12-06 shipped and 2026-12-04 as the floor, an accepted 2026-12-05 then passes, while
// 2026-12-03, a later 2026-12-07 and an empty acceptance do not.
bool TermsGate::termsCurrentAccepted() const {
    const std::string& accepted = acceptedVersion_;
    if (accepted == version_) return true;
    // Versions are dates written YYYY-MM-DD, so text order is date order.
    if (files_.onboardingComplete() && !accepted.empty()) return setUpJevsNeed_ <= accepted && accepted <= version_;
    return false;
}

// Worked out afresh on each call, so recordAcceptance changes the answer at once and there is no
// flag to clear.
bool TermsGate::heldForTerms() const {
    return files_.mcpToken().has_value() && files_.onboardingComplete() && !termsCurrentAccepted();
}

void TermsGate::holdForTerms() {
    logLine("[terms] accepted " + (acceptedVersion_.empty() ? std::string("none") : acceptedVersion_) +
            ", this build ships " + version_ + "; holding Jev stopped");
    host_.enterSetupMode();
    // Noted before the services are stopped at the end, so that their stopping already counts as
    // the operator's wish.
    host_.noteOperatorStop();
    host_.setStatus("Waiting for the terms");
    showTermsGate();
    host_.stopServicesForTerms();
}

std::optional<TermsChange> parseTermsChange(std::string_view text, const std::string& termsVersion) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // ends at the next test.
    Json object = Json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    std::string fields[5];
    // The order must match the members of TermsChange, because the result is filled by position.
    const char* keys[5] = {"version", "what", "why", "scope", "if_you_decline"};
    for (int i = 0; i < 5; ++i) {
        auto it = object.find(keys[i]);
        if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        fields[i] = it->get<std::string>();
    }
    // A description left over from another build is ignored.
    if (fields[0] != termsVersion) return std::nullopt;
    return TermsChange{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

std::optional<TermsChange> termsChangeInfo(const fs::path& resourcesDir, const std::string& termsVersion) {
    auto text = readFile(resourcesDir / "TERMS-CHANGE.json");
    if (!text) return std::nullopt;
    return parseTermsChange(*text, termsVersion);
}

void TermsGate::showTermsGate() {
    if (!isMainThread()) {
        onMain(life_.guard([this] { showTermsGate(); }));
        return;
    }
    // The description is read again at each showing. When none qualifies the page is still shown,
    // just without it.
    host_.showTermsPage(TermsGatePage{termsChangeInfo(resourcesDir(), version_), host_.displayName(), version_});
}

}  // namespace jev
