#pragma once
// Handing a folder to the runtime: it is registered, then confirmed, and the runtime reads it and keeps it up to
// date from then on. Both requests carry the application's key alone. The outcome is one sentence for the
// operator and whether the folder is connected; nothing is retried and nothing undone here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/features/folder_to_connect.h"

namespace jev {

class ApiClient;
struct HttpResponse;

namespace FolderConnection {

inline constexpr double kTimeoutSeconds = 30;
inline constexpr const char* kRegisterPath = "/ingest/folder/register";

std::string notConnectedSentence(const std::string& label);  // "<label> could not be connected. ..."
std::string unfinishedSentence(const std::string& label);    // "<label> registered, but did not finish ..."

// {"path", "label"} and "vault" only for a vault.
nlohmann::json registerBody(const FolderToConnect& folder);
nlohmann::json confirmBody();
std::string confirmPath(std::int64_t connectionID);

// An answer counts only with a 2xx status and a body that is a JSON object.
std::optional<nlohmann::json> usableReply(const HttpResponse& response);
// The registration's whole-number "connection_id" (a text or a fraction is none).
std::optional<std::int64_t> registeredID(const std::optional<nlohmann::json>& reply);
// "status" "active" and the same whole-number "connection_id".
bool confirmed(const std::optional<nlohmann::json>& reply, std::int64_t connectionID);

using Completion = std::function<void(const std::string& sentence, bool ok)>;

}  // namespace FolderConnection

// Registers the folder, then confirms it. The completion runs exactly once: on the client's thread once a request
// was sent, or at once on the calling thread when the first request cannot be made.
void connectFolder(ApiClient& api, const FolderToConnect& folder, FolderConnection::Completion completion);

}  // namespace jev
