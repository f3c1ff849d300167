/*
 * Reduces check results and model replies to small JSON values of a fixed shape for the health
 * report. Three entry points share the work: one builds details for the few checks it knows, one
 * maps checks to their causes, and one summarises jobs and providers. Values are picked by known
 * keys and then filtered: names must match a narrow character pattern, counts are capped and lists
 * are cut short. Input of the wrong type is left out instead of raising an error, so a key missing
 * from the result can mean absent or refused.
 */
#include "reports/heartbeat_check_detail.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

namespace jev::HeartbeatCheckDetail {

namespace {

// Larger counts are reported as this value, so 999999 means "this many or more".
constexpr std::int64_t kCountCeiling = 999999;

// Plain ASCII ranges, independent of the locale; accented letters and other multi-byte characters
// fail every name test built on these.
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A first character of one class, then `minRest` to `maxRest` characters of another: the whole text.
template <class First, class Rest>
bool whole(std::string_view text, First first, Rest rest, std::size_t maxRest) {
    // maxRest excludes the first character, so 39 allows 40 characters in all. Empty text is
    // refused first, which makes text[0] and begin() + 1 valid.
    if (text.empty() || text.size() > maxRest + 1 || !first(text[0])) return false;
    return std::all_of(text.begin() + 1, text.end(), rest);
}

bool partChar(char c) { return lower(c) || digit(c) || c == '_'; }
bool wordChar(char c) { return lower(c) || upper(c) || digit(c) || c == '_'; }

// The elements of an array whose elements are all objects; nothing for anything else.
const Json::array_t& objectArray(const Json& value) {
    // A shared empty array lets the function return a reference in every case. Otherwise the
    // reference points into `value`, which must outlive its use.
    static const Json::array_t none;
    if (!value.is_array()) return none;
    const auto& items = value.get_ref<const Json::array_t&>();
    // One element that is not an object rejects the whole array instead of being skipped.
    if (!std::all_of(items.begin(), items.end(), [](const Json& v) { return v.is_object(); })) return none;
    return items;
}

const Json& member(const Json& object, const char* key) {
    // A shared null stands in for a missing key or a parent that is no object. Lookups can
    // therefore be nested without checks, and the type tests that follow turn null away.
    static const Json missing;
    if (!object.is_object()) return missing;
    auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

void putCount(Json& out, const char* key, const Json& value) {
    // A refused value leaves the key out; it is never written as 0, which would read as a real
    // count.
    if (auto n = smallCount(value)) out[key] = *n;
}

void putPart(Json& out, const char* key, const Json& value) {
    if (auto p = ownPartName(value)) out[key] = *p;
}

std::optional<Json> laneEntry(const Json& lane) {
    // The purpose identifies the lane, so without a valid one the entry is dropped. The other
    // fields are optional.
    auto purpose = ownPartName(member(lane, "purpose"));
    if (!purpose) return std::nullopt;
    Json entry = {{"purpose", *purpose}};
    putPart(entry, "state", member(lane, "state"));
    putPart(entry, "cause", member(lane, "cause"));
    putCount(entry, "failed", member(lane, "failed"));
    putCount(entry, "ok", member(lane, "ok_calls"));
    const Json& gaveUp = member(lane, "gave_up");
    // Tests the cleaned cause already in the entry, so a raw "gave_up:detail" qualifies as well.
    if (entry.value("cause", "") == "gave_up" && gaveUp.is_object()) {
        Json given = Json::object();
        for (const char* key : {"allowed_s", "waited_s_median"}) putCount(given, key, member(gaveUp, key));
        putPart(given, "which", member(gaveUp, "which"));
        Json providers = Json::array();
        const Json& listed = member(gaveUp, "providers");
        if (listed.is_array())
            for (std::size_t i = 0; i < std::min<std::size_t>(3, listed.size()); ++i)
                if (auto p = ownPartName(listed[i])) providers.push_back(*p);
        given["providers"] = std::move(providers);
        entry["gave_up"] = std::move(given);
    }
    return entry;
}

std::optional<Json> watcherEntry(const Json& watcher) {
    static const std::array<const char*, 3> kept = {"never", "stopped", "failing"};
    auto state = ownPartName(member(watcher, "state"));
    // Watchers in any other state are not reported.
    if (!state || std::find(kept.begin(), kept.end(), *state) == kept.end()) return std::nullopt;
    const Json& rawName = member(watcher, "watcher");
    if (!rawName.is_string()) return std::nullopt;
    std::string name = rawName.get<std::string>();
    // Part names do not allow hyphens, so "mail-sync" is turned into "mail_sync" instead of being
    // refused.
    std::replace(name.begin(), name.end(), '-', '_');
    auto part = ownPartName(Json(name));
    if (!part) return std::nullopt;
    Json entry = {{"watcher", *part}, {"state", *state}};
    // Whole minutes, rounded down: 150 seconds give 2. The cap applies to the seconds first, so
    // the largest result is 999999 / 60 = 16666.
    if (auto seconds = smallCount(member(watcher, "silent_seconds"))) entry["silent_minutes"] = *seconds / 60;
    // Error types and the frame are read for failing watchers only; leftovers under another state
    // are ignored.
    if (*state == "failing") {
        auto types = errorTypes(member(watcher, "error_types"));
        if (!types.empty()) entry["cause_types"] = types;
        if (auto frame = ownFrame(member(watcher, "frames"))) entry["frame"] = *frame;
    }
    return entry;
}

std::optional<Json> lanesEntry(const Json& detail) {
    const auto& lanes = objectArray(member(detail, "lanes"));
    Json list = Json::array();
    // The limit covers lanes examined: a refused lane among the first six still uses up a place.
    for (std::size_t i = 0; i < std::min<std::size_t>(6, lanes.size()); ++i)
        if (auto lane = laneEntry(lanes[i])) list.push_back(std::move(*lane));
    if (list.empty()) return std::nullopt;
    return Json{{"lanes", std::move(list)}};
}

std::optional<Json> documentsEntry(const Json& detail) {
    Json out = Json::object();
    for (const char* key : {"stuck", "failed", "unreadable", "retrying", "auto_retry_cap"})
        putCount(out, key, member(detail, key));
    const Json& why = member(detail, "failed_why");
    if (why.is_object()) {
        // The object's keys are held in ascending order already.
        Json kept = Json::object();
        // The limit covers entries kept, so refused ones are passed over and up to four valid
        // reasons with the lowest keys remain. Keys are tested whole: one with a colon is refused
        // here, where ownPartName would cut it.
        for (auto it = why.begin(); it != why.end() && kept.size() < 4; ++it) {
            if (!isPartName(it.key())) continue;
            if (auto n = smallCount(it.value())) kept[it.key()] = *n;
        }
        if (!kept.empty()) out["failed_why"] = std::move(kept);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<Json> watchersEntry(const Json& detail) {
    Json list = Json::array();
    for (const Json& watcher : objectArray(member(detail, "watchers"))) {
        // Counts the entries kept, unlike the lanes above, so watchers in unreported states do not
        // push out later ones that matter.
        if (list.size() == 6) break;
        if (auto entry = watcherEntry(watcher)) list.push_back(std::move(*entry));
    }
    if (list.empty()) return std::nullopt;
    return Json{{"watchers", std::move(list)}};
}

std::optional<Json> reExplainEntry(const Json& detail) {
    const auto& months = objectArray(member(detail, "months"));
    Json list = Json::array();
    for (std::size_t i = 0; i < std::min<std::size_t>(4, months.size()); ++i) {
        // "ago" is the position in the array, 0 for the first element. A month is kept even when
        // none of its counts is usable, so the positions have no gaps.
        Json month = {{"ago", i}};
        for (const char* key : {"sessions", "re_explained", "nudged"}) putCount(month, key, member(months[i], key));
        list.push_back(std::move(month));
    }
    if (list.empty()) return std::nullopt;
    Json out = {{"months", std::move(list)}};
    putCount(out, "before_jev", member(detail, "before_jev"));
    // A baseline other than these two words is left out, even if it is a well-formed name.
    if (auto baseline = ownPartName(member(detail, "baseline")); baseline && (*baseline == "enough" || *baseline == "thin"))
        out["baseline"] = *baseline;
    return out;
}

std::optional<Json> jobEntry(const Json& job) {
    static const std::array<const char*, 5> lives = {"this_machine", "private_network", "hosted", "provider_default",
                                                     "unclassified"};
    auto purpose = ownPartName(member(job, "purpose"));
    if (!purpose) return std::nullopt;
    Json entry = {{"purpose", *purpose}};
    for (const char* key : {"state", "job", "provider"}) putPart(entry, key, member(job, key));
    const Json& livesValue = member(job, "lives");
    // Matched whole against the fixed list, without the cut at a colon that the part names get, so
    // the original value can be copied as it is.
    if (livesValue.is_string() &&
        std::find(lives.begin(), lives.end(), livesValue.get<std::string>()) != lives.end())
        entry["lives"] = livesValue;
    if (auto model = modelName(member(job, "model"))) entry["model"] = *model;
    putCount(entry, "ok", member(job, "ok"));
    putCount(entry, "failed", member(job, "failed"));
    const auto& kinds = objectArray(member(job, "error_kinds"));
    Json kept = Json::array();
    // The first four kinds are examined, and one without a valid name or with a negative count is
    // skipped without a substitute.
    for (std::size_t i = 0; i < std::min<std::size_t>(4, kinds.size()); ++i) {
        auto kind = ownPartName(member(kinds[i], "kind"));
        const Json& n = member(kinds[i], "n");
        if (!kind || !n.is_number() || n.get<double>() < 0) continue;
        kept.push_back({{"kind", *kind}, {"n", *smallCount(n)}});
    }
    if (!kept.empty()) entry["error_kinds"] = std::move(kept);
    return entry;
}

}  // namespace

// At most 40 characters, starting with a lower-case letter: "gave_up" passes, while "Gave_up",
// "2nd" and "gave-up" fail.
bool isPartName(std::string_view text) { return whole(text, lower, partChar, 39); }
// The same pattern with room for 60 characters.
bool isCauseName(std::string_view text) { return whole(text, lower, partChar, 59); }
bool isTypeName(std::string_view text) {
    return whole(text, [](char c) { return lower(c) || upper(c) || c == '_'; }, wordChar, 59);
}
bool isFrameFile(std::string_view text) {
    // The least accepted is one character plus ".py". The suffix is cut off before the pattern
    // test, so the 80-character limit applies to the stem alone.
    if (text.size() < 4 || !text.ends_with(".py")) return false;
    // A slash is not among the allowed characters, so only bare file names pass: "store.py" does,
    // "lib/store.py" does not.
    return whole(text.substr(0, text.size() - 3), wordChar,
                 [](char c) { return wordChar(c) || c == '.' || c == '-'; }, 79);
}
bool isModelName(std::string_view text) {
    static constexpr std::string_view extra = "._:/@+-";
    // The first character must be a letter or digit, so a text starting with "/" or "." is refused
    // although both may follow later. The limit is 80 characters.
    return whole(text, [](char c) { return lower(c) || upper(c) || digit(c); },
                 [](char c) { return lower(c) || upper(c) || digit(c) || extra.find(c) != std::string_view::npos; }, 79);
}

std::optional<std::string> ownPartName(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // Keeps what stands before the first colon: "timeout:30s" gives "timeout". Without a colon the
    // whole text is tested, and a leading colon leaves an empty part, which is refused.
    std::string part = text.substr(0, text.find(':'));
    if (!isPartName(part)) return std::nullopt;
    return part;
}

std::optional<std::int64_t> smallCount(const Json& value) {
    if (!value.is_number()) return std::nullopt;  // Booleans are not numbers here
    // Tested before the signed case, because is_number_integer is also true for unsigned values,
    // and a very large one read as signed would turn negative and be refused instead of capped.
    if (value.is_number_unsigned()) return std::min<std::uint64_t>(value.get<std::uint64_t>(), kCountCeiling);
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return std::min(n, kCountCeiling);
    }
    // Fractions are cut towards zero: 3.9 gives 3, and -0.5 gives 0 because the sign is tested
    // after the cut.
    const double cut = std::trunc(value.get<double>());
    if (std::isnan(cut) || cut < 0) return std::nullopt;
    // Compared as a double before the conversion, since converting a double beyond the integer's
    // range is undefined.
    return cut >= static_cast<double>(kCountCeiling) ? kCountCeiling : static_cast<std::int64_t>(cut);
}

std::optional<std::string> errorTypeName(const Json& value) {
    if (!value.is_string() || !isTypeName(value.get_ref<const std::string&>())) return std::nullopt;
    return value.get<std::string>();
}

std::vector<std::string> errorTypes(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const Json& item : value) {
        // Stops at four accepted names; refused ones do not count, so later elements can still
        // fill the list.
        if (out.size() == 4) break;
        if (auto name = errorTypeName(item)) out.push_back(*name);
    }
    return out;
}

std::optional<std::string> ownFrame(const Json& value) {
    const auto& frames = objectArray(value);
    // Only the first frame is considered. If its file or function name is refused the result is
    // none, not the next frame. A good one reads "store.py#load".
    if (frames.empty()) return std::nullopt;
    const Json& file = member(frames.front(), "file");
    if (!file.is_string() || !isFrameFile(file.get_ref<const std::string&>())) return std::nullopt;
    auto func = errorTypeName(member(frames.front(), "func"));
    if (!func) return std::nullopt;
    return file.get<std::string>() + "#" + *func;
}

std::optional<std::string> modelName(const Json& value) {
    if (!value.is_string() || !isModelName(value.get_ref<const std::string&>())) return std::nullopt;
    return value.get<std::string>();
}

// Cuts an id down to two pieces by the same rule as reportedAttentionID, so "source.documents.42"
// gives "source.documents" in both and causes can be matched to reported ids.
std::string checkKey(std::string_view id) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The start may equal the length after a trailing dot; substr then gives an empty piece, which
    // is dropped.
    while (start <= id.size() && pieces.size() < 2) {
        const std::size_t dot = id.find('.', start);
        const std::string_view piece = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string key;
    for (std::size_t i = 0; i < pieces.size(); ++i) key += (i ? "." : "") + std::string(pieces[i]);
    return key;
}

namespace {
// The pointers refer to the caller's elements, so the array must stay alive and unchanged while
// they are used. A value that is not an array gives no checks.
std::vector<const Json*> pointers(const Json& checks) {
    std::vector<const Json*> out;
    if (checks.is_array())
        for (const Json& check : checks) out.push_back(&check);
    return out;
}
}  // namespace

Json build(const Json& checks) { return build(pointers(checks)); }
std::map<std::string, std::string> causes(const Json& checks) { return causes(pointers(checks)); }

Json build(const std::vector<const Json*>& checks) {
    Json result = Json::object();
    for (const Json* each : checks) {
        // Dereferenced without a test, so the list must hold no null pointers.
        const Json& check = *each;
        const Json& id = member(check, "id");
        const Json& detail = member(check, "detail");
        if (!id.is_string() || !detail.is_object()) continue;
        const std::string key = checkKey(id.get_ref<const std::string&>());
        std::optional<Json> entry;
        // A check with any other key adds nothing, however well-formed its detail is.
        if (key == "llm.lanes") entry = lanesEntry(detail);
        else if (key == "source.documents") entry = documentsEntry(detail);
        else if (key == "system.watchers") entry = watchersEntry(detail);
        else if (key == "recall.re-explain") entry = reExplainEntry(detail);
        // When two checks share a key, the later one with a usable entry replaces the earlier one.
        if (entry) result[key] = std::move(*entry);
    }
    return result;
}

std::map<std::string, std::string> causes(const std::vector<const Json*>& checks) {
    std::map<std::string, std::string> out;
    // Only the first twelve checks are examined, including those without a usable cause.
    for (std::size_t i = 0; i < std::min<std::size_t>(12, checks.size()); ++i) {
        const Json& id = member(*checks[i], "id");
        const Json& cause = member(*checks[i], "cause");
        if (!id.is_string() || !cause.is_string() || !isCauseName(cause.get_ref<const std::string&>())) continue;
        // emplace keeps the first cause found for a key, the reverse of build, where the last
        // entry wins.
        out.emplace(checkKey(id.get_ref<const std::string&>()), cause.get<std::string>());
    }
    return out;
}

Json models(const Json& reply) {
    Json out = Json::object();
    const auto& jobs = objectArray(member(reply, "jobs"));
    Json kept = Json::array();
    // The first eight jobs are examined. Neither "jobs" nor "providers" is written when its list
    // is empty, so an unusable reply gives an empty object.
    for (std::size_t i = 0; i < std::min<std::size_t>(8, jobs.size()); ++i)
        if (auto job = jobEntry(jobs[i])) kept.push_back(std::move(*job));
    if (!kept.empty()) out["jobs"] = std::move(kept);
    const auto& providers = objectArray(member(reply, "providers"));
    Json listed = Json::array();
    for (std::size_t i = 0; i < std::min<std::size_t>(6, providers.size()); ++i) {
        auto provider = ownPartName(member(providers[i], "provider"));
        auto state = ownPartName(member(providers[i], "state"));
        // Both names must be valid; a provider without a state, or a state without a provider, is
        // not listed.
        if (provider && state) listed.push_back({{"provider", *provider}, {"state", *state}});
    }
    if (!listed.empty()) out["providers"] = std::move(listed);
    return out;
}

}  // namespace jev::HeartbeatCheckDetail
