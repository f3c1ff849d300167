/*
 * Chooses the landing after an update, reads back the saved set-up stage and builds the updating
 * page. A missing or malformed state or snapshot file leads to no stage or a default snapshot,
 * because the JSON is parsed without exceptions. updatingPagePayload produces the kind of object
 * that updatingPageHTML places into the page text. No state is kept between calls.
 */
#include "setup/update_landing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "app/escape.h"
#include "app/text.h"
#include "updates/release_payload.h"

namespace jev {

UpdateLandingKind chooseUpdateLanding(bool setupComplete, bool pendingEntry, bool hasMcpToken,
                                      const std::string& pageURI) {
    if (setupComplete && pendingEntry) return UpdateLandingKind::Lantern;
    if (!setupComplete && hasMcpToken) return UpdateLandingKind::SetupPage;
    const auto colon = pageURI.find(':');
    if (colon == std::string::npos) return UpdateLandingKind::Ready;
    std::string scheme = pageURI.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "http" || scheme == "https") return UpdateLandingKind::VerifyOnly;
    return UpdateLandingKind::Ready;
}

std::optional<std::string> savedOnboardingStage(const std::optional<std::filesystem::path>& deployDir) {
    if (!deployDir) return std::nullopt;
    std::ifstream in(*deployDir / ".jev-domo-state.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const auto state = nlohmann::json::parse(text.str(), nullptr, false);
    // Broken JSON parses to a discarded value, which is not an object, so it ends here as well.
    if (!state.is_object()) return std::nullopt;
    const auto it = state.find("onboarding_stage");
    if (it == state.end() || !it->is_string()) return std::nullopt;
    const auto stage = it->get<std::string>();
    if (stage.empty() || stage == "updating" || stage == "ready") return std::nullopt;
    return stage;
}

nlohmann::json updatingPagePayload(const std::filesystem::path& support, const nlohmann::json& launchSurfaces,
                                   const std::string& buildVersion, const std::filesystem::path& resourcesDir,
                                   const std::string& mode, const nlohmann::json& timing, const std::string& jevName) {
    nlohmann::json snapshot;
    if (std::ifstream in{support / "update-sky" / "snapshot-compact.json", std::ios::binary}) {
        std::stringstream text;
        text << in.rdbuf();
        snapshot = nlohmann::json::parse(text.str(), nullptr, false);
    }
    // Covers a missing file, broken JSON and JSON of another type alike, so the payload below
    // always holds an object as its snapshot.
    if (!snapshot.is_object())
        snapshot = {{"nodes", nlohmann::json::array()},
                    {"explicit_edges", nlohmann::json::array()},
                    {"counts", nlohmann::json::object()},
                    {"surfaces", launchSurfaces}};
    nlohmann::json payload = nlohmann::json::object();
    payload["snapshot"] = snapshot;
    payload["release"] = updateReleasePayload(snapshot, buildVersion, resourcesDir);
    // An empty mode counts as "native"; any other word becomes "docker".
    payload["mode"] = mode == "native" || mode.empty() ? "native" : "docker";
    payload["timing"] = timing;
    const std::string name = trimWhitespaceAndNewlines(jevName);
    payload["jev_name"] = name.empty() ? "Jev" : name;
    return payload;
}

std::string updatingPageHTML(const std::string& resource, const nlohmann::json& payload) {
    static const std::string kPlaceholder = "__JEV_UPDATE_PAYLOAD__";
    // jsonForScript writes "<" as \u003c, so a title holding "</script>" cannot end the page's script early.
    const std::string json = payload.is_object() ? jsonForScript(payload) : std::string("{}");
    std::string out = resource;
    // The search goes on behind the inserted JSON. Starting again inside it would loop without end
    // if the payload itself held the placeholder.
    for (auto at = out.find(kPlaceholder); at != std::string::npos; at = out.find(kPlaceholder, at + json.size()))
        out.replace(at, kPlaceholder.size(), json);
    return out;
}

}  // namespace jev
