// One copy of the guidance under any of the application's names, healing stranded TOML server tables, and
// merging hook groups.
#include "app/text.h"
#include "fileguard/guidance_dedup.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>


namespace jev::GuidanceDedup {

namespace {

using ManagedText::blockName;
using ManagedText::joinLines;
using ManagedText::splitLines;
using ManagedText::Unsafe;

bool holds(std::string_view line, std::string_view word) { return line.find(word) != std::string_view::npos; }

// Blank for the consolidation: nothing left after trimming spaces and tabs.
bool isBlankLine(std::string_view line) { return trimSpacesAndTabs(line).empty(); }

}  // namespace

// Walks the lines once as a small state machine. A block stays only when its name starts with
// namePrefix and is neither `marker` nor a retired one; other blocks are dropped, unnamed ones
// included. The first dropped block leaves a placeholder that the new text fills at the end, so
// the guidance keeps its place in the file. Malformed markers throw, and no partial result is
// returned.
std::string consolidatedBlock(std::string_view original, std::string_view marker,
                              const std::set<std::string>& retiredMarkers, std::string_view block) {
    const std::string body = trimWhitespaceAndNewlines(block);
    // Equal counts do not prove the right order; the state machine below checks that.
    if (ManagedText::occurrences(original, startWord) != ManagedText::occurrences(original, endWord))
        throw Unsafe(kConsolidateIncomplete);

    std::set<std::string> own = retiredMarkers;
    own.emplace(marker);

    enum class State { outside, insideKept, insideRemoved };
    State state = State::outside;
    std::vector<std::string> kept;
    // The placeholder is recognised by its position, never by its text, so that a line of the file that
    // happens to read like it cannot be taken for it.
    std::optional<std::size_t> placeholderAt;
    bool skipBlank = false;

    // True while nothing has been kept after the placeholder, that is, while the new block is the
    // last thing in the output.
    const auto lastIsPlaceholder = [&] { return placeholderAt && *placeholderAt + 1 == kept.size(); };
    const auto keep = [&](std::string line) {
        if (skipBlank && isBlankLine(line) && (kept.empty() || isBlankLine(kept.back()))) {
            // A blank line that would double the one before it (or lead the file) after a removed copy.
        } else {
            kept.push_back(std::move(line));
        }
        // The skip is spent on the first line after a removed copy, whatever that line is, so
        // later blank lines stay as they were.
        skipBlank = false;
    };

    for (std::string& line : splitLines(original)) {
        switch (state) {
            case State::outside:
                if (holds(line, startWord)) {
                    const std::optional<std::string> name = blockName(line);
                    if (name && name->starts_with(namePrefix) && !own.contains(*name)) {
                        keep(std::move(line));
                        state = State::insideKept;
                        break;
                    }
                    if (!placeholderAt) {
                        placeholderAt = kept.size();
                        kept.emplace_back(blockPlaceholder);
                    } else if (!kept.empty() && !lastIsPlaceholder() && isBlankLine(kept.back())) {
                        // Takes away the blank line that set the removed copy apart. For "A,
                        // blank, copy, blank, copy, blank, B" this leaves one blank line on each
                        // side of the new block. Only lines after the placeholder are popped, so
                        // its index stays valid.
                        kept.pop_back();
                    }
                    state = State::insideRemoved;
                } else if (holds(line, endWord)) {
                    // Also reached by nested blocks: in start, start, end, end the first end
                    // closes the block and the second finds none open.
                    throw Unsafe(kConsolidateEndBeforeStart);
                } else {
                    keep(std::move(line));
                }
                break;
            case State::insideKept:
                if (holds(line, endWord)) {
                    kept.push_back(std::move(line));
                    state = State::outside;
                } else {
                    keep(std::move(line));
                }
                break;
            case State::insideRemoved:
                if (holds(line, endWord)) {
                    state = State::outside;
                    // Directly after the placeholder the next blank line is wanted, because it
                    // separates the new block from what follows.
                    skipBlank = !lastIsPlaceholder();
                }
                break;
        }
    }
    // A start line that also holds the end word ends up here if no later line closes it, since the
    // end word is looked for from the next line on.
    if (state != State::outside) throw Unsafe(kConsolidateUnclosed);

    if (placeholderAt) {
        kept[*placeholderAt] = body;
        std::string out = joinLines(kept);
        if (out.empty() || out.back() != '\n') out += '\n';
        return out;
    }
    // No copy was found, so the block goes at the end after one blank line: "foo\n\n\n" with body
    // "X" becomes "foo\n\nX\n". Whitespace leading the file is trimmed as well.
    const std::string rest = trimWhitespaceAndNewlines(original);
    if (rest.empty()) return body + "\n";
    return rest + "\n\n" + body + "\n";
}

// Takes "[a.b]" and "[[a]] # note". Commas and equals signs are barred between the brackets, so an
// array row such as ["a", "b"] does not pass for a header.
bool isTomlTableHeader(std::string_view line) {
    // Compiled once; ICU patterns are immutable and may be shared between threads (each call has its matcher).
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(^\[\[?[^\[\],=]+\]\]?\s*(#.*)?$)"), parseError, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    // Without a pattern no line counts as a header, so healingStrandedTOML drops no table lines.
    if (!pattern) return false;
    const std::string trimmed = trimSpacesAndTabs(line);
    // The matcher refers to this string instead of copying it, so the string has to outlive the
    // matcher.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(trimmed);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

namespace {

// The server that a table header names when it is "[mcp_servers.<name>...]" or "[mcp_servers."<name>"...]".
std::optional<std::string> mcpServerOfHeader(std::string_view line) {
    const std::string trimmed = trimSpacesAndTabs(line);
    // Cutting at the first "]" removes the closing brackets and a trailing comment.
    // "[mcp_servers.files.env]" then gives "files", so a server's subtables answer with the same
    // name as its main table.
    std::string_view header = std::string_view(trimmed).substr(0, trimmed.find(']'));
    const std::size_t first = header.find_first_not_of("[ ");
    if (first == std::string_view::npos) return std::nullopt;
    header = header.substr(first, header.find_last_not_of("[ ") - first + 1);

    constexpr std::string_view table = "mcp_servers.";
    if (!header.starts_with(table)) return std::nullopt;
    std::string_view rest = header.substr(table.size());
    // Inside quotes a dot is part of the name: "a.b" in quotes is one server, whereas bare a.b
    // gives "a".
    if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    // The first non-empty piece between dots.
    const std::size_t from = rest.find_first_not_of('.');
    if (from == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(from);
    return std::string(rest.substr(0, rest.find('.')));
}

}  // namespace

// Works in two passes, because a stranded end marker stands after the table it belongs to: the
// first pass collects the server names and removes those marker lines, the second removes the
// tables of these servers. An end marker is stranded when no start is open before it, and it
// counts only when its name is in `markers`.
std::string healingStrandedTOML(std::string_view original, const std::set<std::string>& markers) {
    std::vector<std::string> firstPass;
    std::set<std::string> stranded;
    bool inBlock = false;
    for (std::string& line : splitLines(original)) {
        if (holds(line, startWord)) {
            inBlock = true;
        } else if (holds(line, endWord)) {
            if (inBlock) {
                inBlock = false;
            } else {
                // The name is the first word after the end word; whatever follows the next space
                // is ignored.
                const std::string_view rest =
                    std::string_view(line).substr(line.find(endWord) + endWord.size());
                const std::size_t first = rest.find_first_not_of(' ');
                if (first != std::string_view::npos) {
                    const std::size_t stop = rest.find(' ', first);
                    const std::string name(
                        rest.substr(first, stop == std::string_view::npos ? std::string_view::npos : stop - first));
                    if (markers.contains(name)) {
                        // The name without as many characters as the prefix has: the server it was written for.
                        const std::size_t cut = prefixCharacters(name, characterCount(namePrefix)).size();
                        stranded.insert(name.substr(cut));
                        continue;
                    }
                }
            }
        }
        firstPass.push_back(std::move(line));
    }
    // With nothing to heal the text goes back byte for byte, without the trimming done at the end.
    if (stranded.empty()) return std::string(original);

    std::vector<std::string> kept;
    bool dropping = false;
    for (std::string& line : firstPass) {
        if (isTomlTableHeader(line)) {
            const std::optional<std::string> server = mcpServerOfHeader(line);
            // Decided anew at each header, so dropping ends at the first table that belongs to
            // another server or to none.
            dropping = server && stranded.contains(*server);
            if (!dropping) kept.push_back(std::move(line));
        } else if (!dropping || trimWhitespaceAndNewlines(line).starts_with('#')) {
            // Comments survive even inside a dropped table, so a note written above the next
            // header is not lost with it.
            kept.push_back(std::move(line));
        }
    }
    const std::string out = trimWhitespaceAndNewlines(joinLines(kept));
    if (out.empty()) return std::string();
    return out + "\n";
}

// Reads both shapes of a group: a "hooks" array of objects, or a "command" on the group itself. A
// single element that is not an object rules out the whole array, and the group's own command is
// used instead. An empty array counts as valid and gives no commands.
std::vector<std::string> commands(const Json& group) {
    std::vector<std::string> out;
    if (!group.is_object()) return out;
    const auto hooks = group.find("hooks");
    if (hooks != group.end() && hooks->is_array()) {
        bool allObjects = true;
        for (const Json& hook : *hooks) allObjects = allObjects && hook.is_object();
        if (allObjects) {
            for (const Json& hook : *hooks) {
                const auto command = hook.find("command");
                if (command != hook.end() && command->is_string()) out.push_back(command->get<std::string>());
            }
            return out;
        }
    }
    const auto command = group.find("command");
    if (command != group.end() && command->is_string()) out.push_back(command->get<std::string>());
    return out;
}

bool isOurs(const Json& group, std::string_view hooksDirPath) {
    // An empty path is found in any string, so every group with a command would count as ours and
    // mergedGroups would drop the operator's groups.
    if (hooksDirPath.empty()) return false;
    for (const std::string& command : commands(group))
        if (holds(command, hooksDirPath)) return true;
    return false;
}

bool isRecall(const Json& group) {
    for (const std::string& command : commands(group))
        if (holds(command, recallScript)) return true;
    return false;
}

// Keeps the operator's groups in their order, then appends ours. Existing [operator's, wrapped
// recall, our old one] with ours [onboard, recall] gives [operator's, wrapped recall, onboard]:
// the old group is replaced, and the new recall is left out because the wrapped one already does
// its work.
Json mergedGroups(const Json& existing, const Json& ours, std::string_view hooksDirPath) {
    Json out = Json::array();
    bool recallKept = false;
    // The opening quote is part of the test: a command that contains the folder but does not begin
    // with its quoted path has been wrapped.
    const std::string ourPrefix = "'" + std::string(hooksDirPath);
    if (existing.is_array()) {
        for (const Json& group : existing) {
            if (!isOurs(group, hooksDirPath)) {
                out.push_back(group);  // the operator's own group
                continue;
            }
            if (isRecall(group)) {
                bool wrapped = false;
                // One wrapped command is enough to treat the whole group as wrapped.
                for (const std::string& command : commands(group)) wrapped = wrapped || !command.starts_with(ourPrefix);
                if (wrapped) {
                    // A recall hook the operator wrapped in a form of their own: the first one stays.
                    if (!recallKept) out.push_back(group);
                    // From here on further wrapped recall groups are dropped, and so is the recall
                    // group in `ours`.
                    recallKept = true;
                    continue;
                }
            }
            // Our own group as we wrote it before: replaced by ours below.
        }
    }
    if (ours.is_array()) {
        for (const Json& group : ours)
            if (!(recallKept && isRecall(group))) out.push_back(group);
    }
    return out;
}

// Recovers the server names from the arguments of our hook commands. In '<folder>/<script>'
// 'files' the text after the script is 'files' in quotes, its closing quote is at index 6, and the
// five characters between are the name.
std::set<std::string> serverNamesInHooks(const Json& hooks, std::string_view hooksDirPath) {
    std::set<std::string> names;
    if (!hooks.is_object()) return names;
    // The closing quote belongs to the needle, so the search ends exactly where the argument
    // begins and a longer file name does not match.
    const std::string needles[] = {std::string(onboardScript) + "'", std::string(recallScript) + "'"};
    for (const auto& [event, groups] : hooks.items()) {
        if (!groups.is_array()) continue;
        bool allObjects = true;
        for (const Json& group : groups) allObjects = allObjects && group.is_object();
        // One group that is not an object makes the whole event be skipped; the other events are
        // still read.
        if (!allObjects) continue;
        for (const Json& group : groups) {
            if (!isOurs(group, hooksDirPath)) continue;
            for (const std::string& command : commands(group)) {
                for (const std::string& needle : needles) {
                    const std::size_t at = command.find(needle);
                    if (at == std::string::npos) continue;
                    const std::string rest = trimSpacesAndTabs(std::string_view(command).substr(at + needle.size()));
                    if (!rest.starts_with('\'')) continue;
                    const std::size_t close = rest.find('\'', 1);
                    // An unclosed quote or an empty name ('') gives no server.
                    if (close == std::string::npos || close == 1) continue;
                    names.insert(rest.substr(1, close - 1));
                }
            }
        }
    }
    return names;
}

}  // namespace jev::GuidanceDedup
