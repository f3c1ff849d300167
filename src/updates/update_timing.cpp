/*
 * Records how long the five update stages take and estimates later runs from them. StageTiming
 * adds up seconds per stage and becomes a Sample; recording() appends it to the history of its
 * mode and stores fresh medians, and pagePayload() works medians out again for the page. A timing
 * file that is missing or does not parse counts as empty, and exceptions while saving are logged,
 * so that timing does not stop an update. The paths and the JSON reading and writing at the end
 * also serve the sky snapshot.
 */
#include "updates/update_timing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/log.h"
#include "app/pretty_json.h"
#include "fileguard/environment_writes.h"

namespace jev {

namespace fs = std::filesystem;

namespace UpdateProgress {

namespace {

// Half away from zero; none outside what an int holds.
std::optional<int> roundedInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double r = std::round(value);
    // Checked before the cast, because converting a double outside the range of int is undefined.
    if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(r);
}

}  // namespace

std::optional<Sample> Sample::fromDictionary(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto at = object.find("at");
    const auto kind = object.find("kind");
    const auto stages = object.find("stages");
    if (at == object.end() || !at->is_string() || kind == object.end() || !kind->is_string() ||
        stages == object.end() || !stages->is_array())
        return std::nullopt;
    Sample sample;
    sample.at = at->get<std::string>();
    sample.kind = kind->get<std::string>();
    for (const Json& stage : *stages) {
        // One bad stage refuses the whole sample, since skipping it would shift the later stages
        // to wrong positions. How many stages there are is not checked here.
        if (!stage.is_number()) return std::nullopt;
        const auto value = roundedInt(stage.get<double>());
        if (!value) return std::nullopt;
        sample.stages.push_back(*value);
    }
    const auto protocol = object.find("protocol");
    // A missing protocol, or one that is not an integer, counts as 1; it does not refuse the
    // sample.
    sample.protocolVersion = 1;
    if (protocol != object.end() && protocol->is_number_integer()) {
        const auto value = roundedInt(protocol->get<double>());
        if (value) sample.protocolVersion = *value;
    }
    return sample;
}

Json Sample::dictionary() const {
    return Json{{"at", at}, {"kind", kind}, {"stages", stages}, {"protocol", protocolVersion}};
}

void StageTiming::closeStage(int index, bool movingOn, TimePoint now) {
    if (!startedAt) return;
    const int i = std::clamp(index, 0, 4);
    // Adds instead of assigning, so a stage entered twice keeps both stretches: 3.2 s and then 1.5
    // s make 4.7 s.
    durations[i] += std::chrono::duration<double>(now - *startedAt).count();
    // Moving on starts the next stage at the same instant, leaving no gap. Otherwise the clock
    // stops, and further calls do nothing until startedAt is set again.
    if (movingOn)
        startedAt = now;
    else
        startedAt.reset();
}

Sample StageTiming::sample(TimePoint now) const {
    Sample s;
    s.at = iso8601(now);
    s.kind = kind;
    // Each stage lasts at least one second in a sample: 0.3 becomes 1 and 12.5 becomes 13. A
    // duration that fits no int also becomes 1.
    for (double d : durations) s.stages.push_back(std::max(1, roundedInt(d).value_or(1)));
    s.protocolVersion = kTimingProtocol;
    return s;
}

std::vector<Sample> appending(const Sample& sample, const std::vector<Sample>& list) {
    std::vector<Sample> out;
    for (const Sample& s : list)
        if (s.usable()) out.push_back(s);
    // The new sample goes in without the usable() test, which it meets the next time the list is
    // built.
    out.push_back(sample);
    // The newest samples are at the end, so the surplus is cut from the front.
    if (out.size() > kSamplesPerMode) out.erase(out.begin(), out.end() - kSamplesPerMode);
    return out;
}

int median(std::vector<int> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    // Averaged as doubles because the sum of two large ints could overflow. The values 3 and 8
    // give 5.5, which rounds to 6.
    const double mean = (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
    return static_cast<int>(std::round(mean));
}

std::optional<std::array<int, 5>> estimate(const std::vector<Sample>& samples, const std::string& kind) {
    std::vector<const Sample*> usable;
    std::vector<const Sample*> ofKind;
    for (const Sample& s : samples) {
        if (!s.usable()) continue;
        usable.push_back(&s);
        if (s.kind == kind) ofKind.push_back(&s);
    }
    if (usable.empty()) return std::nullopt;
    // Samples of the same kind are preferred; when there are none, those of other kinds give a
    // rough estimate instead of nothing.
    const auto& chosen = ofKind.empty() ? usable : ofKind;
    std::array<int, 5> out{};
    for (int stage = 0; stage < 5; ++stage) {
        std::vector<int> values;
        // Indexed without a bounds check, so usable() has to vouch for five stages.
        for (const Sample* s : chosen) values.push_back(s->stages[stage]);
        out[stage] = std::max(1, median(std::move(values)));
    }
    return out;
}

namespace TimingFile {

std::vector<Sample> history(const Json& file, const std::string& mode) {
    std::vector<Sample> out;
    if (!file.is_object()) return out;
    const auto history = file.find("history");
    if (history == file.end() || !history->is_object()) return out;
    const auto entry = history->find(mode);
    if (entry == history->end() || !entry->is_array()) return out;
    // An array holding anything but objects is not a history at all.
    for (const Json& element : *entry)
        if (!element.is_object()) return {};
    // An object that is not a valid sample is skipped alone, and the rest of the history stands.
    for (const Json& element : *entry)
        if (auto sample = Sample::fromDictionary(element)) out.push_back(std::move(*sample));
    return out;
}

Json recording(const Sample& sample, const std::string& mode, Json file) {
    // Changes the file's content in place, so the other modes and any members not named here
    // survive. Parts of the wrong type are replaced by empty objects first, because indexing them
    // by key would throw.
    if (!file.is_object()) file = Json::object();
    const std::vector<Sample> list = appending(sample, history(file, mode));
    Json samples = Json::array();
    for (const Sample& s : list) samples.push_back(s.dictionary());
    if (!file.contains("history") || !file["history"].is_object()) file["history"] = Json::object();
    file["history"][mode] = std::move(samples);
    if (!file.contains("measured") || !file["measured"].is_object()) file["measured"] = Json::object();
    // Without an estimate, the medians already stored for this mode are left as they were.
    if (auto measured = estimate(list, sample.kind)) file["measured"][mode] = *measured;
    file["protocol"] = kTimingProtocol;
    file["updated_at"] = sample.at;
    return file;
}

Json pagePayload(const Json& file, const std::string& mode, const std::string& kind) {
    const std::vector<Sample> samples = history(file, mode);
    Json measured = Json::object();
    // Worked out from the history, not read from the stored "measured", because those medians were
    // chosen for the kind recorded last. "runs" counts each sample that could be read, usable or
    // not.
    if (auto medians = estimate(samples, kind)) measured[mode] = *medians;
    return Json{{"measured", std::move(measured)}, {"kind", kind}, {"runs", samples.size()}};
}

}  // namespace TimingFile

}  // namespace UpdateProgress

void writeUpdateTimingPayload(const fs::path& support, const std::string& mode, const UpdateProgress::Sample& sample) {
    try {
        const fs::path file = UpdateSky::timingFile(support);
        // A file that cannot be read as an object is treated as new, so the write below replaces
        // its content.
        const Json existing = UpdateSky::readObject(file).value_or(Json{{"measured", Json::object()}});
        const Json updated = UpdateProgress::TimingFile::recording(sample, mode, existing);
        fs::create_directories(UpdateSky::folder(support));
        UpdateSky::write(file, updated);
    } catch (const std::exception& e) {
        logLine(std::string("[update-sky] timing write failed: ") + e.what());
    }
}

Json updateTimingPayloadForPage(const fs::path& support, const std::string& mode, const std::string& kind) {
    const Json file = UpdateSky::readObject(UpdateSky::timingFile(support)).value_or(Json{{"measured", Json::object()}});
    return UpdateProgress::TimingFile::pagePayload(file, mode, kind);
}

namespace UpdateSky {

fs::path folder(const fs::path& support) { return support / "update-sky"; }
fs::path timingFile(const fs::path& support) { return folder(support) / "update-timing.json"; }
fs::path snapshotFile(const fs::path& support) { return folder(support) / "snapshot-compact.json"; }

std::optional<Json> readObject(const fs::path& file) {
    std::error_code ec;
    // The error_code form reports a missing or unreachable path as false instead of throwing.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which the next line turns into
    // none.
    Json parsed = Json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

void write(const fs::path& target, const Json& object) {
    // Mode 0600 lets only the file's owner read and write it.
    EnvironmentWrites::guardedWriteWithMode(target, prettyJson(object), 0600);
}

}  // namespace UpdateSky

}  // namespace jev
