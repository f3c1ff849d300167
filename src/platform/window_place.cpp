/*
 * Turns window places into JSON text and back, as one object keyed by window name. The four field
 * names are spelled out in both functions, so renaming one on a single side makes the reader skip
 * the entries.
 */
#include "platform/window_place.h"

#include <nlohmann/json.hpp>

namespace jev {

std::map<std::string, WindowPlace> parseWindowPlaces(const std::string& json) {
    std::map<std::string, WindowPlace> places;
    // With exceptions off, malformed text gives a discarded value, which also fails the object
    // check below.
    const nlohmann::json all = nlohmann::json::parse(json, nullptr, false);
    if (!all.is_object()) return places;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const auto& entry = it.value();
        if (!entry.is_object()) continue;
        auto number = [&entry](const char* key, double& out) {
            auto field = entry.find(key);
            if (field == entry.end() || !field->is_number()) return false;
            out = field->get<double>();
            return true;
        };
        WindowPlace place;
        if (!number("x", place.origin.x) || !number("y", place.origin.y) || !number("contentWidth", place.content.width) ||
            !number("contentHeight", place.content.height))
            continue;
        // A width of 0.5 drops the entry, 1 keeps it; the origin is unchecked, so negative corners
        // pass.
        if (place.content.width < 1 || place.content.height < 1) continue;
        places[it.key()] = place;
    }
    return places;
}

std::string formatWindowPlaces(const std::map<std::string, WindowPlace>& places) {
    nlohmann::json all = nlohmann::json::object();
    // A NaN or infinite number is dumped as null, so the reader later drops that entry.
    for (const auto& [name, place] : places)
        all[name] = {{"x", place.origin.x}, {"y", place.origin.y}, {"contentWidth", place.content.width},
                     {"contentHeight", place.content.height}};
    return all.dump();
}

}  // namespace jev
