#pragma once
// Where the operator lands once an update has settled, the set-up stage worth returning to, and the updating
// page's text with its payload placed. Pure decisions; the wiring does the window work.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "setup/road/first_conversation.h"

namespace jev {

enum class UpdateLandingKind {
    Lantern,     // set-up complete with a pending entry: the compact window on "memories"
    SetupPage,   // set-up unfinished with a token: the saved set-up page (or the tools page)
    VerifyOnly,  // the web interface is on screen: it stays, only the tool connections are checked
    Ready,       // the ready landing
};

UpdateLandingKind chooseUpdateLanding(bool setupComplete, bool pendingEntry, bool hasMcpToken,
                                      const std::string& pageURI);

// The "onboarding_stage" of <deploy>/.jev-domo-state.json unless empty, "updating" or "ready"; none on any failure.
std::optional<std::string> savedOnboardingStage(const std::optional<std::filesystem::path>& deployDir);

// The updating page's payload, in this order: "snapshot" (<support>/update-sky/snapshot-compact.json when it holds
// a JSON object, else an empty sky with the launch tools), "release" (for that snapshot), "mode", "timing" and
// "jev_name" (trimmed; "Jev" when blank).
nlohmann::json updatingPagePayload(const std::filesystem::path& support, const nlohmann::json& launchSurfaces,
                                   const std::string& buildVersion, const std::filesystem::path& resourcesDir,
                                   const std::string& mode, const nlohmann::json& timing, const std::string& jevName);

// The page resource with "__JEV_UPDATE_PAYLOAD__" replaced by the payload as script-safe JSON ("{}" when the
// payload is not an object).
std::string updatingPageHTML(const std::string& resource, const nlohmann::json& payload);

}  // namespace jev
