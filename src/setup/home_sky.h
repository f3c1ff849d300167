#pragma once
// The woken home page's decisions, as functions over values: the sky drawn from the snapshot the update step
// saved, what the card says after an update, the glimmers pushed when there is no sky, and where the waking
// sound is found.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace jev::home_sky {

using Json = nlohmann::json;

// The snapshot the update step saves in the support folder.
std::filesystem::path snapshotFile(const std::filesystem::path& supportDir);
// The snapshot file as a JSON object; none when it is missing, unreadable or not an object.
std::optional<Json> readSnapshot(const std::filesystem::path& supportDir);

// The sky of a snapshot: {"nodes", "explicit_edges" ([] when missing), "counts" ({} when missing)}; none when
// "nodes" is not a non-empty array of objects.
std::optional<Json> skyOf(const Json& snapshot);

// What the card says after an update, from the release payload: the version (this build's when the payload's
// is not a string) and the first note that is not blank, trimmed ("" when none). Both plain text.
struct BackOn {
    std::string version;
    std::string note;
    bool operator==(const BackOn&) const = default;
};
BackOn backOnOf(const Json& release, const std::string& buildVersion);

// The push of a glimmer reply: {"rows": rows} when "rows" is a non-empty array of objects; none otherwise
// (a reply that is not an object, no rows, rows of other kinds).
std::optional<Json> glimmerPush(const Json& reply);
// The request the home page makes for its glimmers when it has no sky: the newest 1500 from the start.
std::string glimmersPath();

// The waking sound among the resources: "sounds/jev-ready.mp3", else "jev-ready.mp3" at the top; none when
// neither is a file.
std::optional<std::filesystem::path> wakingSoundFile(const std::filesystem::path& resourcesDir);
// Its volume, and the system sound played in its place.
inline constexpr double kWakingSoundVolume = 0.9;
inline constexpr const char* kWakingSystemSound = "Glass";

}  // namespace jev::home_sky
