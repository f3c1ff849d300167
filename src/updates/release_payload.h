#pragma once
// What the pages after an update say about the release: its version and notes, from the sky snapshot saved before
// the update when it was saved for this very build, else from the notes shipped with this build.
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace jev {

// {"version", "notes" (array of strings), "notes_source"}. When the snapshot's "release" object names this build
// as its "target_version": that version, its "notes" (strings only; [] when not an array) and its "notes_source"
// ("none" when not a string). Otherwise this build's version, the strings of the bundled "release-notes.json"
// array (none when missing or unreadable) and "bundled" when there are some, else "none".
nlohmann::json updateReleasePayload(const nlohmann::json& snapshot, const std::string& buildVersion,
                                    const std::filesystem::path& resourcesDir);

}  // namespace jev
