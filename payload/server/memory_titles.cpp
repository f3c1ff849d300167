/*
 * Picks and shortens the text shown as a memory's title, and maps surface ids to display names. A
 * conversation's own title wins unless it is blank or looks like an identifier; otherwise the
 * first message is used. Both the identifier test and the cut work on text whose white space is
 * folded first, so line breaks and padding do not affect them.
 */
#include "memory_titles.h"

#include <algorithm>
#include <regex>
#include <utility>

#include "util.h"

namespace jev::runtime {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string foldedSpace(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (isBlank(c)) {
            // A space is only noted here and written before the next visible character, so leading
            // and trailing runs leave nothing.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

bool isIdentifierTitle(std::string_view title) {
    const std::string word = foldedSpace(title);
    if (word.empty() || word.find(' ') != std::string::npos) return false;
    static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    static const std::regex fileName(R"(.+\.(jsonl?|txt|md|log|html?|csv|db|sqlite3?|pb|ya?ml|xml))", std::regex::icase);
    // Needs three digit groups or more: "rollout-2024-05-01" and "v1.2.3" match, "v1.2" does not.
    static const std::regex stamp(R"([A-Za-z]*[-_.]?[0-9]+([-_.:T][0-9]+){2,}.*)");
    if (std::regex_search(word, uuid)) return true;
    if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos) return true;
    if (std::regex_match(word, fileName)) return true;
    if (std::regex_match(word, stamp)) return true;
    // The minimum of eight keeps short words made of hex letters, such as "facade", as titles;
    // "deadbeef" counts as an identifier.
    return word.size() >= 8 && std::all_of(word.begin(), word.end(), [](char c) { return isHex(c) || c == '-'; });
}

std::string cutAtWord(std::string_view text, std::size_t maxCharacters) {
    const std::string whole = foldedSpace(text);
    std::size_t characters = 0, at = 0, lastSpace = std::string::npos, spaceCharacters = 0;
    // Counts code points while moving in bytes; a malformed byte counts as one character, so the
    // loop always advances.
    while (at < whole.size() && characters < maxCharacters) {
        if (whole[at] == ' ') {
            lastSpace = at;
            spaceCharacters = characters;
        }
        const std::size_t n = utf8SequenceLength(std::string_view(whole).substr(at));
        at += n ? n : 1;
        ++characters;
    }
    if (at >= whole.size()) return whole;
    // Cut where a word ends: where the last whole word ends, else inside the word.
    std::size_t cut = at;
    // With a limit of 10, "hello wonderful day" has its space at 5, half the limit, and becomes
    // "hello…". In "hey wonderful day" the space at 3 is too early, so the word is cut: "hey
    // wonder…".
    if (whole[at] != ' ' && lastSpace != std::string::npos && spaceCharacters >= maxCharacters / 2) cut = lastSpace;
    std::string out = whole.substr(0, cut);
    while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == ';' || out.back() == ':'))
        out.pop_back();
    // The mark comes on top of the limit, so a cut result can be one character longer than
    // maxCharacters.
    return out + "\xE2\x80\xA6";
}

std::string memoryTitle(std::string_view ownTitle, std::string_view firstMessage) {
    // Blankness is tested apart because isIdentifierTitle answers false for an empty title.
    if (!foldedSpace(ownTitle).empty() && !isIdentifierTitle(ownTitle)) return cutAtWord(ownTitle);
    return cutAtWord(firstMessage);
}

std::string sourceName(std::string_view surface) {
    // Ids match exactly, case included. Several share one name, so a name cannot be turned back
    // into an id.
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"claude-code", "Claude Code"}, {"claude-desktop", "Claude"},   {"claude", "Claude"},
        {"codex", "Codex"},             {"cursor", "Cursor"},           {"vscode", "VS Code"},
        {"gemini", "Gemini CLI"},       {"qwen", "Qwen Code"},          {"opencode", "OpenCode"},
        {"kilo", "Kilo Code"},          {"antigravity", "Antigravity"}, {"anythingllm", "AnythingLLM"},
        {"codewhale", "CodeWhale"},     {"dsh", "DeepSeek Harness"},    {"chatgpt", "ChatGPT"},
        {"claude-web", "Claude"},
        {"domo-jev-app", "Jev"},
    };
    for (const auto& [id, name] : names)
        if (id == surface) return std::string(name);
    return std::string(surface);
}

}  // namespace jev::runtime
