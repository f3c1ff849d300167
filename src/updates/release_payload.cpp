/*
 * Carries a release's version and notes across an update by way of the "release" object in the
 * snapshot file. The first updateReleasePayload builds that object from a feed item, and the stage
 * and clear functions write and remove it. The two readers accept it when its "target_version"
 * equals the given build version, so the keys written by the builder must stay in step with those
 * they look up. The second updateReleasePayload reshapes it for the pages and falls back to the
 * bundled notes.
 */
#include "updates/release_payload.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/text.h"
#include "updates/release_notes.h"
#include "updates/update_timing.h"

namespace jev {

namespace {

using Json = nlohmann::json;

// Anything but an array gives [], including the discarded value that a failed parse returns, so
// callers need no check of their own.
Json stringsOf(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const Json& item : value)
        if (item.is_string()) out.push_back(item);
    return out;
}

}  // namespace

void updateReleasePayload(const AppcastRelease& item, const std::string& capturedAt, const ReleaseNotesFetcher& fetch,
                          std::function<void(Json)> done) {
    const std::string build = trimWhitespaceAndNewlines(item.build);
    std::string display = trimWhitespaceAndNewlines(item.displayVersion);
    // A blank display version takes the build's: " " with build "412 " gives "412" for both. The
    // readers later match on this value.
    if (display.empty()) display = build;
    // Captures copies, because the fetch may call back after `item` and `capturedAt` are gone.
    auto payload = [display, build, capturedAt](const std::vector<std::string>& notes, const char* source) {
        return Json{{"target_version", display}, {"target_build", build}, {"notes", notes}, {"notes_source", source},
                    {"captured_at", capturedAt}};
    };
    const auto lines = UpdatePolicy::releaseNoteLines(plainTextFromHTMLFragment(item.description));
    // Usable lines in the description settle it and no page is fetched. Here and in the next line
    // `done` runs before this function returns.
    if (!lines.empty()) return done(payload(lines, "appcast_description"));
    if (!item.releaseNotesURL || !fetch) return done(payload({}, "none"));
    // `done` runs as often as the fetcher calls back, so the fetcher must do so exactly once.
    fetch(*item.releaseNotesURL, [payload, done = std::move(done)](std::vector<std::string> fetched) {
        done(payload(fetched, fetched.empty() ? "none" : "release_notes_url"));
    });
}

void stageUpdateReleasePayload(const std::filesystem::path& support, const Json& payload, const Json& surfaces) {
    try {
        std::filesystem::create_directories(UpdateSky::folder(support));
        const auto file = UpdateSky::snapshotFile(support);
        // An existing snapshot keeps its other keys, and `surfaces` is then ignored; it counts
        // only when a new snapshot is started.
        Json snapshot = UpdateSky::readObject(file).value_or(Json{{"nodes", Json::array()},
                                                                  {"explicit_edges", Json::array()},
                                                                  {"counts", Json::object()},
                                                                  {"surfaces", surfaces}});
        snapshot["release"] = payload;
        UpdateSky::write(file, snapshot);
    } catch (const std::exception& e) {
        logLine(std::string("[update] release payload stage failed: ") + e.what());
    }
}

void clearStagedUpdateReleasePayload(const std::filesystem::path& support) {
    const auto file = UpdateSky::snapshotFile(support);
    auto snapshot = UpdateSky::readObject(file);
    // Without a "release" the file is not rewritten.
    if (!snapshot || !snapshot->contains("release")) return;
    snapshot->erase("release");
    try {
        UpdateSky::write(file, *snapshot);
    } catch (const std::exception& e) {
        logLine(std::string("[update] release payload clear failed: ") + e.what());
    }
}

std::optional<Json> stagedUpdateReleasePayloadFromSnapshot(const std::filesystem::path& support,
                                                          const std::string& buildVersion) {
    const auto snapshot = UpdateSky::readObject(UpdateSky::snapshotFile(support));
    if (!snapshot) return std::nullopt;
    const auto release = snapshot->find("release");
    if (release == snapshot->end() || !release->is_object()) return std::nullopt;
    const auto target = release->find("target_version");
    // The type is checked first because get would throw on a non-string. The match is exact text,
    // so "2.1" does not match "2.1.0", and a payload staged for another version is passed over.
    if (target == release->end() || !target->is_string() || target->get<std::string>() != buildVersion)
        return std::nullopt;
    // Handed back as staged, with its "target_" keys, not in the shape the pages get.
    return *release;
}

Json updateReleasePayload(const Json& snapshot, const std::string& buildVersion, const std::filesystem::path& resourcesDir) {
    if (snapshot.is_object()) {
        const auto release = snapshot.find("release");
        if (release != snapshot.end() && release->is_object()) {
            const auto target = release->find("target_version");
            // A match is final: even when its notes are empty, the bundled file is not consulted.
            if (target != release->end() && target->is_string() && target->get<std::string>() == buildVersion) {
                const auto source = release->find("notes_source");
                return Json{{"version", buildVersion},
                            {"notes", stringsOf(release->value("notes", Json()))},
                            {"notes_source", source != release->end() && source->is_string() ? *source : Json("none")}};
            }
        }
    }
    Json notes = Json::array();
    // The last argument turns parse exceptions off, so a malformed file gives no notes instead of
    // an error.
    if (std::ifstream in{resourcesDir / "release-notes.json"}) notes = stringsOf(Json::parse(in, nullptr, false));
    // Must be worked out before the return, where `notes` is moved from ahead of the choice of
    // source.
    const bool some = !notes.empty();
    return Json{{"version", buildVersion}, {"notes", std::move(notes)}, {"notes_source", some ? "bundled" : "none"}};
}

}  // namespace jev
