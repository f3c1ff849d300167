/*
 * Turns the text an install script prints into progress for a five-step page. Chunks pass through
 * LineBuffer, which hands out whole lines; event() reads one line as a stage, part or note marker,
 * while installStage() looks for known phrases in free text and yields only a stage number. That
 * number, 0 to 4, is the shared index into steps and stageSlugs, and installProgressView() turns
 * it into label, marker name and percentage. Between calls only the buffer's unfinished line is
 * kept.
 */
#include "updates/update_progress.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/platform_words.h"
#include "app/text.h"

namespace jev {

namespace UpdateProgress {

// Parallel to stageSlugs: one index means the same step in both, so a step added or moved here
// must move there too, along with the literal 5s and 4s below.
const std::array<Step, 5> steps = {{
    {"Getting ready", "Getting Jev ready on " + PlatformWords::kThisComputer + "."},
    {"Your memories", "Making a private place for your memories."},
    {"Starting", "Starting Jev."},
    {"Your AI tools", "Letting your AI tools connect."},
    {"Saving", "Saving your Jev's name and settings."},
}};

const std::array<const char*, 5> stageSlugs = {"runtime", "database", "api", "engine", "wake"};

std::vector<std::string> LineBuffer::feed(std::string_view chunk) {
    partial.append(chunk);
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t nl;
    // With "x" left over, the chunk "ab\ncd" gives the line "xab" and leaves "cd" for the next
    // call. Only line feeds split, so a carriage return stays in its line.
    while ((nl = partial.find('\n', start)) != std::string::npos) {
        lines.push_back(partial.substr(start, nl - start));
        start = nl + 1;
    }
    partial.erase(0, start);
    return lines;
}

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A decimal integer with an optional sign; none when it does not parse whole.
std::optional<std::int64_t> parseInteger(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() || piece[0] == '+' || piece[0] == '-') return std::nullopt;
    // Read unsigned because the magnitude of INT64_MIN is one more than INT64_MAX and would not
    // fit a signed integer.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // Subtracting 1 before negating lets 9223372036854775808 become INT64_MIN without signed
        // overflow; zero goes apart because magnitude - 1 would wrap.
        return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Every character a letter (any script) or "-".
bool isPartName(std::string_view name) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT moves i past one code point and sets c negative on malformed UTF-8, which
        // refuses the whole name.
        if (c < 0) return false;
        if (c != '-' && !u_isalpha(c)) return false;
    }
    return !name.empty();
}

}  // namespace

std::optional<Event> event(std::string_view rawLine) {
    const std::string line = trimWhitespaceAndNewlines(rawLine);
    // The view and the pieces cut from it point into the local line, so whatever goes into an
    // Event must be copied out as a string.
    std::string_view view(line);
    if (startsWith(view, "JEV_STAGE ")) {
        const std::string name = trimWhitespaceAndNewlines(view.substr(10));
        for (int i = 0; i < 5; ++i)
            if (name == stageSlugs[i]) return Event{Event::Kind::stage, i, "", 0, 0};
        return std::nullopt;
    }
    if (startsWith(view, "JEV_PROGRESS ")) {
        std::vector<std::string_view> pieces;
        std::string_view rest = view.substr(13);
        std::size_t start = 0;
        // Runs of spaces yield no empty pieces: "web  3 10" still gives three. Without a further
        // space, sp becomes the size and start passes it, which ends the loop.
        while (start <= rest.size()) {
            std::size_t sp = rest.find(' ', start);
            if (sp == std::string_view::npos) sp = rest.size();
            if (sp > start) pieces.push_back(rest.substr(start, sp - start));
            start = sp + 1;
        }
        if (pieces.size() != 3 || !isPartName(pieces[0])) return std::nullopt;
        auto done = parseInteger(pieces[1]);
        auto total = parseInteger(pieces[2]);
        // A total of 0 and a done above the total both pass, so a caller working out a fraction
        // has to allow for them.
        if (!done || !total || *done < 0 || *total < 0) return std::nullopt;
        return Event{Event::Kind::part, 0, std::string(pieces[0]), *done, *total};
    }
    if (startsWith(view, "JEV_NOTE ")) {
        std::string note = trimWhitespaceAndNewlines(view.substr(9));
        if (note.empty()) return std::nullopt;
        return Event{Event::Kind::note, 0, std::move(note), 0, 0};
    }
    return std::nullopt;
}

int stepperPercent(int current) {
    // Places the bar 35% into the current step: step 1 gives 1.35 / 5 = 27%. Step 0 would give 7
    // and is raised to 8.
    const long rounded = std::lround((current + 0.35) / 5.0 * 100.0);
    return static_cast<int>(std::clamp(rounded, 8L, 92L));
}

InstallProgressView installProgressView(int current, const std::string& note, const std::string& detail,
                                        double elapsedSeconds) {
    // Only the label and the marker name use the clamped value. A current of 7 reads "Step 5 of 5"
    // and "wake", while index stays 7 and percent stops at 92.
    const int c = std::clamp(current, 0, 4);
    return InstallProgressView{"Step " + std::to_string(c + 1) + " of 5",
                               current,
                               stageSlugs[c],
                               elapsedSeconds > 0 ? std::llround(elapsedSeconds) : 0,
                               note,
                               detail,
                               stepperPercent(current)};
}

}  // namespace UpdateProgress

namespace UpdatePolicy {

const std::vector<StageMarker>& stageMarkers() {
    static const auto* table = new std::vector<StageMarker>{
        {1,
         {"starting local database", "postgres", "pgvector", "initialising native postgres", "extension \"vector\"",
          "backing up the database", "backup written", "closing an open database"}},
        {2, {"jev-domo-api", "starting domo jev", "stopping api (pid", "starting native api"}},
        {3,
         {"jev-domo-mcp", "mcp endpoint", "/mcp", "waiting for jev api", "healthy", "starting native mcp",
          "the mcp in this payload is not built", "waiting for the native jev api", "waiting for the native mcp"}},
        {4, {"domo jev is starting at", "native jev is up", "native jev is partially up"}},
    };
    return *table;
}

std::optional<int> installStage(std::string_view output) {
    const std::string lower = toLowerUnicode(output);
    std::optional<int> best;
    for (const auto& row : stageMarkers()) {
        for (const auto& phrase : row.phrases) {
            if (lower.find(phrase) != std::string::npos) {
                // The highest stage wins wherever its phrase stands in the text: "postgres" and
                // "/mcp" together give 3. Stage 0 has no row, so it is never returned.
                if (!best || row.stage > *best) best = row.stage;
                break;
            }
        }
    }
    return best;
}

}  // namespace UpdatePolicy

}  // namespace jev
