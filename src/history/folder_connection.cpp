/*
 * Connects a folder with two chained POSTs: the registration's reply gives an id, the id forms the
 * path of the confirmation, and the second reply has to repeat it. A transport failure, a bad
 * status and a malformed body are all reduced to an empty reply, so the later steps test one case.
 * Failure before an id is known gives the "could not be connected" sentence; failure after it
 * gives the "did not finish" one.
 */
#include "history/folder_connection.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/http_engine.h"

namespace jev {

using Json = nlohmann::json;

namespace FolderConnection {

std::string notConnectedSentence(const std::string& label) {
    return label + " could not be connected. Retry it in Data Sources.";
}

std::string unfinishedSentence(const std::string& label) {
    return label + " registered, but did not finish connecting. Data Sources can retry it.";
}

Json registerBody(const FolderToConnect& folder) {
    Json body{{"path", folder.path}, {"label", folder.label}};
    if (folder.vaultSurface) body["vault"] = *folder.vaultSurface;
    return body;
}

Json confirmBody() { return Json{{"area", nullptr}, {"sensitivity", "green"}, {"skip_low_signal", true}}; }

std::string confirmPath(std::int64_t connectionID) { return "/ingest/folder/" + std::to_string(connectionID) + "/confirm"; }

std::optional<Json> usableReply(const HttpResponse& response) {
    // A 204 with an empty body passes this test but is still refused below, because empty text
    // does not parse to an object.
    if (!response.answered || response.status < 200 || response.status > 299) return std::nullopt;
    Json body = Json::parse(response.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return body;
}

std::optional<std::int64_t> registeredID(const std::optional<Json>& reply) {
    if (!reply) return std::nullopt;
    const auto id = reply->find("connection_id");
    if (id == reply->end() || !id->is_number_integer()) return std::nullopt;
    // The parser stores large positive numbers as unsigned, and converting one past the signed
    // range would wrap: 18446744073709551615 would turn into -1.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return id->get<std::int64_t>();
}

bool confirmed(const std::optional<Json>& reply, std::int64_t connectionID) {
    if (!reply) return false;
    const auto status = reply->find("status");
    // An empty id never equals a number. For connection 7, "active" with 7 is true, while "active"
    // with the text "7" is false.
    return status != reply->end() && status->is_string() && *status == "active" && registeredID(reply) == connectionID;
}

namespace {

// One POST of a JSON body with the application's key; `then` gets the usable reply or none. False, without a
// request, when the body cannot be written as JSON text.
bool post(ApiClient& api, const std::string& path, const Json& body,
          std::function<void(const std::optional<Json>&)> then) {
    HttpRequest request;
    request.method = "POST";
    request.headers = {"Content-Type: application/json"};
    request.timeoutSeconds = kTimeoutSeconds;
    // dump throws on a string that is not valid UTF-8, which a Linux path can be. `then` is not
    // called in that case, so the caller has to report the failure itself.
    try {
        request.body = body.dump();
    } catch (const Json::exception&) {
        return false;
    }
    api.sendWithAppKey(path, std::move(request),
                       [then = std::move(then)](HttpResponse response) { then(usableReply(response)); });
    return true;
}

}  // namespace

}  // namespace FolderConnection

void connectFolder(ApiClient& api, const FolderToConnect& folder, FolderConnection::Completion completion) {
    using namespace FolderConnection;
    const std::string label = folder.label;
    const std::string connectedLine = folder.connectedLine;
    // Held as a plain pointer across both requests, so the client must outlive them.
    ApiClient* client = &api;
    // The completion is copied into each callback, not moved, because the branches for a request
    // that was never sent need it too.
    auto registered = [client, label, connectedLine, completion](const std::optional<Json>& reply) {
        const auto id = registeredID(reply);
        if (!id) return completion(notConnectedSentence(label), false);
        const bool sent = post(*client, confirmPath(*id), confirmBody(),
                               [id, label, connectedLine, completion](const std::optional<Json>& answer) {
                                   if (confirmed(answer, *id)) completion(connectedLine, true);
                                   else completion(unfinishedSentence(label), false);
                               });
        // post returned false, so its callback will not run and this is the single call of the
        // completion.
        if (!sent) completion(unfinishedSentence(label), false);
    };
    if (!post(api, kRegisterPath, registerBody(folder), std::move(registered)))
        completion(notConnectedSentence(label), false);
}

}  // namespace jev
