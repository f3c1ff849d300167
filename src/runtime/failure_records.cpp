/*
 * Turns raw script output and service logs into short, filtered text, and keeps the latest runtime
 * failure and the latest update failure as JSON records in the user defaults. The text helpers
 * work in one direction: input is split into lines, each line is judged alone, and the survivors
 * are joined and cut. Recording a runtime failure reads the remembered markers and the stored
 * record under one lock, decides whether the new one replaces it, and hands the health report to
 * the main thread after the lock is released. Update failures skip the markers and are reported on
 * each call.
 */
#include "runtime/failure_records.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/log.h"
#include "app/redact.h"
#include "app/text.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "reports/pcre_pattern.h"
#include "reports/redacted_paths.h"
#include "runtime/runtime_core.h"
#include "runtime/runtime_host.h"

namespace jev {

namespace {

// A line "File "<path>", line <n>, in <function>" of a Python traceback, whole.
constexpr std::string_view kFramePattern = R"(^File "[^"]*", line \d+, in [A-Za-z_<>][A-Za-z0-9_<>.]*$)";
// Anchored at both ends, so a text with a space, quote or bracket in it cannot pass as a type
// name.
constexpr std::string_view kTypeNamePattern = R"(^[A-Za-z_][A-Za-z0-9_.]*$)";
// Anchored only at the end and used together with the name pattern: "json.decoder.JSONDecodeError"
// passes both, while "worker.started" passes only the first.
constexpr std::string_view kTypeEndingPattern = R"((Error|Exception|Interrupt|Exit|Timeout)$)";
// NAME= where the name says password, secret, token, key or e-mail.
constexpr std::string_view kSecretAssignmentPattern = R"(^[A-Za-z_]*(?i:password|secret|token|key|email)[A-Za-z_]*=)";
// Has no anchors or word limits, so it also hits inside longer words: a line about a "tokenizer"
// counts as a credential line.
constexpr std::string_view kCredentialPattern = R"((?i)(password|secret|token|api[_-]?key|authorization|bearer))";

// Counted over the pieces splitLines returns, so blank lines in the output do not use up any of
// these.
constexpr std::size_t kTailLines = 25;

// The markers' read-modify-write in the user defaults must not interleave when two threads record at once.
std::mutex gRecordLock;

// Splits at every line break the text rules know (LF, CR, CR LF as one, VT, FF, NEL, LS, PS); empty pieces are
// left out.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    // After the move the string's content is unspecified; clear() makes it usable for the next
    // line.
    auto flush = [&] {
        if (!current.empty()) lines.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            flush();
            ++i;
        } else if (c == '\r') {
            flush();
            i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // The bytes C2 85 are NEL in UTF-8. Both are tested, since C2 also begins ordinary
            // characters.
            flush();
            i += 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are LS and PS. Other characters that begin with E2 80, such as
            // curly quotes, fall through to the last branch and are copied unchanged.
            flush();
            i += 3;
        } else {
            current.push_back(text[i]);
            ++i;
        }
    }
    // The last line may have no break after it and would be lost without this.
    flush();
    return lines;
}

// Counts characters, not bytes, so the cut cannot land inside a multi-byte one. The byte length of
// the unwanted front part gives the start of the tail: with 10 characters and a count of 4, the
// first 6 are measured and skipped.
std::string lastCharacters(const std::string& text, std::size_t count) {
    const std::size_t total = characterCount(text);
    if (total <= count) return text;
    return text.substr(prefixCharacters(text, total - count).size());
}

// Trailing slashes are ignored: for "/a/b/" the end moves to 4, the slash before it is at 2, and
// "b" is returned. A path of slashes alone gives "/", an empty one gives an empty string.
std::string lastPathComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return path.empty() ? std::string() : std::string("/");
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

// Runs of spaces yield no empty pieces, which lets the caller rely on fixed positions in the
// result.
std::vector<std::string> splitAtSpaces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = text.find(' ', i);
        if (next == std::string::npos) next = text.size();
        if (next > i) pieces.push_back(text.substr(i, next - i));
        i = next + 1;
    }
    return pieces;
}

// The short form of one traceback frame line: "worker.py:12 run"; none for any other line.
std::optional<std::string> frame(const std::string& line) {
    static const PcrePattern framePattern(kFramePattern);
    if (!framePattern.found(line)) return std::nullopt;
    const std::size_t open = line.find('"');
    const std::size_t close = line.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    const std::string file = lastPathComponent(line.substr(open + 1, close - open - 1));
    const std::vector<std::string> pieces = splitAtSpaces(line.substr(close + 1));
    if (pieces.size() != 5) return std::nullopt;
    // A file name that is too long or has a space rejects the whole frame, which keeps the short
    // form's single space as the divider between place and function.
    if (characterCount(file) > 80 || file.find(' ') != std::string::npos) return std::nullopt;
    std::string number = pieces[2];
    if (!number.empty() && number.back() == ',') number.pop_back();
    return file + ":" + number + " " + pieces[4];
}

}  // namespace

std::string sanitizedFailureTail(const std::string& text, std::size_t maxChars) {
    static const PcrePattern secretAssignment(kSecretAssignmentPattern);
    static const PcrePattern credential(kCredentialPattern);
    const std::vector<std::string> lines = splitLines(text);
    // Pointers into lines, which is const and outlives them; changing that vector after this point
    // would leave them dangling.
    std::vector<const std::string*> candidates;
    for (const auto& line : lines) {
        // Marker lines are gathered from the whole text, so one printed long before the tail is
        // still kept.
        if (line.find("JEV_") != std::string::npos) candidates.push_back(&line);
    }
    // With 40 lines the tail starts at index 15. The comparison comes first because the
    // subtraction is unsigned and would wrap for a short text.
    const std::size_t tailStart = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    for (std::size_t i = tailStart; i < lines.size(); ++i) candidates.push_back(&lines[i]);

    std::vector<std::string> out;
    for (const std::string* candidate : candidates) {
        const std::string& line = *candidate;
        const std::string trimmed = trimSpacesAndTabs(line);
        if (trimmed.empty()) continue;
        std::string kept;
        // Tested before the "@" and credential checks, which would drop such a line entirely. Here
        // the name survives: "DB_PASSWORD=abc" becomes "DB_PASSWORD=[redacted]".
        if (secretAssignment.valid() && secretAssignment.found(trimmed)) {
            kept = line.substr(0, line.find('=')) + "=[redacted]";
        } else if (trimmed.find('@') != std::string::npos) {
            continue;
        } else if (credential.valid() && credential.found(line)) {
            continue;
        } else {
            kept = line;
        }
        // The words above miss secrets such as "export DB_PASSWD=..." or "OPENAI_KEY: sk-..."; the tail leaves the
        // machine, so the one secret scrubber for captured output runs over every kept line as well.
        kept = redactedPaths(redactSecrets(kept));
        // Compares the scrubbed text. A marker line inside the tail is a candidate twice but
        // appears once, at its earlier place, and lines that differ only in what was scrubbed
        // become one.
        if (std::find(out.begin(), out.end(), kept) == out.end()) out.push_back(std::move(kept));
    }
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += out[i];
    }
    // The cut takes from the front, where the marker lines stand, and runs last so that the limit
    // applies to the text after scrubbing.
    return lastCharacters(joined, maxChars);
}

std::optional<std::string> JevCrashWords::serviceLines(const std::string& text, int keep) {
    static const PcrePattern typeName(kTypeNamePattern);
    static const PcrePattern typeEnding(kTypeEndingPattern);
    std::vector<std::string> contributions;
    for (const auto& raw : splitLines(text)) {
        // Traceback frames are indented, and the frame pattern is anchored at the line start, so
        // it would miss them untrimmed.
        const std::string line = trimSpacesAndTabs(raw);
        if (auto f = frame(line)) {
            contributions.push_back(*f);
            continue;
        }
        const std::size_t colon = line.find(':');
        // An exception without a message has no colon, as in "KeyboardInterrupt", so the whole
        // line is tried as the type.
        const std::string type = colon == std::string::npos ? line : line.substr(0, colon);
        if (!type.empty() && characterCount(type) <= 80 && typeName.found(type) && typeEnding.found(type)) {
            contributions.push_back(type);
        }
    }
    // A negative keep counts as 0, which selects nothing and returns none. With 5 contributions
    // and a keep of 3, the start is index 2.
    const std::size_t count = static_cast<std::size_t>(std::max(keep, 0));
    const std::size_t start = contributions.size() > count ? contributions.size() - count : 0;
    std::string joined;
    for (std::size_t i = start; i < contributions.size(); ++i) {
        if (!joined.empty()) joined += "\n";
        joined += contributions[i];
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::optional<std::chrono::system_clock::time_point> failureDate(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto parsed = parseIso8601(*text);
    if (!parsed) return std::nullopt;
    // Whole seconds make two times within the same second equal, so neither counts as older than
    // the other.
    return std::chrono::floor<std::chrono::seconds>(*parsed);
}

FailureRecords::FailureRecords(RuntimeCore& core, SharedHost& host, Scheduler& scheduler)
    : core_(core), host_(host), scheduler_(scheduler) {}
FailureRecords::~FailureRecords() = default;

void FailureRecords::recordRuntimeFailure(const std::string& kind, const std::string& detail,
                                          const std::optional<std::string>& at,
                                          const std::optional<std::string>& logTail, const std::string& marker,
                                          const Json& fields) {
    // Set under the lock and used after it, since the decision depends on the marker list.
    bool report = false;
    {
        std::lock_guard guard(gRecordLock);
        Defaults& defaults = core_.defaults();
        std::vector<std::string> seenMarkers =
            defaults.stringList(kRuntimeFailureSeenMarkersKey).value_or(std::vector<std::string>{});
        // The last marker has its own key as well as a place in the list. Merging it in makes it
        // count as seen even when the list is absent or lacks it.
        if (auto last = defaults.string(kLastRuntimeFailureMarkerKey)) {
            if (std::find(seenMarkers.begin(), seenMarkers.end(), *last) == seenMarkers.end())
                seenMarkers.push_back(*last);
        }
        const bool seen = std::find(seenMarkers.begin(), seenMarkers.end(), marker) != seenMarkers.end();
        auto remember = [&] {
            if (!seen) {
                seenMarkers.push_back(marker);
                // New markers go to the end, so the oldest fall off the front: a 17th drops the
                // first. A dropped marker counts as new if it comes again, unless it is the one
                // stored as last.
                if (seenMarkers.size() > kRememberedFailureMarkers)
                    seenMarkers.erase(seenMarkers.begin(),
                                      seenMarkers.end() - static_cast<std::ptrdiff_t>(kRememberedFailureMarkers));
            }
            defaults.setStringList(kRuntimeFailureSeenMarkersKey, seenMarkers);
            defaults.setString(kLastRuntimeFailureMarkerKey, marker);
        };

        std::optional<Json> stored = defaults.value(kLastRuntimeFailureKey);
        // A stored value of another type is treated as no record, because the lookups below need
        // an object.
        if (stored && !stored->is_object()) stored.reset();
        if (stored) {
            std::optional<std::string> storedAt;
            auto it = stored->find("at");
            if (it != stored->end() && it->is_string()) storedAt = it->get<std::string>();
            auto storedDate = failureDate(storedAt);
            // The order is judged only when both times can be read. A failure with no readable
            // time therefore passes this check and can replace a dated record.
            auto newDate = failureDate(at);
            if (storedDate && newDate && *newDate < *storedDate) {
                // An older failure arriving late never replaces the newer record; its marker still counts as seen.
                remember();
                return;
            }
            auto storedDetail = stored->find("detail");
            // A seen marker with a different detail goes on and rewrites the record, but is not
            // reported again.
            if (seen && storedDetail != stored->end() && storedDetail->is_string() &&
                storedDetail->get<std::string>() == detail)
                return;
        }

        Json record = {{"kind", kind},
                       {"detail", detail},
                       {"app_version", core_.bundledAppVersion()},
                       {"at", at ? *at : iso8601(scheduler_.now())}};
        // The detail and the log tail are stored as given; filtering them is up to the caller.
        if (logTail && !logTail->empty()) record["log_tail"] = *logTail;
        if (fields.is_object()) {
            // Runs after the fixed keys are in place, so extra fields can add to the record but
            // not override "kind" or "at". A "log_tail" among them counts only if none was given
            // above.
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                if (!record.contains(it.key())) record[it.key()] = it.value();
            }
        }
        defaults.set(kLastRuntimeFailureKey, record);
        remember();
        report = !seen;
    }
    // The lock is released by now. It is not recursive, so a report that led back into this method
    // on the same thread would deadlock if it were still held.
    if (report) {
        logLine("[beta] runtime failure recorded (" + kind + "); reporting now");
        // The task carries the host's address instead of this, so its body reads no member of this
        // object when it runs later.
        SharedHost* host = &host_;
        onMain(life_.guard([host] { host->sendBetaHeartbeat(); }));
    }
}

// Takes no lock because it reads nothing before its single write; the later call wins.
void FailureRecords::recordUpdateFailure(const std::string& kind, const std::string& detail,
                                         const std::optional<std::string>& output) {
    Json record = {{"kind", kind},
                   {"detail", detail},
                   {"app_version", core_.bundledAppVersion()},
                   {"at", iso8601(scheduler_.now())}};
    // Raw output may be passed in, as it is filtered here. Output that is given but empty still
    // stores an empty "log_tail".
    if (output) record["log_tail"] = sanitizedFailureTail(*output, kUpdateFailureTailCharacters);
    core_.defaults().set(kLastUpdateFailureKey, record);
    SharedHost* host = &host_;
    onMain(life_.guard([host] { host->sendBetaHeartbeat(); }));
}

}  // namespace jev
