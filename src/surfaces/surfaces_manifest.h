#pragma once
// The least of the surfaces manifest ("surfaces-written.json" in the support folder) that the writers read: the
// install's identity, the server names recorded per connected surface and the retired server names. The
// connections work owns the rest of the record.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace jev::SurfacesManifest {

using Json = nlohmann::json;

inline constexpr const char* kFileName = "surfaces-written.json";

std::filesystem::path url(const std::filesystem::path& support);
// The manifest's object; an empty object when the file is missing, unreadable or not a JSON object.
Json read(const std::filesystem::path& support);
// Writes the object pretty-printed with sorted keys, atomically (0600, the folder created 0700 when missing).
// Logs and answers false on failure.
bool write(const std::filesystem::path& support, const Json& manifest);

// The manifest's "installId"; when it is missing or empty, a new UUID is stored (and answered even when the
// manifest cannot be written).
std::string installId(const std::filesystem::path& support);

// surfaces.<surface>.name, when it is text.
std::optional<std::string> recordedServerName(const Json& manifest, const std::string& surface);
// The keys of "surfaces" (the surfaces recorded as connected); empty when there is none.
std::vector<std::string> recordedSurfaces(const Json& manifest);
// "retiredServerNames" as texts (absent, or of another type, counts as empty; members that are not text are
// skipped).
std::vector<std::string> retiredServerNames(const Json& manifest);

}  // namespace jev::SurfacesManifest
