#pragma once
// Sending a staged web-chat export to the runtime, and the texts the import shows: the upload is built from the
// operator's choice, posted with the application's key alone (no session cookie), and the runtime's answer read
// into one outcome. Every problem is an outcome; nothing is retried.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/webchat_export.h"

namespace jev {

class HttpEngine;
struct HttpRequest;
struct HttpResponse;

namespace WebChatImport {

struct Outcome {
    enum class Kind { accepted, refused, alreadyImporting, unreachable };
    Kind kind = Kind::unreachable;
    std::string runID, provider;  // accepted
    std::int64_t conversations = 0;
    std::string sentence;  // refused, alreadyImporting
    bool operator==(const Outcome&) const = default;
};

inline constexpr double kUploadTimeoutSeconds = 120;

// The runtime's answer to the upload (status 200 only is accepted; another 2xx is read like an error).
Outcome readAnswer(const HttpResponse& response);

// Builds the upload from the staged export (`keeping` none: everything) and posts it, the body streamed from its
// file, to `url` with "Authorization: Bearer <token>". Building runs on the calling thread (never the main one);
// the completion runs on the engine's thread once the answer or the failure is in and the work folder removed.
void send(HttpEngine& engine, const WebChatExportSelection::Staged& staged,
          const std::optional<std::set<std::string>>& keeping, const std::string& url, const std::string& token,
          const std::string& jevName, std::function<void(Outcome)> completion);
// The same through any sender of the request (the application's key-only call); the sender's completion may run
// on any thread.
using Sender = std::function<void(HttpRequest, std::function<void(HttpResponse)>)>;
void send(const Sender& sender, const WebChatExportSelection::Staged& staged,
          const std::optional<std::set<std::string>>& keeping, const std::string& url, const std::string& token,
          const std::string& jevName, std::function<void(Outcome)> completion);

// A failure of staging or building that is not a refusal, as the refusal the operator is shown: a full disk is
// noRoom, anything else unreadable.
WebChatExportSelection::Refusal refusalFor(const std::exception& error);

// 1234567 -> "1,234,567".
std::string grouped(std::int64_t n);
// "1 conversation", "2,400 conversations".
std::string conversationCount(std::int64_t n);
// [[key, title, date, messages], ...] as JSON text that may stand inside a script element.
std::string conversationRowsJSON(const std::vector<WebChatExportSelection::Conversation>& conversations);

}  // namespace WebChatImport
}  // namespace jev
