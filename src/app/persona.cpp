/*
 * Reduces persona values from JSON to a fixed set of slugs, either one slug or a comma-joined
 * list. Both entry points trim and lowercase before comparing, and anything that is not text is
 * treated as empty.
 */
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/persona.h"
#include "app/text.h"

namespace jev {
namespace {

constexpr std::array<const char*, 4> kPersonaSlugs = {"developer", "product-manager", "designer", "founder"};

bool isPersonaSlug(const std::string& text) {
    for (const char* slug : kPersonaSlugs)
        if (text == slug) return true;
    return false;
}

std::string textOrEmpty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string normalised(std::string_view piece) { return toLowerUnicode(trimWhitespaceAndNewlines(piece)); }

}  // namespace

std::optional<std::string> sanitizedPersona(const Json& value) {
    std::string text = normalised(textOrEmpty(value));
    if (isPersonaSlug(text)) return text;
    return std::nullopt;
}

std::string sanitizedPersonaList(const Json& value, const std::string& excluding) {
    const std::string text = textOrEmpty(value);
    std::vector<std::string> kept;
    std::size_t pos = 0;
    // `<=` lets an empty text or a trailing comma make one last pass with an empty piece; pos then
    // becomes size + 1 and the loop ends.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        std::size_t end = comma == std::string::npos ? text.size() : comma;
        std::string_view raw(text.data() + pos, end - pos);
        pos = end + 1;
        if (raw.empty()) continue;
        std::string piece = normalised(raw);
        // `excluding` is compared as given, so it must already be a lowercase slug. "Founder,
        // designer,,founder" with "designer" excluded gives "founder".
        if (!isPersonaSlug(piece) || piece == excluding) continue;
        if (std::find(kept.begin(), kept.end(), piece) != kept.end()) continue;
        kept.push_back(piece);
    }
    std::string joined;
    for (const auto& p : kept) joined += (joined.empty() ? "" : ",") + p;
    return joined;
}

}  // namespace jev
