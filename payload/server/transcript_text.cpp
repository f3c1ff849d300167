#include "transcript_text.h"

#include <nlohmann/json.hpp>

#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// Members that hold what was said; everything else (ids, roles, times, signatures, images) is left out.
bool saysSomething(std::string_view key) { return key == "text" || key == "content" || key == "title" || key == "parts" || key == "summary"; }

void collect(const Json& value, bool said, std::string& out, int depth) {
    if (depth > 32) return;
    if (value.is_string()) {
        if (!said) return;
        const auto& text = value.get_ref<const std::string&>();
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
        out += text;
        out += '\n';
    } else if (value.is_array()) {
        for (const auto& item : value) collect(item, said, out, depth + 1);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) collect(item, saysSomething(key), out, depth + 1);
    }
}

}  // namespace

std::string transcriptText(std::string_view transcript) {
    std::string out;
    const auto start = transcript.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return out;
    if (transcript[start] == '{' || transcript[start] == '[') {
        // One JSON document (a whole conversation in one file).
        Json whole = Json::parse(transcript.begin(), transcript.end(), nullptr, false);
        if (!whole.is_discarded()) {
            collect(whole, false, out, 0);
            return out;
        }
    }
    std::size_t at = 0;
    while (at < transcript.size()) {
        std::size_t end = transcript.find('\n', at);
        if (end == std::string_view::npos) end = transcript.size();
        std::string_view line = transcript.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (line.front() == '{' || line.front() == '[') {
            Json parsed = Json::parse(line.begin(), line.end(), nullptr, false);
            if (!parsed.is_discarded()) {
                collect(parsed, false, out, 0);
                continue;
            }
        }
        out += line;
        out += '\n';
    }
    return out;
}

std::vector<std::string> textPieces(std::string_view text, std::size_t pieceBytes) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        std::size_t cut = text.size();
        if (cut > pieceBytes) {
            const std::size_t line = text.rfind('\n', pieceBytes - 1);
            if (line != std::string_view::npos && line >= pieceBytes / 2) {
                cut = line + 1;
            } else {
                cut = pieceBytes;
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                if (cut == 0) cut = pieceBytes;
            }
        }
        std::string_view piece = text.substr(0, cut);
        text.remove_prefix(cut);
        if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) pieces.emplace_back(piece);
    }
    return pieces;
}

}  // namespace jev::runtime
