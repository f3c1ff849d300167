/*
 * Builds the marked block that gives Codex its MCP server entry, and repairs a config text in
 * which other tables have ended up between the markers. configMarkers gathers the block names that
 * count as ours, and healed takes them through two steps: releasingForeignTables, then
 * GuidanceDedup::healingStrandedTOML. In the first step tableKey reads the table headers, and
 * releaseBlock keeps our servers' tables between the markers and puts the others after the end
 * marker. All of it works on text in memory; reading and writing the file is left to the caller.
 */
#include "surfaces/writers/codex_toml.h"

#include <cstddef>

#include "app/text.h"
#include "fileguard/guidance_dedup.h"
#include "fileguard/managed_text.h"
#include "surfaces/writers/managed_guidance.h"

namespace jev::CodexToml {

// releasingForeignTables gets the server name back by cutting gd::namePrefix off a marker, so that
// prefix and this one have to agree.
std::string blockName(const std::string& serverName) { return "jev-domo-" + serverName; }

// Escapes text for the inside of a double-quoted TOML string; the caller adds the quotes. The
// backslash needs its own escape, or one in the text would be read as the start of an escape
// sequence.
std::string quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The server name is quoted in the header so that a name such as "my.server" stays one key and
// does not become two nested tables. The calls to quoted are qualified because a std::string
// argument would otherwise also bring in std::quoted wherever <iomanip> is included. The text ends
// at the end marker, without a newline.
std::string block(const std::string& serverName, const std::string& endpoint, const std::string& key) {
    const std::string name = blockName(serverName);
    return ManagedGuidance::hashStart(name) + "\n" +                                   //
           "[mcp_servers.\"" + CodexToml::quoted(serverName) + "\"]\n" +                          //
           "url = \"" + CodexToml::quoted(endpoint) + "\"\n" +                                    //
           "http_headers = { \"Authorization\" = \"Bearer " + CodexToml::quoted(key) + "\" }\n" +  //
           ManagedGuidance::hashEnd(name);
}

// With the server name "work" and the recorded name "old", the set holds the retired markers plus
// "jev-domo-work" and "jev-domo-old", so a block written before a rename is still recognised. An
// empty recorded name is skipped, as it would add the bare prefix as a marker.
std::set<std::string> configMarkers(const std::string& serverName, const std::string* recordedName,
                                    const std::set<std::string>& retiredMarkers) {
    std::set<std::string> markers = retiredMarkers;
    markers.insert(blockName(serverName));
    if (recordedName && !recordedName->empty()) markers.insert(blockName(*recordedName));
    return markers;
}

namespace {

namespace gd = GuidanceDedup;

bool holds(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

// Blank: white space only (a carriage return included).
bool blank(std::string_view line) { return isBlank(line); }

bool comment(std::string_view line) { return trimWhitespaceAndNewlines(line).starts_with('#'); }

bool bareKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skipSpaces(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// One key of a dotted key at `at`; moves past it.
std::optional<std::string> keyPart(std::string_view text, std::size_t& at) {
    // Takes the three TOML forms: literal in single quotes, basic in double quotes, and bare. On
    // failure `at` may already have moved, so the caller has to give up on the whole line, as
    // tableKey does.
    if (at >= text.size()) return std::nullopt;
    std::string part;
    if (text[at] == '\'') {
        const std::size_t close = text.find('\'', at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        part = std::string(text.substr(at + 1, close - at - 1));
        at = close + 1;
        return part;
    }
    if (text[at] == '"') {
        for (++at; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '"') {
                ++at;
                return part;
            }
            if (c != '\\') {
                part += c;
                continue;
            }
            if (++at >= text.size()) return std::nullopt;
            switch (text[at]) {
                case '"': part += '"'; break;
                case '\\': part += '\\'; break;
                case 'n': part += '\n'; break;
                case 't': part += '\t'; break;
                case 'r': part += '\r'; break;
                case 'b': part += '\b'; break;
                case 'f': part += '\f'; break;
                default: return std::nullopt;  // \u escapes and the rest: not a name we would have written
            }
        }
        return std::nullopt;
    }
    const std::size_t from = at;
    while (at < text.size() && bareKeyCharacter(text[at])) ++at;
    // A bare key needs at least one character, which is what refuses "[]", "[a.]" and "[a..b]".
    if (at == from) return std::nullopt;
    return std::string(text.substr(from, at - from));
}

// The table's key names one of `servers` under mcp_servers (the table itself or one of its sub-tables).
bool ownTable(const std::optional<std::vector<std::string>>& key, const std::set<std::string>& servers) {
    // With "work" among the servers, [mcp_servers.work] and [mcp_servers.work.env] are ours. A
    // plain [mcp_servers] has only one part and counts as foreign, as does a header whose key
    // could not be read.
    return key && key->size() >= 2 && (*key)[0] == "mcp_servers" && servers.contains((*key)[1]);
}

// Moves the foreign tables of the block whose marker lines are lines[start] and lines[end] into `out`.
void releaseBlock(const std::vector<std::string>& lines, std::size_t start, std::size_t end,
                  const std::set<std::string>& servers, std::vector<std::string>& out, bool& moved) {
    // Each table's first line (the comments right above its header belong to it) and whether it is ours.
    struct Table {
        std::size_t first;
        std::size_t header;
        bool own;
    };
    std::vector<Table> tables;
    for (std::size_t i = start + 1; i < end; ++i) {
        const auto key = tableKey(lines[i]);
        // A header that tableKey cannot split, such as one of an array of tables, still starts a
        // new table; otherwise its lines would be counted with the table before it.
        if (!key && !gd::isTomlTableHeader(lines[i])) continue;
        std::size_t first = i;
        // The climb over comments stops below the previous header or the start marker, so no line
        // falls into two tables. With the start marker at 10, comments at 11 and 12 and a header
        // at 13, the table begins at 11; a blank line at 12 would leave the comment at 11 outside
        // it.
        const std::size_t floor = tables.empty() ? start + 1 : tables.back().header + 1;
        while (first > floor && comment(lines[first - 1])) --first;
        tables.push_back({first, i, ownTable(key, servers)});
    }
    std::vector<std::string> kept;
    std::vector<std::vector<std::string>> foreign;
    // Lines ahead of the first table stay in the block. Without any table that is the whole inside
    // of the block.
    const std::size_t preludeEnd = tables.empty() ? end : tables.front().first;
    for (std::size_t i = start + 1; i < preludeEnd; ++i) kept.push_back(lines[i]);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        // A table runs up to the first line of the next one, comments included, so the pieces
        // cover the rest of the block without gaps.
        const std::size_t stop = t + 1 < tables.size() ? tables[t + 1].first : end;
        std::vector<std::string> piece(lines.begin() + static_cast<std::ptrdiff_t>(tables[t].first),
                                       lines.begin() + static_cast<std::ptrdiff_t>(stop));
        if (tables[t].own) {
            kept.insert(kept.end(), piece.begin(), piece.end());
            continue;
        }
        while (!piece.empty() && blank(piece.back())) piece.pop_back();
        foreign.push_back(std::move(piece));
    }
    out.push_back(lines[start]);
    if (foreign.empty()) {
        // Nothing to move: the block is copied line by line with its blank lines, end marker
        // included. `moved` is left alone because an earlier block may already have set it.
        out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(start + 1),
                   lines.begin() + static_cast<std::ptrdiff_t>(end + 1));
        return;
    }
    moved = true;
    while (!kept.empty() && blank(kept.back())) kept.pop_back();
    out.insert(out.end(), kept.begin(), kept.end());
    // The end marker goes out before the foreign tables, and this is what places them outside the
    // block. They keep their order, each after an empty line.
    out.push_back(lines[end]);
    for (auto& piece : foreign) {
        out.push_back("");
        out.insert(out.end(), piece.begin(), piece.end());
    }
    // Whatever followed the block keeps a blank line between it and the last table moved.
    if (end + 1 < lines.size() && !blank(lines[end + 1])) out.push_back("");
}

}  // namespace

std::optional<std::vector<std::string>> tableKey(std::string_view line) {
    std::string_view text = line;
    if (text.ends_with('\r')) text.remove_suffix(1);
    std::size_t at = 0;
    skipSpaces(text, at);
    // Arrays of tables, written with two brackets, are turned away here; releaseBlock finds them
    // through isTomlTableHeader.
    if (at >= text.size() || text[at] != '[' || (at + 1 < text.size() && text[at + 1] == '[')) return std::nullopt;
    ++at;
    std::vector<std::string> key;
    // Each round reads one part and goes on only after a dot. [ mcp_servers."my.server" ] gives
    // the two parts mcp_servers and my.server.
    for (;;) {
        skipSpaces(text, at);
        auto part = keyPart(text, at);
        if (!part) return std::nullopt;
        key.push_back(std::move(*part));
        skipSpaces(text, at);
        if (at < text.size() && text[at] == '.') {
            ++at;
            continue;
        }
        break;
    }
    if (at >= text.size() || text[at] != ']') return std::nullopt;
    ++at;
    skipSpaces(text, at);
    // Only a comment may follow the bracket, so a row of a multi-line array such as ["a"], is not
    // taken for a table.
    if (at < text.size() && text[at] != '#') return std::nullopt;
    return key;
}

// All or nothing: a start marker without its end marker, or a second start before the end, returns
// the original text and drops the moves already gathered from earlier blocks.
std::string releasingForeignTables(std::string_view text, const std::set<std::string>& markers) {
    const std::vector<std::string> lines = ManagedText::splitLines(text);
    std::set<std::string> servers;
    for (const std::string& marker : markers)
        if (marker.starts_with(gd::namePrefix)) servers.insert(marker.substr(gd::namePrefix.size()));
    std::vector<std::string> out;
    bool moved = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!holds(lines[i], gd::startWord)) {
            out.push_back(lines[i]);
            continue;
        }
        std::size_t end = i + 1;
        for (; end < lines.size() && !holds(lines[end], gd::endWord); ++end)
            if (holds(lines[end], gd::startWord)) return std::string(text);
        if (end == lines.size()) return std::string(text);
        const auto name = ManagedText::blockName(lines[i]);
        // A block with no readable name or without our prefix is treated as ours; one with our
        // prefix but a name outside `markers` is copied whole, foreign tables included.
        const bool ours = !name || !name->starts_with(gd::namePrefix) || markers.contains(*name);
        if (!ours) {
            out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                       lines.begin() + static_cast<std::ptrdiff_t>(end + 1));
        } else {
            std::set<std::string> own = servers;
            if (name && name->starts_with(gd::namePrefix)) own.insert(name->substr(gd::namePrefix.size()));
            releaseBlock(lines, i, end, own, out, moved);
        }
        // Lands on the end marker, and the loop's own step then goes on to the line after it.
        i = end;
    }
    // Without a move the original text is returned and not the rejoined lines, so an unaffected
    // file stays the same byte for byte.
    return moved ? ManagedText::joinLines(out) : std::string(text);
}

// Foreign tables leave the blocks first, so the second step works on blocks that hold only our own
// tables wherever the markers pair up.
std::string healed(std::string_view text, const std::set<std::string>& markers) {
    return GuidanceDedup::healingStrandedTOML(releasingForeignTables(text, markers), markers);
}

}  // namespace jev::CodexToml
