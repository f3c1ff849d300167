/*
 * Answers lookups in the text of a .env file. The object keeps the raw text and scans it from the
 * top at each lookup, so parse() cannot refuse a malformed file: bad lines are skipped when a key
 * is asked for. load() adds the checked read from disk in front of parse().
 */
#include "env_file.h"

#include "util.h"

namespace jev::runtime {

namespace {

std::string_view trimSpacesTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view trimQuotes(std::string_view s) {
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<EnvFile> EnvFile::load(const std::filesystem::path& path, std::string* error) {
    FileText read = readRegularFile(path, kMaxBytes);
    if (!read.text) {
        if (error) *error = read.error;
        return std::nullopt;
    }
    return parse(std::move(*read.text));
}

EnvFile EnvFile::parse(std::string text) {
    EnvFile env;
    env.text_ = std::move(text);
    return env;
}

std::optional<std::string> EnvFile::value(std::string_view key) const {
    std::string_view rest(text_);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.find('\0') != std::string_view::npos || !isUtf8(line)) continue;
        line = trimSpacesTabs(line);
        if (line.empty() || line.front() == '#') continue;
        while (!line.empty() && line.front() == '=') line.remove_prefix(1);
        // Splits at the first '=' left, so "=A=b=c" gives the name "A" and the value "b=c".
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = line.substr(0, eq);
        std::string_view val = line.substr(eq + 1);
        // The name is compared untrimmed: "KEY =x" does not answer for "KEY". The emptiness test
        // runs before the quotes go, so KEY="" is a match and yields an empty text, while a bare
        // "KEY=" lets a later line answer.
        if (val.empty() || name != key) continue;
        return std::string(trimQuotes(val));
    }
    return std::nullopt;
}

std::optional<std::string> EnvFile::nonEmpty(std::string_view key) const {
    auto v = value(key);
    // Trimming serves the test alone; the caller gets the value with its spaces.
    if (!v || trimSpacesTabs(*v).empty()) return std::nullopt;
    return v;
}

}  // namespace jev::runtime
