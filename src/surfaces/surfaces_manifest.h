#pragma once
// The surfaces manifest ("surfaces-written.json" in the support folder): the application's own record of its work
// on the operator's tools. Every read and every read-modify-write in this process goes through one lock, so two
// writers on different threads never lose each other's update. A manifest that exists but cannot be read is never
// replaced (writes are refused and logged); one that is not a JSON object is moved aside as
// "surfaces-written.json.corrupt-<UTC time>" and then reads as empty.
#include <filesystem>
#include <memory>
#include <functional>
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
// Writes the whole object pretty-printed with sorted keys, atomically (0600; the support folder is made first).
// Logs "[surfaces] could not persist manifest: <why>" and answers false on failure, also when the file on disk
// cannot be read (it is left as it is).
bool write(const std::filesystem::path& support, const Json& manifest);
// One locked read-modify-write: `change` edits the object read and answers whether it is to be written. Answers
// the write's result, true when nothing had to be written.
bool update(const std::filesystem::path& support, const std::function<bool(Json&)>& change);

// The manifest's "installId"; when it is missing or empty, a new UUID is stored. Once made, the id is kept for the
// process: when it could not be saved, later calls answer the same id and try to save it again.
std::string installId(const std::filesystem::path& support);

// What a recorded surface carries, taken when it is recorded.
struct SurfaceRecordFacts {
    std::string serverName;   // mcpServerName
    std::string url;          // mcpURL
    std::string appVersion;   // the application's version
    std::string persona;      // "jev" or "memory"
    std::string at;           // ISO 8601, UTC
    std::string displayName;  // for the error sentence
};
// Records the surface as connected with a complete guidance receipt (Codex's with its hooks step). Throws
// SetupRequestFailure "Jev connected <display name> but could not persist its update receipt" when the write fails.
void recordSurfaceWritten(const std::filesystem::path& support, const std::string& surface,
                          const SurfaceRecordFacts& facts, const std::string& assistantName);
// A surface's record ("surfaces") and receipt ("guidanceReceipts") as they stand, each none when absent.
struct SurfaceRecord {
    std::shared_ptr<const Json> record;
    std::shared_ptr<const Json> receipt;
};
SurfaceRecord surfaceRecordOf(const Json& manifest, const std::string& surface);
// Puts the surface's record and receipt back as they were taken (removing one that was absent); a map of another
// type than an object is left as it is unless something must be put back into it.
void putBackSurfaceRecord(Json& manifest, const std::string& surface, const SurfaceRecord& before);
// Removes the surface's record and receipt; writes nothing when "surfaces" is not an object.
void forgetSurfaceWritten(const std::filesystem::path& support, const std::string& surface);
// Records an owed revocation at `at` (replacing an earlier one); logs and answers whether it was saved.
bool recordRevokeOwed(const std::filesystem::path& support, const std::string& surface, const std::string& at);
// Removes an owed revocation; true without touching the file when nothing was owed.
bool clearRevokeOwed(const std::filesystem::path& support, const std::string& surface);
bool revokeIsOwed(const Json& manifest, const std::string& surface);

// The Codex hooks step sentence of its receipt.
std::string codexHooksStep(const std::string& assistantName);

// surfaces.<surface>.name, when it is text.
std::optional<std::string> recordedServerName(const Json& manifest, const std::string& surface);
// The recorded server name (an empty one counts), else the current one.
std::string surfaceServerName(const Json& manifest, const std::string& surface, const std::string& current);
// The keys of "surfaces" (the surfaces recorded as connected); empty when there is none.
std::vector<std::string> recordedSurfaces(const Json& manifest);
// "retiredServerNames" as texts (absent, or of another type, counts as empty; members that are not text are
// skipped).
std::vector<std::string> retiredServerNames(const Json& manifest);

// "http://127.0.0.1:" + port + "/mcp"; a port that is absent or blank gives 8211, and so does one that is not a
// port number (1 to 65535, digits only), with a log line.
std::string mcpURLForPort(const std::optional<std::string>& port);
// The port of that URL, by the same rule.
std::string mcpPortFor(const std::optional<std::string>& port);

// The process's kept install ids are forgotten (a test's fresh start).
void forgetKeptInstallIdsForTesting();
// Test seam: every manifest write of this process first asks `check`, and one it refuses fails as a full disk
// would (a failure between two writes of one step). None (the default) refuses nothing.
void setWriteCheckForTesting(std::function<bool(const Json&)> check);

}  // namespace jev::SurfacesManifest
