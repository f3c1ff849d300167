/*
 * Turns a staged export into one multipart POST and reads the reply back as a single Outcome. Both
 * send overloads end in the one taking a Sender, which writes the body to a file first, hands the
 * request over, and discards the upload before reporting through the completion. A failure to
 * build reaches the same completion, on the calling thread and before send returns. The text
 * helpers at the end format counts and rows and share no state with sending.
 */
#include "history/webchat_import.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "app/text.h"
#include "history/webchat_export_tools.h"

namespace jev::WebChatImport {
namespace {

using Json = nlohmann::json;
namespace Selection = WebChatExportSelection;

constexpr const char* kUnreadable = "That file could not be read as a ChatGPT or Claude export.";
constexpr const char* kNoReceipt = "The export was accepted but its progress receipt was missing. Re-uploading it is safe.";
constexpr const char* kBusy = "An export is already importing.";

Outcome refused(std::string sentence) { return {Outcome::Kind::refused, "", "", 0, std::move(sentence)}; }

}  // namespace

Outcome readAnswer(const HttpResponse& response) {
    // A default Outcome has the kind unreachable, which keeps a request without a reply apart from
    // one that was turned down.
    if (!response.answered) return {};
    // With exceptions off, malformed input parses to a discarded value that is no object, so this
    // one flag guards the lookups below.
    Json body = Json::parse(response.body, nullptr, false);
    const bool object = body.is_object();
    const auto detail = [&]() -> std::optional<std::string> {
        if (object && body.contains("detail") && body["detail"].is_string()) return body["detail"].get<std::string>();
        return std::nullopt;
    };
    if (response.status == 200) {
        if (!object) return refused(kUnreadable);
        if (body.contains("run_id") && body["run_id"].is_string() && !body["run_id"].get<std::string>().empty()) {
            // Provider and count start from defaults that stay when the reply lacks those fields
            // or gives them another type; the run id alone decides acceptance.
            Outcome accepted{Outcome::Kind::accepted, body["run_id"].get<std::string>(), "chatgpt", 0, ""};
            if (body.contains("provider") && body["provider"].is_string()) accepted.provider = body["provider"];
            if (body.contains("conversations") && body["conversations"].is_number())
                accepted.conversations = body["conversations"].get<std::int64_t>();
            return accepted;
        }
        return refused(kNoReceipt);
    }
    if (response.status == 429) return {Outcome::Kind::alreadyImporting, "", "", 0, detail().value_or(kBusy)};
    return refused(detail().value_or(kUnreadable));
}

void send(HttpEngine& engine, const Selection::Staged& staged, const std::optional<std::set<std::string>>& keeping,
          const std::string& url, const std::string& token, const std::string& jevName,
          std::function<void(Outcome)> completion) {
    send([&engine](HttpRequest request, std::function<void(HttpResponse)> done) {
        engine.send(std::move(request), std::move(done));
    }, staged, keeping, url, token, jevName, std::move(completion));
}

void send(const Sender& sender, const Selection::Staged& staged, const std::optional<std::set<std::string>>& keeping,
          const std::string& url, const std::string& token, const std::string& jevName,
          std::function<void(Outcome)> completion) {
    Selection::Upload upload;
    // Kept outside the try, so that an exception thrown by the completion is not mistaken for a
    // failed build.
    std::optional<Selection::Refusal> refusal;
    try {
        upload = Selection::build(staged, keeping);
    } catch (const Selection::Refusal& r) {
        refusal = r;
    } catch (const std::exception& e) {
        refusal = refusalFor(e);
    }
    if (refusal) {
        // Building removes what it made; the staged work folder goes too, whatever building left of it.
        Selection::discard(staged);
        completion(refused(refusal->message(jevName)));
        return;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Content-Type: multipart/form-data; boundary=" + upload.boundary,
                       "Authorization: Bearer " + token};
    request.bodyFile = upload.body;
    request.timeoutSeconds = kUploadTimeoutSeconds;
    sender(std::move(request), [upload, completion = std::move(completion)](HttpResponse response) {
        // The body is streamed from a file in the work folder, so the folder can go only now that
        // the request has ended.
        Selection::discard(upload);
        completion(readAnswer(response));
    });
}

Selection::Refusal refusalFor(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error); system && system->code() == std::errc::no_space_on_device)
        return Selection::Refusal::noRoom();
    return Selection::Refusal::unreadable();
}

std::string grouped(std::int64_t n) {
    const bool negative = n < 0;
    std::string digits = std::to_string(n);
    // The sign is cut from the text instead of negating n, because the lowest 64-bit value has no
    // positive counterpart.
    if (negative) digits.erase(0, 1);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
        // (6 left) and at i = 4 (3 left). The test on i keeps 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string conversationCount(std::int64_t n) { return grouped(n) + (n == 1 ? " conversation" : " conversations"); }

std::string conversationRowsJSON(const std::vector<Selection::Conversation>& conversations) {
    Json rows = Json::array();
    for (const auto& c : conversations) rows.push_back(Json::array({c.key, c.title, c.date, c.messages}));
    std::string text;
    try {
        // Strict handling throws on invalid UTF-8, and one such title turns the whole list into
        // "[]".
        text = rows.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return "[]";
    }
    // "</" could close the script element early; "\/" is a JSON escape that reads back as a plain
    // slash.
    replaceAll(text, "</", "<\\/");
    replaceAll(text, "\xE2\x80\xA8", "\\u2028");
    replaceAll(text, "\xE2\x80\xA9", "\\u2029");
    return text;
}

}  // namespace jev::WebChatImport
