#include "surfaces/surfaces_manifest.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/log.h"
#include "app/pretty_json.h"
#include "app/uuid.h"

namespace jev::SurfacesManifest {

namespace fs = std::filesystem;

fs::path url(const fs::path& support) { return support / kFileName; }

Json read(const fs::path& support) {
    const auto text = readFile(url(support), nullptr, nullptr, kSmallFileReadLimit);
    if (!text) return Json::object();
    Json manifest = Json::parse(*text, nullptr, false);
    return manifest.is_object() ? manifest : Json::object();
}

bool write(const fs::path& support, const Json& manifest) {
    std::error_code ec;
    if (!fs::is_directory(support, ec)) {
        fs::create_directories(support, ec);
        if (!ec) fs::permissions(support, fs::perms::owner_all, ec);
    }
    std::string error;
    if (!ec && writeFileAtomicPrivate(url(support), prettyJson(manifest), &error)) return true;
    logLine("[surfaces] could not write " + url(support).string() + ": " + (ec ? ec.message() : error));
    return false;
}

std::string installId(const fs::path& support) {
    Json manifest = read(support);
    const auto it = manifest.find("installId");
    if (it != manifest.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    const std::string id = uuidV4();
    manifest["installId"] = id;
    write(support, manifest);
    return id;
}

std::optional<std::string> recordedServerName(const Json& manifest, const std::string& surface) {
    const auto surfaces = manifest.find("surfaces");
    if (surfaces == manifest.end() || !surfaces->is_object()) return std::nullopt;
    const auto record = surfaces->find(surface);
    if (record == surfaces->end() || !record->is_object()) return std::nullopt;
    const auto name = record->find("name");
    if (name == record->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

std::vector<std::string> recordedSurfaces(const Json& manifest) {
    std::vector<std::string> ids;
    const auto surfaces = manifest.find("surfaces");
    if (surfaces == manifest.end() || !surfaces->is_object()) return ids;
    for (const auto& item : surfaces->items()) ids.push_back(item.key());
    return ids;
}

std::vector<std::string> retiredServerNames(const Json& manifest) {
    std::vector<std::string> names;
    const auto list = manifest.find("retiredServerNames");
    if (list == manifest.end() || !list->is_array()) return names;
    for (const Json& name : *list)
        if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

}  // namespace jev::SurfacesManifest
