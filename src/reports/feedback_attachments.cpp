/*
 * Decides which files a feedback message may carry and builds the connected-tools record that can
 * travel with them. Validation takes the page's list entry by entry: it makes the name safe, reads
 * the kind from that safe name, decodes the data, compares the bytes with the kind and adds to a
 * running total; the first failure drops the files accepted so far. The record is built separately
 * from the manifest and joins the validated files only if the count and size limits still hold.
 */
#include "reports/feedback_attachments.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/iso_time.h"
#include "app/pretty_json.h"
#include "app/text.h"
#include "platform/crypto.h"

namespace jev::FeedbackAttachments {
namespace {

// Kinds are compared exactly, so callers must pass the lower-case extension without its point, as
// fileExtension returns it.
constexpr std::array<std::string_view, 5> kTextKinds = {"txt", "log", "md", "json", "csv"};
constexpr std::array<std::string_view, 6> kImageKinds = {"png", "jpg", "jpeg", "gif", "heic", "webp"};
// The four-byte brands accepted right after "ftyp" at the start of a HEIF container.
constexpr std::array<std::string_view, 8> kHeicBrands = {"heic", "heix", "hevc", "hevx", "mif1", "msf1", "heim", "heis"};
constexpr std::size_t kMostNameCharacters = 120;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view kind) {
    return std::find(set.begin(), set.end(), kind) != set.end();
}

bool safeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ' ';
}

// The bytes one UTF-8 scalar takes at `at`, 1 for a byte that starts none (each such byte counts as one).
std::size_t scalarLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length: 0xE2 shifted right by 4 is 0xE, so three bytes; a
    // stray continuation byte such as 0x80 matches no pattern and counts as one.
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A cut-off or malformed sequence also counts as one byte, so a caller's loop always advances
    // and never reads past the end.
    if (n == 1 || at + n > text.size() || !isValidUtf8(text.substr(at, n))) return 1;
    return n;
}

// Trailing slashes go first, so "a/b/" gives "b" and not an empty name; "///" shrinks to "/",
// which is returned as it is. Only the forward slash separates here; safeName turns a backslash
// into "_".
std::string_view lastPathComponent(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (name == "/") return name;
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string tooManyFiles() { return std::to_string(kMostFiles) + " files is the most one message can carry."; }

std::size_t totalBytes(const std::vector<FeedbackAttachment>& files) {
    std::size_t total = 0;
    for (const auto& f : files) total += f.data.size();
    return total;
}

}  // namespace

bool isTextKind(std::string_view kind) { return among(kTextKinds, kind); }
bool isImageKind(std::string_view kind) { return among(kImageKinds, kind); }
bool isAllowedKind(std::string_view kind) { return isTextKind(kind) || isImageKind(kind) || kind == "pdf"; }

// One entry that is not an object discards the whole list, rather than passing on the remaining
// ones.
nlohmann::json attachmentsFromPage(const nlohmann::json& message) {
    const auto it = message.is_object() ? message.find("attachments") : message.end();
    if (!message.is_object() || it == message.end() || !it->is_array()) return nlohmann::json::array();
    for (const auto& entry : *it)
        if (!entry.is_object()) return nlohmann::json::array();
    return *it;
}

Outcome validate(const nlohmann::json& attachments) {
    Outcome out;
    // No list or an empty one is no refusal: the outcome has neither files nor a sentence, and the
    // message can go without attachments.
    if (!attachments.is_array() || attachments.empty()) return out;
    // A refusal carries no files: nothing of a refused send goes anywhere.
    const auto refuse = [&out](std::string sentence) {
        out.files.clear();
        out.refusal = std::move(sentence);
        return out;
    };
    // The count is refused before anything is decoded.
    if (attachments.size() > kMostFiles) return refuse(tooManyFiles());
    std::size_t total = 0;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const auto& entry = attachments[i];
        // Returns a pointer into the page's JSON, so large Base64 text is not copied; a missing
        // member or one of another type gives null.
        const auto text = [&entry](const char* key) -> const std::string* {
            if (!entry.is_object()) return nullptr;
            const auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
        };
        const std::string* name = text("name");
        // A missing name becomes "attachment-1" for the first entry. That has no extension, so the
        // kind check below refuses it.
        const std::string safe = safeName(name ? *name : std::string(), i);
        const std::string kind = fileExtension(safe);
        if (!isAllowedKind(kind)) {
            return refuse(safe + " cannot be attached. Text, logs, Markdown, JSON, CSV, PDFs and images only.");
        }
        const std::string* data = text("data");
        std::optional<std::string> bytes;
        // Over-long text is left undecoded and ends in the same refusal as bad Base64, missing
        // data or a file of zero bytes.
        if (data && data->size() <= kMostBase64Characters) bytes = crypto::base64DecodeStrict(*data);
        if (!bytes || bytes->empty()) {
            return refuse(safe + " could not be read.");
        }
        if (!contentMatches(kind, *bytes)) {
            return refuse(safe + " does not look like a ." + kind + " file inside.");
        }
        total += bytes->size();
        // The larger limit must be tested first, or its sentence could never appear. With 2 MiB
        // accepted, a 9 MiB file makes 11 MiB and gets the 10 MB sentence, while a 4 MiB file
        // makes 6 MiB and gets the 3 MB one. Exactly 3,145,728 bytes still pass.
        if (total > kFarTooManyBytes) return refuse("Together the files pass 10 MB.");
        if (total > kMostTotalBytes) return refuse("Together the files pass 3 MB, the most one message can send.");
        out.files.push_back(FeedbackAttachment{safe, std::move(*bytes)});
    }
    return out;
}

std::string fileExtension(std::string_view name) {
    const std::size_t point = name.rfind('.');
    // "scan.PDF" gives "pdf", "a.tar.gz" gives "gz", and both "notes" and "notes." give an empty
    // kind.
    if (point == std::string_view::npos || point + 1 == name.size()) return {};
    return toLowerUnicode(name.substr(point + 1));
}

std::string safeName(std::string_view name, std::size_t index) {
    const std::string_view last = lastPathComponent(name);
    std::string safe;
    safe.reserve(last.size());
    // Steps by whole UTF-8 scalars so that one foreign letter becomes one "_": "dir/é x.png" ends
    // as "_ x.png", although "é" takes two bytes.
    for (std::size_t at = 0; at < last.size();) {
        const std::size_t n = scalarLength(last, at);
        safe.push_back(n == 1 && safeCharacter(last[at]) ? last[at] : '_');
        at += n;
    }
    // A name made only of points has no first kept character and is erased entirely, which leads
    // to the numbered fallback below.
    const std::size_t firstKept = safe.find_first_not_of('.');
    safe.erase(0, firstKept == std::string::npos ? safe.size() : firstKept);
    // Every character left is one byte.
    if (safe.size() > kMostNameCharacters) safe.resize(kMostNameCharacters);
    // Trimming follows the cut, so a space that the cut leaves at the end is removed too. The cut
    // can also take the extension of a very long name, and validate then refuses that file by its
    // kind.
    safe = trimSpacesAndTabs(safe);
    if (safe.empty()) return "attachment-" + std::to_string(index + 1);
    return safe;
}

bool starts(std::string_view bytes, std::string_view prefix, std::size_t at) {
    // The size is compared with `at` first, so the unsigned subtraction cannot wrap and substr
    // cannot throw on short data.
    return bytes.size() >= at && bytes.size() - at >= prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

bool contentMatches(std::string_view kind, std::string_view data) {
    using namespace std::string_view_literals;
    // A zero byte is valid UTF-8, so it needs its own test. The text is not parsed: broken JSON in
    // a .json file is still accepted.
    if (isTextKind(kind)) return data.find('\0') == std::string_view::npos && isValidUtf8(data);
    if (kind == "pdf") return starts(data, "%PDF-");
    if (kind == "png") return starts(data, "\x89PNG\r\n\x1a\n"sv);
    if (kind == "jpg" || kind == "jpeg") return starts(data, "\xFF\xD8\xFF"sv);
    if (kind == "gif") return starts(data, "GIF87a") || starts(data, "GIF89a");
    // Bytes 4 to 7 hold the RIFF size, which varies and is skipped.
    if (kind == "webp") return starts(data, "RIFF") && starts(data, "WEBP", 8);
    if (kind == "heic") {
        // Twelve bytes cover the box size (0 to 3), "ftyp" (4 to 7) and the major brand (8 to 11),
        // the only brand examined.
        if (data.size() < 12 || !starts(data, "ftyp", 4)) return false;
        return among(kHeicBrands, replacingInvalidUtf8(data.substr(8, 4)));
    }
    return false;
}

std::optional<FeedbackAttachment> connectedToolsRecord(const nlohmann::json& manifest, const std::string& appVersion,
                                                       const std::string& persona,
                                                       const std::vector<std::string>& protectedTools,
                                                       const std::set<std::string>& asked,
                                                       const std::set<std::string>& tried,
                                                       std::chrono::system_clock::time_point at) {
    // A missing or wrongly typed section reads as an empty object, so the loops below need no
    // special case.
    const auto objectAt = [&manifest](const char* key) {
        if (!manifest.is_object()) return nlohmann::json::object();
        const auto it = manifest.find(key);
        return it != manifest.end() && it->is_object() ? *it : nlohmann::json::object();
    };
    const nlohmann::json surfaces = objectAt("surfaces");
    const nlohmann::json receipts = objectAt("guidanceReceipts");
    // The union of both sections: a tool with only a receipt is still listed, with "recorded"
    // false.
    std::set<std::string> ids;
    for (const auto& [id, _] : surfaces.items()) ids.insert(id);
    for (const auto& [id, _] : receipts.items()) ids.insert(id);

    nlohmann::json tools = nlohmann::json::object();
    for (const std::string& id : ids) {
        nlohmann::json tool = {
            {"recorded", surfaces.contains(id)},
            {"protected_app_data",
             std::find(protectedTools.begin(), protectedTools.end(), id) != protectedTools.end()},
            {"reconnect_asked_this_run", asked.contains(id)},
            {"reconnect_tried_this_run", tried.contains(id)},
        };
        if (const auto s = surfaces.find(id); s != surfaces.end() && s->is_object())
            if (const auto n = s->find("name"); n != s->end() && n->is_string()) tool["server_name"] = *n;
        if (const auto r = receipts.find(id); r != receipts.end() && r->is_object()) {
            nlohmann::json receipt = nlohmann::json::object();
            // Only these members are copied from a receipt; anything else in the manifest's entry
            // stays out of the record.
            for (const char* key : {"version", "persona", "status", "detail", "at", "manual_action"})
                if (const auto v = r->find(key); v != r->end()) receipt[key] = *v;
            tool["receipt"] = std::move(receipt);
        }
        tools[id] = std::move(tool);
    }
    // Stays null in the record when the manifest has no text version, so the member itself is
    // always present.
    nlohmann::json guidanceVersion = nullptr;
    if (manifest.is_object())
        if (const auto g = manifest.find("guidanceVersion"); g != manifest.end() && g->is_string()) guidanceVersion = *g;
    const nlohmann::json record = {
        {"app_version", appVersion}, {"persona", persona},   {"guidance_version", guidanceVersion},
        {"captured_at", iso8601(at)}, {"tools", std::move(tools)},
    };
    return FeedbackAttachment{std::string(kRecordName), prettyJson(record)};
}

Added adding(const std::optional<FeedbackAttachment>& record, std::vector<FeedbackAttachment> files) {
    Added out;
    // The tests run in this order and only the last branch adds the record; the given files are
    // returned in every case. Files of 3,145,000 bytes and a record of 1,000 make 3,146,000, above
    // 3,145,728, so the record stays out.
    if (!record)
        out.note = "The connected-tools record could not be read.";
    else if (files.size() >= kMostFiles)
        out.note = "The connected-tools record was left out: " + tooManyFiles();
    else if (totalBytes(files) + record->data.size() > kMostTotalBytes)
        out.note = "The connected-tools record was left out: the files together reached the 3 MB limit.";
    else
        files.push_back(*record);
    out.files = std::move(files);
    return out;
}

}  // namespace jev::FeedbackAttachments
