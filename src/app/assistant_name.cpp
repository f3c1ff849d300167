/*
 * Trims the stored name, falls back to a default when nothing is left, and reduces the result to a
 * slug of letters, marks, numbers and single hyphens.
 */
#include "app/assistant_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/text.h"

namespace jev {

std::string effectiveJevName(std::string_view jevName) {
    std::string name = trimWhitespaceAndNewlines(jevName);
    return name.empty() ? "Jev" : name;
}

std::string slugify(std::string_view text) {
    const std::string lower = toLowerUnicode(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
    const auto length = static_cast<int32_t>(lower.size());
    std::string out;
    bool previousOther = false;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole character; malformed bytes give a negative c, which then counts
        // as a separator.
        U8_NEXT(bytes, i, length, c);
        const bool alphanumeric = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        if (alphanumeric) {
            out.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else if (!previousOther) {
            out += '-';
        }
        previousOther = !alphanumeric;
    }
    // "Héllo, Wörld!" arrives here as "héllo-wörld-" and leaves as "héllo-wörld".
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return "jev";
    return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::string serverNameFor(std::string_view jevName) { return slugify(effectiveJevName(jevName)); }

}  // namespace jev
