/*
 * Writes a shell script and steers it through small files in a state folder. answer() and delay()
 * write files named after a subcommand, the script looks them up at each call, and calls() splits
 * the record the script appends to. As nothing is kept in memory but the folder, answers can
 * change between calls.
 */
#include "support/fake_claude.h"

#include <fstream>

#include "support/temp_dir.h"

namespace jev::test {

namespace fs = std::filesystem;

namespace {

// Arguments are separated by \037 and calls by \036, so blanks and line feeds in an argument survive.
const char* const kScript = R"(#!/bin/sh
d="$(dirname "$0")/state"
if [ "$1" = mcp ]; then sub="$2"; else sub="$1"; fi
n=$(( $(cat "$d/$sub.count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$d/$sub.count"
for a in "$@"; do printf '%s\037' "$a"; done >> "$d/calls"
printf '\036' >> "$d/calls"
pick() { if [ -f "$d/$sub.$n.$1" ]; then cat "$d/$sub.$n.$1"; elif [ -f "$d/$sub.$1" ]; then cat "$d/$sub.$1"; fi; }
delay=$(pick delay)
[ -n "$delay" ] && sleep "$delay"
pick out
code=$(pick exit)
exit "${code:-0}"
)";

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

FakeClaude::FakeClaude(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_ / "state");
    put(executable(), kScript);
    fs::permissions(executable(), fs::perms(0755));
}

void FakeClaude::answer(const std::string& subcommand, int exitCode, const std::string& output,
                        std::optional<int> call) {
    // answer("get", 1, "", 2) writes get.2.exit and get.2.out; the second get call prefers them,
    // others fall back to get.exit and get.out.
    const std::string stem = subcommand + (call ? "." + std::to_string(*call) : "");
    put(folder_ / "state" / (stem + ".exit"), std::to_string(exitCode));
    // Empty output still creates the file, so it hides the general answer's output for that call.
    put(folder_ / "state" / (stem + ".out"), output);
}

void FakeClaude::delay(const std::string& subcommand, double seconds) {
    put(folder_ / "state" / (subcommand + ".delay"), std::to_string(seconds));
}

std::vector<std::vector<std::string>> FakeClaude::calls() const {
    const std::string text = readText(folder_ / "state" / "calls");
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    std::string word;
    // A separator ends a word, so empty arguments survive: "mcp\037\037\036" becomes one call with
    // "mcp" and "".
    for (char c : text) {
        if (c == '\037') {
            current.push_back(word);
            word.clear();
        } else if (c == '\036') {
            out.push_back(current);
            current.clear();
        } else {
            word += c;
        }
    }
    return out;
}

}  // namespace jev::test
