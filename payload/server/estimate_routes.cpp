/*
 * Turns a list of chosen history sources into one line about how much there is to read. The route
 * parses the body, parseEstimateQuestion checks it into an EstimateQuestion, and estimateReply
 * computes the answer from that struct alone, without touching any store. A failed check throws
 * std::invalid_argument, whose text the route sends back as a 422. The range checks during parsing
 * are what let the reply add and multiply without overflow checks of its own.
 */
#include "estimate_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <stdexcept>

#include "http_common.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// With the cap on each count this bounds the sums: 256 sources of 2^50 add up to 2^58, and three
// times that, plus the export, still fits a signed 64-bit integer.
constexpr std::size_t kMaxSources = 256;
constexpr std::size_t kMaxIdBytes = 256;
// Counts beyond this are not believable and would overflow the arithmetic below.
constexpr std::int64_t kMaxCount = std::int64_t{1} << 50;

// The message reaches the client unchanged. Callers rely on this not returning: they use the
// iterator or value they have just tested right after the call.
[[noreturn]] void bad(const std::string& sentence) { throw std::invalid_argument(sentence); }

std::int64_t count(const Json& object, const char* key, const std::string& what) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) bad(what + " must be a whole number.");
    // An unsigned JSON number of 2^63 or more turns negative in this conversion and is refused by
    // the range check below. A number written as 3.0 was already refused as not an integer.
    const std::int64_t value = it->get<std::int64_t>();
    if (value < 0 || value > kMaxCount) bad(what + " is out of range.");
    return value;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Units are decimal. Kilobytes round up, so 1 byte reads "1 KB" and 1001 bytes "2 KB"; larger
// sizes keep one decimal, so 1,500,000 reads "1.5 MB".
std::string sizeWords(std::int64_t bytes) {
    char text[32];
    if (bytes >= 1'000'000'000) std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else if (bytes >= 1'000'000) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 999) / 1000));
    return text;
}

}  // namespace

EstimateQuestion parseEstimateQuestion(const Json& body) {
    if (!body.is_object()) bad("The request body must be a JSON object.");
    EstimateQuestion q;
    auto sources = body.find("sources");
    if (sources == body.end() || !sources->is_array()) bad("sources must be a list.");
    if (sources->size() > kMaxSources) bad("sources holds too many entries.");
    for (const Json& s : *sources) {
        if (!s.is_object() || !s.contains("id") || !s["id"].is_string()) bad("Each source needs a text id.");
        const auto& id = s["id"].get_ref<const std::string&>();
        if (id.empty() || id.size() > kMaxIdBytes || !isUtf8(id)) bad("A source id is empty, too long or not UTF-8.");
        // The id is checked but plays no part in the sums, so an id sent twice is counted twice.
        q.sources.push_back({id, count(s, "conversations", "conversations"), count(s, "bytes", "bytes")});
    }
    if (auto u = body.find("uncounted"); u != body.end()) {
        if (!u->is_array()) bad("uncounted must be a list.");
        for (const Json& entry : *u) {
            if (!entry.is_string()) bad("uncounted holds texts only.");
            if (entry == "notes") q.notes = true;
            else if (entry == "export") q.exportRun = true;
            else bad("uncounted holds only \"notes\" and \"export\".");
        }
    }
    // Checked whenever it is sent, yet it counts in the reply only if uncounted also names
    // "export".
    if (body.contains("export_expected")) q.exportExpected = count(body, "export_expected", "export_expected");
    for (const char* key : {"provider", "model", "base_url"})
        if (body.contains(key) && !body[key].is_string() && !body[key].is_null()) bad(std::string(key) + " must be a text.");
    // The presence of the key decides, so a provider of null also marks the question as the model
    // step's.
    q.forModel = body.contains("provider");
    return q;
}

Json estimateReply(const EstimateQuestion& q) {
    std::int64_t conversations = 0, bytes = 0;
    for (const auto& s : q.sources) conversations += s.conversations, bytes += s.bytes;
    const std::int64_t exported = q.exportRun ? q.exportExpected : 0;
    std::string line;
    // When only notes or a still uncounted export are chosen, neither branch applies and line
    // stays empty; the sentences added below then start it without a leading space.
    if (q.sources.empty() && !q.exportRun && !q.notes) {
        line = "Nothing is chosen yet.";
    } else if (!q.sources.empty() || exported > 0) {
        const std::string amount = plural(conversations + exported, "conversation", "conversations") +
                                   (bytes > 0 ? " (" + sizeWords(bytes) + ")" : std::string());
        if (q.forModel) {
            // The model step says how long the first reading takes from its own measure of the chosen model, so
            // this line gives the amount alone: two different times on one page would contradict each other.
            line = "There " + std::string(conversations + exported == 1 ? "is " : "are ") + amount + " to read.";
        } else {
            // About three seconds a conversation plus a second for every 200 KB read, in whole minutes.
            const std::int64_t seconds = (conversations + exported) * 3 + bytes / 200'000;
            // Rounds up, with one minute as the least. For example, 100 conversations and
            // 5,000,000 bytes make 300 + 25 = 325 seconds, and (325 + 59) / 60 gives 6 minutes.
            const std::int64_t minutes = seconds <= 60 ? 1 : (seconds + 59) / 60;
            line = "The first reading of " + amount + " takes about " + plural(minutes, "minute", "minutes") + ".";
        }
    }
    // An expected count of zero means the size of the export is not known yet, so the line says so
    // instead of giving a number.
    if (q.exportRun && exported == 0) line += std::string(line.empty() ? "" : " ") + "Your chat export is counted once it is unpacked.";
    else if (q.exportRun) line += " That includes " + plural(exported, "conversation", "conversations") + " from your chat export.";
    if (q.notes) line += std::string(line.empty() ? "" : " ") + "Your notes are read as well, at their own pace.";
    // The fields priced, local, subscription and model are fixed here; nothing in the question
    // changes them.
    return Json{{"line", line},         {"conversations", conversations + exported}, {"priced", false},
                {"local", true},        {"subscription", false},                     {"model", ""}};
}

void addEstimateRoutes(std::vector<Api::Route>& routes) {
    routes.push_back({"POST", "/sources/import-estimate", Api::Access::Session,
                      [](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          // Parsing without exceptions turns malformed JSON into a discarded
                          // value. That is not an object, so the first check in
                          // parseEstimateQuestion answers it with the same 422 as any other wrong
                          // body.
                          const Json body = Json::parse(req.body, nullptr, false);
                          try {
                              sendJson(res, 200, estimateReply(parseEstimateQuestion(body)));
                          } catch (const std::invalid_argument& e) {
                              sendError(res, 422, e.what());
                          }
                      }});
}

}  // namespace jev::runtime
