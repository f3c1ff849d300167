#include "updates/release_payload.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace jev {

namespace {

using Json = nlohmann::json;

Json stringsOf(const Json& value) {
    Json out = Json::array();
    if (!value.is_array()) return out;
    for (const Json& item : value)
        if (item.is_string()) out.push_back(item);
    return out;
}

}  // namespace

Json updateReleasePayload(const Json& snapshot, const std::string& buildVersion, const std::filesystem::path& resourcesDir) {
    if (snapshot.is_object()) {
        const auto release = snapshot.find("release");
        if (release != snapshot.end() && release->is_object()) {
            const auto target = release->find("target_version");
            if (target != release->end() && target->is_string() && target->get<std::string>() == buildVersion) {
                const auto source = release->find("notes_source");
                return Json{{"version", buildVersion},
                            {"notes", stringsOf(release->value("notes", Json()))},
                            {"notes_source", source != release->end() && source->is_string() ? *source : Json("none")}};
            }
        }
    }
    Json notes = Json::array();
    if (std::ifstream in{resourcesDir / "release-notes.json"}) notes = stringsOf(Json::parse(in, nullptr, false));
    const bool some = !notes.empty();
    return Json{{"version", buildVersion}, {"notes", std::move(notes)}, {"notes_source", some ? "bundled" : "none"}};
}

}  // namespace jev
