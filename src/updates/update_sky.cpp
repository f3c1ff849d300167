/*
 * Shrinks the runtime's memory galaxy to a small JSON snapshot and decides when to fetch it. The
 * UpdateSky functions only compute: compactUpdateSkyPayload() picks nodes, rounds their numbers
 * and keeps the edges between them. UpdateSkyKeeper asks its host for the reply, moves to the main
 * thread and ends in writeUpdateSkySnapshot(), either from a delayed prefetch or from a capture
 * that races a deadline. Its callbacks hold alive_ weakly and test it before using the keeper,
 * since a reply may come after the keeper is gone.
 */
#include "updates/update_sky.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"
#include "updates/update_timing.h"

namespace jev {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace UpdateSky {

namespace {

const std::set<std::string, std::less<>> kSurfaceableCategories = {"decisions", "patterns", "ux", "research",
                                                                   "feedback"};

// The pointer borrows from the object and lasts only while that stays unchanged. A missing member
// is nullptr, but a member holding JSON null is a valid pointer, so callers still test the type.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> decimalText(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be used up: "1e3" reads as 1000, while "1.5 " and "+1.5" give none.
    // Texts such as "inf" do parse, and compactNumber() filters them out.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The node's "content_length" as a whole number: a number loses its fraction, an integer text with an optional
// sign is read; anything else (or out of range) is 0.
long long contentLength(const Json* value) {
    if (!value) return 0;
    if (value->is_number_integer()) return value->get<long long>();
    if (value->is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(value->get<std::uint64_t>(), LLONG_MAX));
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Converting a double beyond the range of long long is undefined, so the limit sits a
        // little below LLONG_MAX, about 9.22e18.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
        return static_cast<long long>(d);
    }
    if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        // from_chars takes a minus sign but no plus, so one plus is removed first: "+12" gives 12.
        // "12.5" stops at the point and falls through to 0.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        long long out = 0;
        if (text.empty() || text.front() == '+' || (text.front() == '-' && text.size() > 1 && text[1] == '+')) return 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec == std::errc() && end == text.data() + text.size()) return out;
    }
    return 0;
}

// The id as text: a string unchanged, a number (or anything else) as JSON writes it.
std::string idText(const Json& id) {
    // The string "7" and the number 7 become the same text, so an edge matches its node even when
    // the two write the id differently.
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
    if (id.is_number_unsigned()) return std::to_string(id.get<std::uint64_t>());
    return id.dump();
}

}  // namespace

std::optional<double> compactNumber(const Json* value) {
    if (!value) return std::nullopt;
    std::optional<double> number;
    if (value->is_number())
        number = value->get<double>();
    else if (value->is_string())
        number = decimalText(value->get_ref<const std::string&>());
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // Hundredths as the decimal text shows them: 12.345 is 1234.4999... in binary, yet reads as 1234.5 and is
    // taken up to 12.35, as a reader of the number expects.
    // Only a value near a half needs that reading; every other one rounds the same either way.
    double scaled = *number * 100.0;
    if (std::fabs(std::fabs(scaled - std::trunc(scaled)) - 0.5) < 1e-6) {
        char text[40];
        // Fifteen significant digits drop the binary tail: 1.005 scales to 100.49999999999999,
        // prints as 100.5 and rounds to 101, giving 1.01. Printing and reading back follow the
        // same locale, so the decimal sign agrees.
        std::snprintf(text, sizeof text, "%.15g", scaled);
        scaled = std::strtod(text, nullptr);
    }
    const double compact = std::round(scaled) / 100.0;
    // A very large finite input such as 1e307 overflows to infinity when multiplied by 100 and
    // ends here as none.
    if (!std::isfinite(compact)) return std::nullopt;
    return compact;
}

// An empty result hides only the title; the node itself still goes into the snapshot.
std::string surfaceTitle(const Json& node) {
    const Json* category = member(node, "category");
    if (!category || !category->is_string() || !kSurfaceableCategories.count(category->get_ref<const std::string&>()))
        return "";
    // One matching tag is enough, and it matches inside a longer word too. Tags that are not
    // strings are passed over.
    if (const Json* tags = member(node, "tags"); tags && tags->is_array()) {
        for (const Json& tag : *tags)
            if (tag.is_string() && toLowerUnicode(tag.get_ref<const std::string&>()).find("domo") != std::string::npos)
                return "";
    }
    const Json* title = member(node, "title");
    if (!title || !title->is_string()) return "";
    const std::string& text = title->get_ref<const std::string&>();
    // No text of at most 90 bytes holds more than 90 characters.
    if (text.size() <= kTitleCharacters) return text;
    return prefixCharacters(text, kTitleCharacters);
}

std::vector<std::size_t> spreadSelection(std::size_t others, std::size_t room) {
    std::vector<std::size_t> out;
    // Taking this branch first also covers others == 0, so others - 1 below cannot wrap around.
    if (room >= others) {
        for (std::size_t i = 0; i < others; ++i) out.push_back(i);
        return out;
    }
    if (room == 0) return out;
    // Kept apart because the step below divides by room - 1.
    if (room == 1) return {0};
    std::vector<bool> taken(others, false);
    // With 6 others and room for 4 the step is 5/3, and the positions 0, 1.67, 3.33 and 5 round to
    // 0, 2, 3 and 5, so both ends are kept.
    const double step = static_cast<double>(others - 1) / static_cast<double>(room - 1);
    for (std::size_t i = 0; i < room; ++i) {
        const double at = std::round(static_cast<double>(i) * step);
        const std::size_t index = std::min(static_cast<std::size_t>(std::max(0.0, at)), others - 1);
        // Room is below others here, so the step is above 1 and neighbouring positions round to
        // different indexes; this check only backs that up.
        if (taken[index]) continue;
        taken[index] = true;
        out.push_back(index);
    }
    return out;
}

Json compactUpdateSkyPayload(const Json& reply, const Json& surfaces, const std::optional<Json>& release,
                             const std::string& capturedAt) {
    // Both lists point into reply, which must stay unchanged until the nodes have been copied out.
    std::vector<const Json*> core;
    std::vector<const Json*> others;
    std::size_t replyNodes = 0;
    if (const Json* nodes = reply.is_object() ? member(reply, "nodes") : nullptr; nodes && nodes->is_array()) {
        for (const Json& node : *nodes) {
            if (!node.is_object()) continue;
            // Counts each object node, including those later thinned out or dropped, because it
            // stands in for the memory total when the reply gives none.
            ++replyNodes;
            const Json* tier = member(node, "tier");
            (tier && tier->is_string() && tier->get_ref<const std::string&>() == "core" ? core : others).push_back(&node);
        }
    }
    // Core nodes are not thinned. With 7000 of them the others share 1000 places; with 8100 the
    // room is 0 and all the core nodes still go on. The comparison keeps the unsigned subtraction
    // from wrapping.
    const std::size_t room = core.size() > kNodeCap ? 0 : kNodeCap - core.size();
    std::vector<const Json*> kept = core;
    for (std::size_t index : spreadSelection(others.size(), room)) kept.push_back(others[index]);

    Json nodesOut = Json::array();
    std::unordered_set<std::string> ids;
    for (const Json* node : kept) {
        const Json* id = member(*node, "id");
        if (!id || id->is_null()) continue;
        const auto x = compactNumber(member(*node, "x"));
        const auto y = compactNumber(member(*node, "y"));
        const auto z = compactNumber(member(*node, "z"));
        // A node without a full position cannot be drawn. Its place is not given to another, since
        // the selection is already made.
        if (!x || !y || !z) continue;
        const Json* tier = member(*node, "tier");
        const Json* timestamp = member(*node, "original_timestamp");
        const Json* conceptId = member(*node, "concept_id");
        nodesOut.push_back(Json{{"id", *id},
                                {"tier", tier && tier->is_string() ? *tier : Json("recall")},
                                {"importance", compactNumber(member(*node, "importance")).value_or(0.5)},
                                {"content_length", contentLength(member(*node, "content_length"))},
                                {"original_timestamp", timestamp ? *timestamp : Json(nullptr)},
                                {"concept_id", conceptId ? *conceptId : Json(nullptr)},
                                {"title", surfaceTitle(*node)},
                                {"x", *x},
                                {"y", *y},
                                {"z", *z}});
        // Recorded only once the node is written, so that the edge loop below cannot link to a
        // node that was thinned out or dropped.
        ids.insert(idText(*id));
    }

    Json edgesOut = Json::array();
    if (const Json* edges = reply.is_object() ? member(reply, "explicit_edges") : nullptr; edges && edges->is_array()) {
        for (const Json& edge : *edges) {
            // The cap counts edges written, not edges read, so skipped ones use up no places and
            // the first 3000 that fit are kept in reply order.
            if (edgesOut.size() >= kEdgeCap) break;
            if (!edge.is_object()) continue;
            const Json* from = member(edge, "from_id");
            const Json* to = member(edge, "to_id");
            if (!from || !to || !ids.count(idText(*from)) || !ids.count(idText(*to))) continue;
            Json out{{"from_id", *from}, {"to_id", *to}};
            // Edge type and weight are left out when they do not fit, rather than written as null.
            if (const Json* type = member(edge, "edge_type"); type && type->is_string()) out["edge_type"] = *type;
            if (auto weight = compactNumber(member(edge, "weight"))) out["weight"] = *weight;
            edgesOut.push_back(std::move(out));
        }
    }

    // The reply's own count comes first, then its statistics, then the nodes counted above. The
    // chosen value is copied as it stands, whatever its type.
    Json memories = replyNodes;
    const Json* counts = reply.is_object() ? member(reply, "counts") : nullptr;
    const Json* stats = reply.is_object() ? member(reply, "stats") : nullptr;
    if (counts && counts->is_object() && counts->contains("memories"))
        memories = (*counts)["memories"];
    else if (stats && stats->is_object() && stats->contains("total_memories"))
        memories = (*stats)["total_memories"];

    Json snapshot{{"nodes", std::move(nodesOut)},
                  {"explicit_edges", std::move(edgesOut)},
                  {"counts", Json{{"memories", std::move(memories)}}},
                  {"surfaces", surfaces.is_array() ? surfaces : Json::array()},
                  {"captured_at", capturedAt}};
    // Without a release the key is absent, not null.
    if (release) snapshot["release"] = *release;
    return snapshot;
}

std::vector<std::string> recentLaunchSurfaceOrder(const Json& reply) {
    std::vector<std::string> out;
    const Json* surfaces = reply.is_object() ? member(reply, "surfaces") : nullptr;
    if (!surfaces || !surfaces->is_array()) return out;
    // Entries keep the reply's order and are not sorted by time; a surface listed twice appears
    // twice.
    for (const Json& entry : *surfaces) {
        if (!entry.is_object()) continue;
        const Json* used = member(entry, "last_used_at");
        const Json* surface = member(entry, "surface");
        if (!used || !used->is_string() || !surface || !surface->is_string()) continue;
        std::string id = trimWhitespaceAndNewlines(surface->get_ref<const std::string&>());
        if (!id.empty()) out.push_back(std::move(id));
    }
    return out;
}

}  // namespace UpdateSky

UpdateSkyKeeper::UpdateSkyKeeper(UpdateSkyHost& host) : host_(host), alive_(std::make_shared<bool>(true)) {}

// Callbacks check this flag on the main thread, so the keeper must be destroyed there too, or it
// could go between a check and its use.
UpdateSkyKeeper::~UpdateSkyKeeper() { *alive_ = false; }

void UpdateSkyKeeper::prefetchUpdateSky() {
    if (!host_.onboardingComplete() || host_.updatingInFlight()) return;
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON(UpdateSky::kGalaxyPath, 60, [this, alive](Result<Json> result) {
        // The completion may run on any thread, so both the alive check and the write wait for the
        // main thread.
        onMain([this, alive, result = std::move(result)] {
            if (auto a = alive.lock(); a && *a) writeUpdateSkySnapshot(result);
        });
    });
}

void UpdateSkyKeeper::keepUpdateSkyOncePerLaunch() {
    if (keptThisLaunch_) return;
    // Set when the timer is set, not when a snapshot is written, so a prefetch that is skipped or
    // fails is not repeated through here.
    keptThisLaunch_ = true;
    std::weak_ptr<bool> alive = alive_;
    host_.scheduler().after(120, [this, alive] {
        if (auto a = alive.lock(); a && *a) prefetchUpdateSky();
    });
}

namespace {

// One capture: its continuation until it has run (by the reply or by the deadline, whichever comes first).
struct UpdateSkyCapture {
    std::optional<Result<Json>> outcome;
    // Empty once it has run. Deadline and reply both test it, which is what keeps the continuation
    // from running twice.
    std::function<void()> done;
};

}  // namespace

void UpdateSkyKeeper::captureUpdateSky(std::function<void()> then) {
    auto capture = std::make_shared<UpdateSkyCapture>();
    capture->done = std::move(then);
    std::weak_ptr<bool> alive = alive_;
    // Started before the first request, so it bounds the order refresh and the galaxy fetch
    // together (0.8 s and 8 s). It captures no keeper: if the keeper goes during the refresh, that
    // chain stops and the deadline is left to run the continuation.
    host_.scheduler().after(11, [capture] {
        if (!capture->done) return;
        // Moved out and cleared before the call, so anything the continuation sets off already
        // finds it spent. The explicit nullptr is needed because a moved-from std::function need
        // not be empty.
        auto done = std::move(capture->done);
        capture->done = nullptr;
        done();
        logLine("[update-sky] snapshot capture timed out");
    });
    refreshRecentLaunchSurfaceOrder([this, alive, capture] {
        if (!capture->done) return;  // the deadline has passed: the update went on without a new sky
        host_.requestJSON(UpdateSky::kGalaxyPath, 8, [this, alive, capture](Result<Json> result) {
            onMain([this, alive, capture, result = std::move(result)]() mutable {
                capture->outcome = std::move(result);
                if (!capture->done) return;
                // The write comes before the continuation, so the update starts with the new
                // snapshot in place. If the keeper is gone the write is skipped, but the
                // continuation still runs.
                if (auto a = alive.lock(); a && *a) writeUpdateSkySnapshot(capture->outcome);
                auto done = std::move(capture->done);
                capture->done = nullptr;
                done();
            });
        });
    });
}

void UpdateSkyKeeper::refreshRecentLaunchSurfaceOrder(std::function<void()> then) {
    std::weak_ptr<bool> alive = alive_;
    host_.requestJSON(UpdateSky::kChatSurfacesPath, 0.8, [this, alive, then = std::move(then)](Result<Json> result) {
        std::vector<std::string> order;
        // A failed request leaves the order empty, and that empty order still replaces the host's
        // previous one.
        if (result.ok()) order = UpdateSky::recentLaunchSurfaceOrder(result.value());
        onMain([this, alive, then, order = std::move(order)]() mutable {
            auto a = alive.lock();
            // With the keeper gone, `then` is not run from here; a caller that must go on needs
            // its own fallback, as captureUpdateSky() has in its deadline.
            if (!a || !*a) return;
            host_.setRecentLaunchSurfaceOrder(std::move(order));
            if (then) then();
        });
    });
}

void UpdateSkyKeeper::writeUpdateSkySnapshot(const std::optional<Result<Json>>& outcome) {
    if (!outcome) {
        logLine("[update-sky] snapshot capture produced no result");
        return;
    }
    if (!outcome->ok()) {
        logLine("[update-sky] snapshot capture failed: " + outcome->error().message);
        return;
    }
    // File and JSON exceptions end here as a log line, so captureUpdateSky() still reaches its
    // continuation when the write fails.
    try {
        const fs::path support = host_.applicationSupportURL();
        fs::create_directories(UpdateSky::folder(support));
        const Json snapshot = UpdateSky::compactUpdateSkyPayload(outcome->value(), host_.launchSurfacesSnapshot(),
                                                                 host_.releaseForSnapshot(), iso8601Now());
        UpdateSky::write(UpdateSky::snapshotFile(support), snapshot);
        logLine("[update-sky] wrote snapshot with " + std::to_string(snapshot["nodes"].size()) + " nodes");
    } catch (const std::exception& e) {
        logLine(std::string("[update-sky] snapshot write failed: ") + e.what());
    }
}

}  // namespace jev
