/*
 * Changes keys in KEY=VALUE text by splitting it into a vector of lines, editing that vector once
 * per key and joining it again. The route that works on a file checks all values before it reads,
 * then edits the text in memory and writes it back, and it returns a sentence at the first step
 * that fails.
 */
#include "app/env_lines.h"

#include "app/files.h"

namespace jev {
namespace {

// Text with n line feeds gives n + 1 elements: "A=1\n" becomes {"A=1", ""} and empty text becomes
// {""}. That last element lets joinWithLineFeeds restore a final line feed, or its absence.
std::vector<std::string> splitAtLineFeeds(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string joinWithLineFeeds(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

void setKey(std::vector<std::string>& lines, const std::string& key, const std::string& value) {
    const std::string prefix = key + "=";
    const std::string line = prefix + value;
    bool replaced = false;
    // The loop does not stop at a match, so a key that stands on two lines gets the new value on
    // both.
    for (auto& element : lines) {
        if (element.compare(0, prefix.size(), prefix) == 0) {
            element = line;
            replaced = true;
        }
    }
    if (replaced) return;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    lines.push_back(line);
    // The empty element becomes the final line feed on joining: {"A=1", "", ""} with B set to 2
    // turns into {"A=1", "B=2", ""}, which is "A=1\nB=2\n".
    lines.emplace_back();
}

}  // namespace

std::string rewrittenEnvText(std::string text, const EnvValues& values) {
    auto lines = splitAtLineFeeds(text);
    for (const auto& [key, value] : values) setKey(lines, key, value);
    return joinWithLineFeeds(lines);
}

// The length 3 is needed because a string built from the bare literal would end before its NUL.
bool envValueFits(const std::string& value) { return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

std::optional<std::string> rewriteEnvLines(const std::filesystem::path& file, const EnvValues& values) {
    for (const auto& [key, value] : values)
        if (!envValueFits(value))
            return "The value for " + key + " holds a line break or a NUL character and cannot be written.";
    std::string error;
    const auto text = readFile(file, &error);
    // Any returned string means failure to the caller, so an empty reason is swapped for a
    // readable one.
    if (!text) return error.empty() ? std::string("The file could not be read.") : error;
    if (!writeFileAtomicPrivate(file, rewrittenEnvText(*text, values), &error))
        return error.empty() ? std::string("The file could not be written.") : error;
    return std::nullopt;
}

std::optional<std::string> rewriteEnvLine(const std::filesystem::path& file, const std::string& key,
                                          const std::string& value) {
    return rewriteEnvLines(file, {{key, value}});
}

}  // namespace jev
