/*
 * Turns a saved snapshot, a release payload and a glimmer reply into small values for a page, and
 * resolves the paths of the snapshot and the sound. A snapshot passes through readSnapshot and
 * then skyOf, each of which gives nullopt rather than an error when the data has the wrong shape.
 * The functions keep no state between calls, so they can be called in any order.
 */
#include "setup/home_sky.h"

#include <fstream>

#include "app/text.h"
#include "setup/runtime_calls.h"

namespace jev::home_sky {

namespace fs = std::filesystem;

namespace {

// An empty array fails, and so does one with a single item of another kind: [{}, 3] is refused as
// a whole, not filtered.
bool nonEmptyArrayOfObjects(const Json& value) {
    if (!value.is_array() || value.empty()) return false;
    for (const Json& item : value)
        if (!item.is_object()) return false;
    return true;
}

}  // namespace

fs::path snapshotFile(const fs::path& supportDir) { return supportDir / "update-sky" / "snapshot-compact.json"; }

std::optional<Json> readSnapshot(const fs::path& supportDir) {
    std::error_code ec;
    const fs::path file = snapshotFile(supportDir);
    // The error_code overload reports a file system failure as false instead of throwing.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file);
    if (!in) return std::nullopt;
    // With exceptions turned off, broken JSON comes back as a discarded value, which is not an
    // object, so the next check covers it too.
    Json value = Json::parse(in, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

std::optional<Json> skyOf(const Json& snapshot) {
    if (!snapshot.is_object()) return std::nullopt;
    const auto nodes = snapshot.find("nodes");
    if (nodes == snapshot.end() || !nonEmptyArrayOfObjects(*nodes)) return std::nullopt;
    const auto edges = snapshot.find("explicit_edges");
    const auto counts = snapshot.find("counts");
    // Only the nodes are checked for shape. Edges and counts are copied as they are, and the
    // defaults apply when the key is missing, not when it holds null.
    return Json{{"nodes", *nodes},
                {"explicit_edges", edges != snapshot.end() ? *edges : Json::array()},
                {"counts", counts != snapshot.end() ? *counts : Json::object()}};
}

BackOn backOnOf(const Json& release, const std::string& buildVersion) {
    BackOn out;
    out.version = buildVersion;
    if (!release.is_object()) return out;
    const auto version = release.find("version");
    if (version != release.end() && version->is_string()) out.version = version->get<std::string>();
    const auto notes = release.find("notes");
    if (notes == release.end() || !notes->is_array()) return out;
    // Notes that are not strings or are blank are passed over: [3, "  ", " Faster start "] gives
    // "Faster start".
    for (const Json& note : *notes) {
        if (!note.is_string()) continue;
        const std::string trimmed = trimWhitespaceAndNewlines(note.get<std::string>());
        if (!trimmed.empty()) {
            out.note = trimmed;
            break;
        }
    }
    return out;
}

std::optional<Json> glimmerPush(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto rows = reply.find("rows");
    if (rows == reply.end() || !nonEmptyArrayOfObjects(*rows)) return std::nullopt;
    return Json{{"rows", *rows}};
}

// The 0 is appended straight to the constant's path, so that path has to end just where this
// number belongs.
std::string glimmersPath() { return std::string(RuntimeCalls::kGlimmers.path) + "0&limit=1500"; }

std::optional<fs::path> wakingSoundFile(const fs::path& resourcesDir) {
    std::error_code ec;
    // Order matters: the copy in "sounds" wins when both files exist.
    for (const fs::path& candidate : {resourcesDir / "sounds" / "jev-ready.mp3", resourcesDir / "jev-ready.mp3"})
        if (fs::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
}

}  // namespace jev::home_sky
