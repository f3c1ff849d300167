/*
 * Turns pending chat sessions into memories on a background thread. start() decides under the
 * mutex whether there is something to read and a model to read it for, then launches run(), which
 * draws batches from the store until none is left. For each chat the text helpers find the opening
 * message in the transcript's head, from which the title and snippet are made. The store carries
 * the outcome as a reading phase, while running_ and stopping_ are the flags shared between the
 * threads.
 */
#include "first_reading.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "memory_titles.h"
#include "store.h"
#include "util.h"

namespace jev::runtime {

using Json = nlohmann::json;

namespace {

// Chats fetched at a time. run() ends on an empty fetch, so a chat whose memory was written must
// no longer count as pending.
constexpr int kBatch = 20;
constexpr std::size_t kSnippetCharacters = 240;

// The text of a message's content: a string, or the "text" members of a list of parts.
std::string contentText(const Json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    if (content.is_array())
        for (const auto& part : content) {
            if (part.is_string()) out += (out.empty() ? "" : " ") + part.get<std::string>();
            else if (part.is_object() && part.contains("text") && part["text"].is_string())
                out += (out.empty() ? "" : " ") + part["text"].get<std::string>();
        }
    return out;
}

// A message object's role and text, looked for in the line itself, its "message" and its "payload".
bool messageOf(const Json& line, std::string& role, std::string& text) {
    // The first place with a non-empty text wins. Each key is tested before it is indexed, because
    // indexing a const object with a missing key is undefined.
    for (const Json* m : {&line, line.contains("message") ? &line["message"] : nullptr,
                          line.contains("payload") ? &line["payload"] : nullptr}) {
        if (!m || !m->is_object()) continue;
        std::string r = m->contains("role") && (*m)["role"].is_string() ? (*m)["role"].get<std::string>() : "";
        // The type comes from the outer line even when the text lies deeper:
        // {"type":"user","message":{"content":"Hi"}} gives the role "user" and the text "Hi".
        if (r.empty() && line.contains("type") && line["type"].is_string()) r = line["type"].get<std::string>();
        std::string t;
        if (m->contains("content")) t = contentText((*m)["content"]);
        if (t.empty() && m->contains("text") && (*m)["text"].is_string()) t = (*m)["text"].get<std::string>();
        if (!t.empty()) {
            role = r;
            text = t;
            return true;
        }
    }
    return false;
}

bool isWrappedInTag(const std::string& text) {
    return text.size() >= 2 && text.front() == '<' && text.back() == '>';
}

// Pause after each chat, in milliseconds. Unset, non-numeric, negative, or 60000 and above all
// mean no pause; "250ms" gives 250, since strtol stops at the first non-digit.
int readingPaceMs() {
    const char* pace = std::getenv("JEV_RUNTIME_READING_PACE_MS");
    if (!pace || !*pace) return 0;
    const long value = std::strtol(pace, nullptr, 10);
    return value > 0 && value < 60000 ? static_cast<int>(value) : 0;
}

bool modelConnected(Store& store) {
    auto connector = store.connector("default");
    return connector && (connector->state == "ok" || connector->state == "allowance");
}

}  // namespace

std::string shortened(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where that
    // character starts. With "éa" and a limit of 1, byte 1 is the second half of "é", the cut
    // becomes 0 and only the ellipsis remains.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\xE2\x80\xA6";
}

// Prefers the first real user message, then the first other message that is not a system one, then
// plain text. Only the first 400 lines are looked at.
std::string firstMessageText(const std::string& transcript) {
    std::istringstream lines(transcript);
    std::string line, anyText, plain;
    bool sawJson = false;
    for (int n = 0; n < 400 && std::getline(lines, line); ++n) {
        // Parsing without exceptions: a malformed line yields a discarded value, which is not an
        // object and so falls through to the plain-text case.
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object()) {
            sawJson = true;
            std::string role, text;
            if (!messageOf(parsed, role, text)) continue;
            // A tool's own messages under the user's name are not the user's words: those it marks as such, and
            // those wholly wrapped in a tag (command output, environment context, reminders).
            if (parsed.value("isMeta", false) == true || isWrappedInTag(foldedSpace(text))) continue;
            if (role == "user" || role == "human") return foldedSpace(text);
            if (anyText.empty() && role != "system") anyText = text;
            continue;
        }
        if (plain.empty() && !foldedSpace(line).empty()) plain = foldedSpace(line);
    }
    if (!anyText.empty()) return foldedSpace(anyText);
    // Once a JSON object was seen, stray unparsable lines are not offered as the message.
    if (sawJson) return "";
    for (const char* prefix : {"user:", "User:", "Human:"})
        if (plain.rfind(prefix, 0) == 0) return foldedSpace(plain.substr(std::string(prefix).size()));
    return plain;
}

FirstReading::FirstReading(Store& store) : store_(store) {}

// stopping_ is set before the join so that run() leaves at its next check instead of reading
// everything. Holding the mutex while joining cannot deadlock, because run() does not take it.
FirstReading::~FirstReading() {
    stopping_ = true;
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<FirstReading> FirstReading::of(Store& store) {
    static std::mutex registryMutex;
    // Weak pointers, so the registry does not keep a reading alive; an expired entry is replaced
    // at the next call.
    static std::map<Store*, std::weak_ptr<FirstReading>> registry;
    std::lock_guard lock(registryMutex);
    if (auto held = registry[&store].lock()) return held;
    auto made = std::make_shared<FirstReading>(store);
    registry[&store] = made;
    return made;
}

bool FirstReading::start(bool sayNothingToRead) {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    // An earlier run may have finished without being joined, and assigning over a joinable
    // std::thread ends the process.
    if (thread_.joinable()) thread_.join();
    const std::int64_t pending = store_.pendingChats(1).size();
    if (pending == 0) {
        if (sayNothingToRead && !store_.topMemory() && store_.materialCounts().pending == 0)
            store_.setReadingPhase("awaiting_operator", false, 0);
        return false;
    }
    if (!modelConnected(store_)) {
        // The sessions wait for a model; nothing is being read.
        store_.setReadingPhase("idle", false, store_.materialCounts().pending);
        return false;
    }
    store_.beginReading(store_.materialCounts().pending);
    // Set before the thread exists: set afterwards, it could overwrite the false of a run that had
    // already finished and block later readings.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void FirstReading::run() {
    const int pace = readingPaceMs();
    std::int64_t read = 0;
    try {
        while (!stopping_) {
            const auto batch = store_.pendingChats(kBatch);
            if (batch.empty()) break;
            for (const auto& chat : batch) {
                if (stopping_) break;
                const std::string first = firstMessageText(chat.head);
                // The conversation's own title, else its first words; never the name of its file.
                std::string title = memoryTitle(chat.title, first);
                if (title.empty()) title = "A conversation in " + sourceName(chat.surface);
                store_.writeChatMemory(chat, title, cutAtWord(first, kSnippetCharacters));
                ++read;
                if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
            }
        }
        store_.setReadingPhase("done", false, read);
        logLine("reading done: " + std::to_string(read) + " sessions");
    } catch (const std::exception& e) {
        store_.setReadingPhase("error", false, read);
        logLine(std::string("reading stopped: ") + e.what());
    }
    // Cleared last, after the final phase is stored, so that a new start() cannot have its phase
    // overwritten by this run.
    running_ = false;
}

}  // namespace jev::runtime
