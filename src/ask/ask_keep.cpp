/*
 * Sends a text or a file to the runtime to be kept and reports the result as {text, done} through
 * kept_. Both ways refresh the session first, then send, and hop to the main thread with the
 * reply. A text goes as JSON with a title taken from its first line; a file goes as a multipart
 * upload whose head and tail are built here while its bytes come from the disk. fileMeta stands
 * apart and describes a file in one line.
 */
#include "ask/ask_keep.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/http_engine.h"
#include "app/log.h"
#include "app/result.h"
#include "app/text.h"
#include "ask/ask_host.h"
#include "platform/crypto.h"
#include "platform/main_loop.h"

namespace jev {
namespace {

constexpr std::size_t kTitleCharacters = 80;
constexpr double kTextKeepSeconds = 120;
constexpr double kFileKeepSeconds = 300;
constexpr const char* kTextPath = "/ingest/document";
constexpr const char* kUploadPath = "/ingest/document/upload";

// The length of the line end at `at` (0: none there).
std::size_t lineEndAt(std::string_view text, std::size_t at) {
    // Compared as unsigned, since a byte such as 0xC2 is negative where char is signed and would
    // match none of the tests below.
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // CR LF is a single line end of two bytes; a lone CR is one of one byte.
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c >= 0x0A && c <= 0x0C) return 1;
    // U+0085 (next line) is C2 85 in UTF-8; the test after it takes U+2028 and U+2029, the line
    // and paragraph separators, E2 80 A8 and E2 80 A9.
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9))
        return 3;
    return 0;
}

Json keptAnswer(std::string text, bool done) { return Json{{"text", std::move(text)}, {"done", done}}; }

}  // namespace

// Skips empty lines and cuts the first other one to kTitleCharacters. For "\n\r\nHello\nworld",
// `start` moves from 0 to 1 to 3 and the result is "Hello". A line of spaces counts as a line. A
// text of nothing but line ends leaves `first` as the whole text, so those come back.
std::string keepFirstLine(std::string_view text) {
    std::string_view first = text;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size();) {
        // The end of the text counts as a line end of length 1: a last line without one is still
        // taken, and otherwise `i` passes the size and the loop stops.
        const std::size_t end = i < text.size() ? lineEndAt(text, i) : 1;
        if (end == 0) {
            ++i;
            continue;
        }
        if (i > start) {
            first = text.substr(start, i - start);
            break;
        }
        i += end;
        start = i;
    }
    return prefixCharacters(first, kTitleCharacters);
}

Json textKeepRequest(const std::string& text, const std::string& source) {
    const std::string line = keepFirstLine(text);
    // For the text "Milk\nEggs" from "Notes" the title is "From Notes: Milk" and the source_uri
    // "app:Notes"; with no source they are "Milk" and "selection".
    return Json{{"title", source.empty() ? line : "From " + source + ": " + line},
                {"content", text},
                {"source_uri", source.empty() ? std::string("selection") : "app:" + source}};
}

std::string multipartFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The name will stand between quotes in a header line, where a quote or backslash would
        // disturb the quoting and a CR or LF would begin another line. Such characters are
        // dropped, not escaped: a"b.txt becomes ab.txt. Bytes from 0x80 up pass, so UTF-8 names
        // stay whole.
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) continue;
        out.push_back(ch);
    }
    return out;
}

std::string multipartHead(std::string_view boundary, std::string_view fileName) {
    std::string head = "--";
    head.append(boundary).append("\r\n");
    // `fileName` is put in as it is, so the caller must pass it through multipartFileName first.
    head.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(fileName).append("\"\r\n");
    head.append("Content-Type: application/octet-stream\r\n\r\n");
    return head;
}

std::string multipartTail(std::string_view boundary) {
    // The leading CR LF belongs to the delimiter and not to the file's content; the "--" after the
    // boundary marks the last one.
    std::string tail = "\r\n--";
    tail.append(boundary).append("--\r\n");
    return tail;
}

std::string newMultipartBoundary() { return "jev-" + crypto::uuid(true); }

std::string fileMeta(const std::filesystem::path& file) {
    std::vector<std::string> pieces;
    GFile* g = g_file_new_for_path(file.c_str());
    GFileInfo* info = g_file_query_info(g, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(g);
    // When the query fails, `info` is null and the line holds only the name of the parent folder.
    if (info) {
        if (const char* type = g_file_info_get_content_type(info)) {
            // The description is a new string to free here, while `type` belongs to `info` and
            // must not be freed.
            if (gchar* description = g_content_type_get_description(type)) {
                if (*description) pieces.emplace_back(description);
                g_free(description);
            }
        }
        if (g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_STANDARD_SIZE)) {
            // Decimal units ("2.4 MB"), with a plain space where GLib puts a no-break one.
            gchar* size = g_format_size(static_cast<guint64>(g_file_info_get_size(info)));
            std::string text = size ? size : "";
            g_free(size);
            replaceAll(text, "\u00A0", " ");
            pieces.push_back(std::move(text));
        }
        g_object_unref(info);
    }
    pieces.push_back(file.parent_path().filename().string());
    std::string line;
    for (const auto& piece : pieces) {
        if (!line.empty()) line += " \u00B7 ";
        line += piece;
    }
    return line;
}

AskKeeper::AskKeeper(AskHost& host, std::function<void(const Json&)> kept, std::uint64_t maxFileBytes)
    : host_(host), kept_(std::move(kept)), maxFileBytes_(maxFileBytes) {}

void AskKeeper::rememberText(const std::string& text, const std::string& source) {
    const Json request = textKeepRequest(text, source);
    host_.ensureFreshResidentSession(life_.guard([this, request] {
        host_.requestJSON(kTextPath, "POST", request, kTextKeepSeconds, [this, life = life_.weak()](Result<Json> reply) {
            onMain([this, life, reply = std::move(reply)] {
                if (!life.alive()) return;
                if (reply)
                    kept_(keptAnswer(kKeptText, true));
                else
                    kept_(keptAnswer(kCouldNotKeepText + reply.error().message, false));
            });
        });
    }));
}

// The file is looked at here and read by the transfer thread as it goes out: only a regular file within the
// ceiling is sent, never a fifo or a device (which would hang or never end) and never read whole into memory.
void AskKeeper::rememberFile(const std::filesystem::path& file) {
    host_.ensureFreshResidentSession(life_.guard([this, file] {
        struct stat info {};
        // Looked at after the refresh, just before sending. stat follows symbolic links, so a link
        // to a regular file is accepted, and a file of exactly maxFileBytes_ still passes.
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) > maxFileBytes_) {
            logLine("[ask-anywhere] not sent: " + file.filename().string() + " is not a readable file within the ceiling");
            kept_(keptAnswer(kCouldNotReadFile, false));
            return;
        }
        // The header, the prefix and the suffix must all carry this same boundary, or the receiver
        // cannot find the part.
        const std::string boundary = newMultipartBoundary();
        const std::string name = file.filename().string();
        HttpRequest request;
        request.method = "POST";
        request.timeoutSeconds = kFileKeepSeconds;
        // "Accept:" with no value: the transfer library adds none of its own.
        request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary, "Accept:"};
        request.bodyFile = file;
        request.bodyFilePrefix = multipartHead(boundary, multipartFileName(name));
        request.bodyFileSuffix = multipartTail(boundary);
        host_.sendWithSession(kUploadPath, std::move(request), [this, life = life_.weak(), name](HttpResponse reply) {
            const bool done = reply.answered && reply.status < 300;
            onMain([this, life, name, done] {
                if (!life.alive()) return;
                kept_(done ? keptAnswer("Kept \u201C" + name + "\u201D. Jev reads it tonight and links it to what it knows.", true)
                           : keptAnswer(kCouldNotKeepFile, false));
            });
        });
    }));
}

}  // namespace jev
