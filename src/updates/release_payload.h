#pragma once
// What the pages after an update say about the release: its version and notes, from the sky snapshot saved before
// the update when it was saved for this very build, else from the notes shipped with this build.
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// {"version", "notes" (array of strings), "notes_source"}. When the snapshot's "release" object names this build
// as its "target_version": that version, its "notes" (strings only; [] when not an array) and its "notes_source"
// ("none" when not a string). Otherwise this build's version, the strings of the bundled "release-notes.json"
// array (none when missing or unreadable) and "bundled" when there are some, else "none".
nlohmann::json updateReleasePayload(const nlohmann::json& snapshot, const std::string& buildVersion,
                                    const std::filesystem::path& resourcesDir);

// What an application update found in its feed says of itself.
struct AppcastRelease {
    std::string displayVersion;
    std::string build;
    std::string description;  // may be HTML; empty when absent
    std::optional<std::string> releaseNotesURL;
};
// Fetches a release-notes page's lines and calls back once (releaseNotesFromReleaseNotesURL in the product).
using ReleaseNotesFetcher =
    std::function<void(const std::string& url, std::function<void(std::vector<std::string>)> done)>;
// The release payload {"target_version", "target_build", "notes", "notes_source", "captured_at"}: the
// description's lines ("appcast_description"), else the release-notes page's ("release_notes_url", or "none" when
// it gave nothing), else none. `done` runs once, after the page when one is asked.
void updateReleasePayload(const AppcastRelease& item, const std::string& capturedAt, const ReleaseNotesFetcher& fetch,
                          std::function<void(nlohmann::json)> done);

// Puts the release payload under "release" of the snapshot file (a missing or unreadable one starts as
// {"nodes": [], "explicit_edges": [], "counts": {}, "surfaces": `surfaces`}), through the update-sky guarded
// write; a failure logs "[update] release payload stage failed: ..." and leaves the file as it was.
void stageUpdateReleasePayload(const std::filesystem::path& support, const nlohmann::json& payload,
                               const nlohmann::json& surfaces);
// Removes "release" from the snapshot file when it has one (the folder is not created); a failure logs
// "[update] release payload clear failed: ...".
void clearStagedUpdateReleasePayload(const std::filesystem::path& support);

// The release payload staged in <support>/update-sky/snapshot-compact.json when its "target_version" is exactly
// this build's version; none otherwise (also when the file is missing or not a JSON object).
std::optional<nlohmann::json> stagedUpdateReleasePayloadFromSnapshot(const std::filesystem::path& support,
                                                                     const std::string& buildVersion);

}  // namespace jev
