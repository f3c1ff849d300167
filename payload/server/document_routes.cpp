/*
 * Takes a document from either of two POST routes, as a JSON text or a multipart file, and hands
 * it to the Store to wait as pending. Each handler checks the form, the size and the encoding
 * first and answers an error before anything is stored, so insertDocument sees checked input and
 * its id goes back with the 201. The body limits for the listener come from the same size
 * constants that the handlers check. The route lambdas hold a pointer to the Store, which must
 * outlive the route table.
 */
#include "document_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "http_common.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

namespace {

constexpr const char* kTextPath = "/ingest/document";
constexpr const char* kUploadPath = "/ingest/document/upload";
// Room for what surrounds the content in a body: part headers and boundaries, or the JSON keys
// with a title and a source of up to 4096 bytes each.
constexpr std::size_t kFramingBytes = 64u << 10;
constexpr std::size_t kMaxTitleBytes = 4096;
constexpr std::size_t kMaxSourceBytes = 4096;
constexpr std::size_t kMaxFileNameBytes = 1024;

// A text member: none when absent or null; `problem` set when it is there but not a usable text.
std::optional<std::string> textMember(const Json& body, const char* key, std::size_t maxBytes, std::string& problem) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        problem = std::string(key) + " must be a text.";
        return std::nullopt;
    }
    // Taken by reference, so an oversized text is refused before it is copied.
    const auto& value = it->get_ref<const std::string&>();
    if (value.size() > maxBytes || !isUtf8(value)) {
        problem = std::string(key) + " is not a usable text.";
        return std::nullopt;
    }
    return value;
}

void keepText(Store& store, const Request& req, Response& res) {
    Json body;
    if (!readObject(req, res, body)) return;
    std::string problem;
    // The three calls share one problem and none clears it, so when several members are bad the
    // reply names the last of them.
    const auto content = textMember(body, "content", kMaxDocumentTextBytes, problem);
    const auto title = textMember(body, "title", kMaxTitleBytes, problem);
    const auto source = textMember(body, "source_uri", kMaxSourceBytes, problem);
    if (!problem.empty()) return sendError(res, 422, problem);
    // An absent or null content leaves problem empty, so it has to be caught here.
    if (!content || content->empty()) return sendError(res, 422, "content must be a text that is not empty.");
    const auto id = store.insertDocument({title.value_or(""), *content, source.value_or(""), std::nullopt, "text"});
    sendJson(res, 201, {{"id", id}, {"status", "pending"}});
}

// The part's file name is data: it is kept as text and never names a place on disk.
void keepUpload(Store& store, const Request& req, Response& res) {
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return sendError(res, 422, "The document must come as the multipart part \"file\".");
    const auto part = req.get_file_value("file");
    // The listener's limit counts the whole body with its framing, so a file slightly over the
    // limit can still arrive; this check measures the file alone.
    if (part.content.size() > kMaxDocumentFileBytes) return sendError(res, 413, "The document is larger than 64 MB.");
    std::string name = part.filename;
    // An unusable name does not refuse the upload. It is dropped, and the source becomes plain
    // "upload"; a usable "a.txt" gives "upload:a.txt".
    if (name.size() > kMaxFileNameBytes || !isUtf8(name)) name.clear();
    const auto id = store.insertDocument({name, part.content, name.empty() ? "upload" : "upload:" + name,
                                          name.empty() ? std::nullopt : std::optional(name), "upload"});
    sendJson(res, 201, {{"id", id}, {"status", "pending"}, {"filename", name},
                        {"bytes", static_cast<std::int64_t>(part.content.size())}});
}

}  // namespace

void addDocumentRoutes(std::vector<Api::Route>& routes, Store& store) {
    Store* s = &store;
    routes.push_back({"POST", kTextPath, Api::Access::Session,
                      [s](const Request& req, Response& res, const Api::Caller&) { keepText(*s, req, res); }});
    routes.push_back({"POST", kUploadPath, Api::Access::Session,
                      [s](const Request& req, Response& res, const Api::Caller&) { keepUpload(*s, req, res); }});
}

std::vector<ListenerLimits::LargeBody> documentLargeBodies() {
    return {{"POST", kTextPath, kMaxDocumentTextBytes + kFramingBytes},
            {"POST", kUploadPath, kMaxDocumentFileBytes + kFramingBytes}};
}

}  // namespace jev::runtime
