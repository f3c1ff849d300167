/*
 * Builds the YAML text of one MCP client operation and places it in, or finds it in, a patch file
 * held as a string; no file is read or written here. The server name feeds both the marker lines,
 * where it stands as given, and the client id, where it is reduced to a limited set of characters.
 * Replacing and finding the block both depend on the same marker pair, so a renamed server is
 * reached only through the retired markers.
 */
#include "surfaces/writers/dsh_patch.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/text.h"
#include "surfaces/writers/managed_guidance.h"

namespace jev::DshPatch {

std::string blockName(const std::string& serverName) { return "jev-domo-" + serverName; }

std::pair<std::string, std::string> markers(const std::string& serverName) {
    const std::string name = blockName(serverName);
    return {ManagedGuidance::hashStart(name), ManagedGuidance::hashEnd(name)};
}

std::string clientId(const std::string& serverName) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(serverName.data());
    const auto length = static_cast<int32_t>(serverName.size());
    std::string out;
    bool previousKept = false;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the whole character and gives a negative c for malformed UTF-8,
        // which then counts as no category and becomes "-".
        U8_NEXT(bytes, i, length, c);
        const auto category = c >= 0 ? U_GET_GC_MASK(c) : 0;
        // A combining mark belongs to the letter before it (one character with it), so it goes or stays with it.
        const bool mark = (category & U_GC_M_MASK) != 0;
        const bool kept = c == '-' || c == '_' || (category & (U_GC_L_MASK | U_GC_N_MASK)) != 0 ||
                          (mark && previousKept);
        // A mark after a dropped character vanishes with it, so "!" plus an accent gives one "-"
        // and not two. At the very start there is no such character, and the mark itself becomes
        // "-".
        if (mark && !previousKept && start != 0) continue;
        previousKept = kept;
        if (kept)
            out.append(serverName, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        else
            out += '-';
    }
    return prefixCharacters(out, 32);
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else out += c;
    }
    return out + "'";
}

std::string block(const std::string& serverName, const std::string& endpoint, const std::string& key) {
    const auto [start, end] = markers(serverName);
    const std::string id = clientId(serverName);
    // The id is written without quotes, which relies on clientId having removed YAML punctuation;
    // the address and the key can hold anything, so they go through quoted. The spaces are YAML
    // nesting and must stay aligned.
    return start + "\n" +                                            //
           "- insert:\n" +                                           //
           "    - id: mcp-" + id + "\n" +                            //
           "      name: '@deepseek-ai/dsh-mcp-client'\n" +           //
           "      config:\n" +                                       //
           "        serverName: " + id + "\n" +                      //
           "        transport: streamable-http\n" +                  //
           "        url: " + DshPatch::quoted(endpoint) + "\n" +               //
           "        headers:\n" +                                    //
           "          Authorization: " + DshPatch::quoted("Bearer " + key) + "\n" + end;
}

bool isEmptyList(std::string_view text) {
    const std::string body = trimWhitespaceAndNewlines(text);
    return body == "[]" || body == "[ ]";
}

std::string withBlock(const std::string& text, const std::string& serverName, const std::string& endpoint,
                      const std::string& key, const std::set<std::string>& retiredMarkers) {
    const std::string ours = block(serverName, endpoint, key);
    // The harness creates the file as an empty list, which our one operation replaces; any other text is the
    // operator's YAML and only the block between our markers changes.
    if (isEmptyList(text)) return ours + "\n";
    const auto [start, end] = markers(serverName);
    return ManagedGuidance::withManagedText(text, start, end, ours, retiredMarkers);
}

std::optional<std::string> managedBlock(std::string_view text, const std::string& serverName) {
    const auto [start, end] = markers(serverName);
    const auto from = text.find(start);
    if (from == std::string_view::npos) return std::nullopt;
    // The search for the end starts behind the start marker, so an earlier stray end is passed
    // over. The answer keeps the line feeds next to both markers: "\n- insert:\n ...\n".
    const auto inner = from + start.size();
    const auto to = text.find(end, inner);
    if (to == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(inner, to - inner));
}

}  // namespace jev::DshPatch
