// Restoring the application's Claude settings that a key tidy removed, from the tidy's own backup transaction.
#include "fileguard/surface_tidy_repair.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/files.h"
#include "app/iso_time.h"
#include "app/pretty_json.h"
#include "app/text.h"
#include "fileguard/managed_text.h"

namespace jev::SurfaceTidyRepair {

namespace {

// With kWindowAfter this bounds the gap between a backup's stamp and the receipt's time: for a
// tidy at 12:00:00, stamps from 11:58:00 to 12:10:00 count.
constexpr std::chrono::seconds kWindowBefore{120};
constexpr std::chrono::seconds kWindowAfter{600};
constexpr std::size_t kStampCharacters = 16;  // yyyyMMddTHHmmssZ
constexpr std::size_t kUuidCharacters = 36;
// The least a name can hold: 16 stamp characters, a separator, a label of one character, a
// separator and 36 UUID characters, 16 + 1 + 1 + 1 + 36 = 55. tidySnapshot subtracts these lengths
// from unsigned sizes, so a shorter name has to be turned away first or the subtraction would wrap
// round.
constexpr std::size_t kShortestName = 55;

// Reads exactly `count` digits. Text that ends early or holds a sign or a blank gives false, and
// `value` then holds only the digits before it, so use it only on true.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyyMMdd'T'HHmmss'Z'" in UTC.
std::optional<TimePoint> stampTime(std::string_view stamp) {
    int year, month, day, hour, minute, second;
    // "20240501T120000Z" gives 2024, 5, 1, 12, 0 and 0. The length is tested first, so the fixed
    // positions after it lie inside the text.
    if (stamp.size() != kStampCharacters || stamp[8] != 'T' || stamp[15] != 'Z' || !readDigits(stamp, 0, 4, year) ||
        !readDigits(stamp, 4, 2, month) || !readDigits(stamp, 6, 2, day) || !readDigits(stamp, 9, 2, hour) ||
        !readDigits(stamp, 11, 2, minute) || !readDigits(stamp, 13, 2, second))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() knows the length of each month, so 20240230 is refused instead of rolling over into
    // March. A leap second (60) is refused as well.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuid(std::string_view text) {
    if (text.size() != kUuidCharacters) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The hyphens follow from the group lengths: 8, 8 + 1 + 4 = 13, 13 + 1 + 4 = 18 and 18 + 1
        // + 4 = 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// The text from its `count`th character (user-perceived characters).
std::string_view dropCharacters(std::string_view text, std::size_t count) {
    // The byte length of the prefix is the offset at which the rest begins, since one character
    // may take several bytes. The min keeps substr from throwing when the offset lies past the
    // end.
    return text.substr(std::min(text.size(), prefixCharacters(text, count).size()));
}

// Null stands both for a value that is not an object and for an absent key, so callers test one
// pointer. The pointer leads into `object`, which must outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<Json> readJsonObject(const Path& path) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes || bytes->empty()) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line turns into none.
    Json value = Json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::vector<std::string> namesIn(const Path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // Errors arrive in `ec` instead of being thrown: a folder that cannot be opened gives an empty
    // list, and a failure half-way keeps the names read so far. The order is unspecified, so
    // callers must not rely on it.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Works on the text alone: "/a/./b/../c" becomes "/a/c", but links are not resolved. The
// manifest's targets are compared as they were written, so a target matches only if it was
// recorded in this normal form.
std::string lookupKey(const Path& path) { return path.lexically_normal().string(); }

}  // namespace

std::optional<TimePoint> receiptDate(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string whole(text);
    // "2024-05-01T12:00:00.123Z" loses ".123" and becomes "2024-05-01T12:00:00Z". Without a zone
    // after the dot, everything from the dot on goes, and parseIso8601 judges what is left.
    if (const std::size_t dot = whole.find('.'); dot != std::string::npos) {
        const std::size_t zone = whole.find_first_of("+-Z", dot);
        whole.erase(dot, zone == std::string::npos ? std::string::npos : zone - dot);
    }
    if (whole.find('.') != std::string::npos) return std::nullopt;  // only whole seconds are read
    return parseIso8601(whole);
}

std::vector<std::string> settingsRemoved(const Json& receipt) {
    std::vector<std::string> out;
    // The mere presence of "answered" counts, whatever its value, even null or false.
    if (!receipt.is_object() || receipt.contains("answered")) return out;
    const Json* order = member(receipt, "order");
    const Json* surfaces = member(receipt, "surfaces");
    if (!order || !order->is_array() || !surfaces || !surfaces->is_object()) return out;
    // Walks "order" and looks each id up in "surfaces", so the result keeps the receipt's order
    // and a surface that "order" does not list is left out.
    for (const Json& id : *order) {
        if (!id.is_string()) continue;
        const Json* row = member(*surfaces, id.get_ref<const std::string&>().c_str());
        const Json* reason = row ? member(*row, "reason") : nullptr;
        if (reason && reason->is_string() && reason->get_ref<const std::string&>() == kSettingsWithoutKey)
            out.push_back(id.get<std::string>());
    }
    return out;
}

std::optional<std::string> tidySnapshot(std::string_view surface, TimePoint tidiedAt,
                                        const std::vector<std::string>& directoryNames) {
    const std::string label = std::string(surface) + "-off";
    struct Candidate {
        TimePoint at;
        // Points into `directoryNames`, which outlives the candidates; the winner is copied on
        // return.
        const std::string* name;
    };
    std::vector<Candidate> candidates;
    for (const std::string& name : directoryNames) {
        const std::size_t length = characterCount(name);
        if (length < kShortestName) continue;
        // After the time stamp and its separator: the label, one separator and the UUID.
        const std::string_view rest = dropCharacters(name, kStampCharacters + 1);
        // Lengths are counted in characters, as prefixCharacters and dropCharacters do. For
        // "20240501T120000Z-claude-code-off-<uuid>" the length is 69 and the rest 52: the UUID
        // starts at 52 - 36 = 16 and the label takes the 15 characters before its separator.
        const std::size_t restLength = length - (kStampCharacters + 1);
        if (!isUuid(dropCharacters(rest, restLength - kUuidCharacters))) continue;
        // The whole label must be equal, so a backup made for another surface or another purpose
        // at the same time does not match.
        if (prefixCharacters(rest, restLength - kUuidCharacters - 1) != label) continue;
        const std::optional<TimePoint> at = stampTime(prefixCharacters(name, kStampCharacters));
        if (!at || *at < tidiedAt - kWindowBefore || *at > tidiedAt + kWindowAfter) continue;
        candidates.push_back({*at, &name});
    }
    // Being stable, the sort leaves names with the same stamp in the order in which they were
    // given.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.at < b.at; });
    if (candidates.empty()) return std::nullopt;
    return *candidates.front().name;
}

std::map<std::string, std::string> backupFiles(const Json& manifest) {
    std::map<std::string, std::string> files;
    const Json* entries = member(manifest, "entries");
    if (!entries || !entries->is_array()) return files;
    for (const Json& entry : *entries) {
        const Json* existed = member(entry, "existed");
        const Json* kind = member(entry, "kind");
        const Json* target = member(entry, "target");
        const Json* backup = member(entry, "backup_path");
        // An item that did not exist before the tidy has no earlier content to restore from.
        if (!existed || !existed->is_boolean() || !existed->get<bool>()) continue;
        if (!kind || !kind->is_string() || kind->get_ref<const std::string&>() != "regular") continue;
        if (!target || !target->is_string() || !backup || !backup->is_string()) continue;
        // If two entries name the same target, the later one wins.
        files[target->get<std::string>()] = backup->get<std::string>();
    }
    return files;
}

// Works on copies: `into` stays as it was, and the caller writes the returned object. An empty
// `owns` restores nothing, because ownership cannot then be shown.
std::optional<Json> restoringServer(const std::string& name, const std::string& mapKey, const Json& from,
                                    const Json& into, const Owns& owns) {
    const Json* backupMap = member(from, mapKey.c_str());
    if (!backupMap || !backupMap->is_object()) return std::nullopt;
    const Json* entry = member(*backupMap, name.c_str());
    if (!entry || !owns || !owns(*entry)) return std::nullopt;

    const Json* currentMap = member(into, mapKey.c_str());
    Json map = currentMap && currentMap->is_object() ? *currentMap : Json::object();
    // Even an entry of that name with other content, or null, blocks the restore.
    if (map.contains(name)) return std::nullopt;  // nothing present is ever overwritten
    map[name] = *entry;
    Json out = into.is_object() ? into : Json::object();
    out[mapKey] = std::move(map);
    return out;
}

// Finds each run from a line with startWord to the next line with endWord, both included, and
// keeps the runs whose start line is absent from the current text. A block whose start line is
// present is left alone even if its body was changed since.
std::optional<std::string> restoringManagedBlocks(std::string_view backupText, std::string_view currentText) {
    using GuidanceDedup::endWord;
    using GuidanceDedup::startWord;
    const std::vector<std::string> lines = ManagedText::splitLines(backupText);
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(startWord) == std::string::npos) continue;
        // The search for the end starts on the start line itself, so a block may open and close on
        // one line.
        std::size_t end = i;
        while (end < lines.size() && lines[end].find(endWord) == std::string::npos) ++end;
        if (end == lines.size()) break;  // a block that never ends, and everything after it, stays out
        if (currentText.find(lines[i]) == std::string_view::npos) {
            missing.push_back(ManagedText::joinLines(
                std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                         lines.begin() + static_cast<std::ptrdiff_t>(end) + 1)));
        }
        // Goes on after the end line, so a start word inside a block does not open a second one.
        i = end;
    }
    if (missing.empty()) return std::nullopt;

    std::string text(currentText);
    // Ends the last line first, so that the newline added before a block makes an empty line: "a"
    // becomes "a", an empty line, then the block. An empty text gets no leading blank line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const std::string& block : missing) {
        if (!text.empty()) text += '\n';
        text += block;
        text += '\n';
    }
    return text;
}

// Goes from the receipt to the tidy's time, from there to the backup folder, its manifest and the
// map of backed-up files, and only then touches files. A step that finds nothing ends the repair
// with an empty answer. Each file is then judged by itself, so one that cannot be repaired does
// not hold up the others.
std::vector<std::string> repairClaudeCode(const Json& receipt, const Path& backupRoot, const std::string& serverName,
                                          const std::vector<Path>& configs, const Path& guidance, const Owns& owns,
                                          const Write& write) {
    std::vector<std::string> repaired;
    const std::vector<std::string> removed = settingsRemoved(receipt);
    if (std::find(removed.begin(), removed.end(), kClaudeCode) == removed.end()) return repaired;
    const Json* at = member(receipt, "at");
    if (!at || !at->is_string()) return repaired;
    const std::optional<TimePoint> tidiedAt = receiptDate(at->get_ref<const std::string&>());
    if (!tidiedAt) return repaired;

    const std::optional<std::string> snapshot = tidySnapshot(kClaudeCode, *tidiedAt, namesIn(backupRoot));
    if (!snapshot) return repaired;
    const std::optional<Json> manifest = readJsonObject(backupRoot / *snapshot / "manifest.json");
    if (!manifest) return repaired;
    const std::map<std::string, std::string> files = backupFiles(*manifest);

    // Turns an exception of the writer into false, so a failed write is not reported as repaired
    // and the next file still gets its turn.
    const auto writes = [&](const Path& file, const std::string& bytes) {
        try {
            write(file, bytes);
            return true;
        } catch (...) {
            return false;  // that file stays unrepaired
        }
    };

    for (const Path& config : configs) {
        const auto backup = files.find(lookupKey(config));
        if (backup == files.end()) continue;
        const std::optional<Json> before = readJsonObject(backup->second);
        const std::optional<Json> now = readJsonObject(config);
        // A configuration file that is now gone, empty or not a JSON object is left alone rather
        // than rebuilt from the backup.
        if (!before || !now) continue;
        const std::optional<Json> restored = restoringServer(serverName, std::string(kServerMapKey), *before, *now, owns);
        if (!restored) continue;
        if (writes(config, prettyJson(*restored))) repaired.push_back(config.filename().string());
    }

    const auto backup = files.find(lookupKey(guidance));
    // The configuration files repaired so far are still reported when the instruction file has no
    // backup.
    if (backup == files.end()) return repaired;
    const std::optional<std::string> backupText = readFile(backup->second);
    if (!backupText || !isValidUtf8(*backupText)) return repaired;
    bool missing = false;
    std::optional<std::string> currentText = readFile(guidance, nullptr, &missing);
    if (!currentText) {
        // Only a file that is not there counts as empty: one that exists but cannot be read is left alone,
        // because writing the blocks alone would replace the operator's text.
        if (!missing) return repaired;
        // With no current text every complete block of the backup is missing, so the file is made
        // anew from those blocks alone, without the rest of the backup's text.
        currentText = std::string();
    }
    if (!isValidUtf8(*currentText)) return repaired;
    const std::optional<std::string> text = restoringManagedBlocks(*backupText, *currentText);
    if (text && writes(guidance, *text)) repaired.push_back(guidance.filename().string());
    return repaired;
}

}  // namespace jev::SurfaceTidyRepair
