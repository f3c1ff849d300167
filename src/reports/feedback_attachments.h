#pragma once
// The files a feedback message may carry: every one is checked (count, kind, content, size) before anything
// leaves this computer, and its name is made safe so that nothing the page supplies becomes a path here or there.
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/features/feedback_attachment.h"

namespace jev::FeedbackAttachments {

inline constexpr std::size_t kMostFiles = 5;
// The Base64 length of 10 MiB: anything longer is refused before it is decoded.
inline constexpr std::size_t kMostBase64Characters = 13'981'016;
inline constexpr std::size_t kMostTotalBytes = 3'145'728;
inline constexpr std::size_t kFarTooManyBytes = 10'485'760;
inline constexpr std::string_view kRecordName = "jev-connected-tools.json";

bool isTextKind(std::string_view kind);
bool isImageKind(std::string_view kind);
bool isAllowedKind(std::string_view kind);

// The accepted files in the page's order, or the sentence that refused them (then nothing is sent).
struct Outcome {
    std::vector<FeedbackAttachment> files;
    std::optional<std::string> refusal;
};

// The page's list of attachment objects ({"name", "data": standard Base64}); the first refusal ends the check.
Outcome validate(const nlohmann::json& attachments);
// The page's "attachments" member as a list of objects; empty when it is missing or not a list of objects.
nlohmann::json attachmentsFromPage(const nlohmann::json& message);

// The extension after the last point, lower-cased; empty when there is none or the point ends the name.
std::string fileExtension(std::string_view name);
// The last path component, every character outside letters, digits, ".", "_", "-" and space made "_", no leading
// points, at most 120 characters, spaces and tabs trimmed; "attachment-<index + 1>" when nothing is left.
std::string safeName(std::string_view name, std::size_t index);
bool starts(std::string_view bytes, std::string_view prefix, std::size_t at = 0);
// Whether the bytes look like a file of that (allowed) kind.
bool contentMatches(std::string_view kind, std::string_view data);

// "jev-connected-tools.json": how each tool in the surfaces manifest is connected, without any key; none when the
// record cannot be written.
std::optional<FeedbackAttachment> connectedToolsRecord(const nlohmann::json& manifest, const std::string& appVersion,
                                                       const std::string& persona,
                                                       const std::vector<std::string>& protectedTools,
                                                       const std::set<std::string>& asked,
                                                       const std::set<std::string>& tried,
                                                       std::chrono::system_clock::time_point at);

// The files to send with the record appended when it fits, else unchanged with a note for the message.
struct Added {
    std::vector<FeedbackAttachment> files;
    std::optional<std::string> note;
};
Added adding(const std::optional<FeedbackAttachment>& record, std::vector<FeedbackAttachment> files);

}  // namespace jev::FeedbackAttachments
