/*
 * Holds what the headless parts share: the record of calls, the answers scripted beforehand and
 * the key window, with helpers that shorten numbers, scripts and pages for the record. Answers to
 * alerts and panels are queued first and used up one by one as they are asked for; script rules
 * may be kept for reuse, and load failures are not used up. Only the recorder takes a mutex, so
 * the script queues and the context must not be used from several threads at once.
 */
#include <glib.h>

#include <cstdio>

#include "platform/headless/context.h"
#include "platform/log.h"
#include "platform/secret_text.h"

namespace jev {

// --- Recorder ------------------------------------------------------------------------------------------

void HeadlessRecorder::record(std::string entry) {
    // A page's address may carry the web UI token or another secret in its query: the log line never does (the
    // record keeps the call as it was made).
    logLine("[headless] " + redactURLSecrets(entry));
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry is moved here, so it has to be logged first.
    calls_.push_back(std::move(entry));
}

std::vector<std::string> HeadlessRecorder::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Takes no lock itself: find() does, and std::mutex must not be locked twice by one thread.
bool HeadlessRecorder::contains(std::string_view fragment) const { return find(fragment) != std::string::npos; }

std::size_t HeadlessRecorder::count(std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : calls_)
        if (c.find(fragment) != std::string::npos) ++n;
    return n;
}

// Returns an index into the record, so a search from the last hit plus one checks that one call
// came after another. A start past the end gives npos.
std::size_t HeadlessRecorder::find(std::string_view fragment, std::size_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = from; i < calls_.size(); ++i)
        if (calls_[i].find(fragment) != std::string::npos) return i;
    return std::string::npos;
}

void HeadlessRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// --- Script --------------------------------------------------------------------------------------------

void HeadlessScript::answerAlert(std::string button, std::string fieldText, std::string titleContains) {
    // The index -1 is unused here: a rule with a button label is matched by that label.
    alertAnswers_.push_back(AlertRule{std::move(button), -1, std::move(fieldText), std::move(titleContains)});
}

void HeadlessScript::answerAlertIndex(int index, std::string fieldText, std::string titleContains) {
    alertAnswers_.push_back(AlertRule{std::nullopt, index, std::move(fieldText), std::move(titleContains)});
}

void HeadlessScript::answerFilePanel(std::vector<std::filesystem::path> paths) {
    filePanelAnswers_.push_back(std::move(paths));
}

void HeadlessScript::answerScript(std::string contains, ScriptResult result, bool repeat) {
    scriptRules_.push_back(ScriptRule{std::move(contains), std::move(result), repeat});
}

void HeadlessScript::failLoad(std::string uriContains, std::string error) {
    loadFailures_.emplace_back(std::move(uriContains), std::move(error));
}

// The oldest rule that fits is used up. With rules for "Delete" and then for any title, an alert
// "Quit?" takes the second and leaves the first waiting.
std::optional<HeadlessScript::AlertRule> HeadlessScript::takeAlertAnswer(const std::string& title) {
    for (auto it = alertAnswers_.begin(); it != alertAnswers_.end(); ++it) {
        if (it->titleContains.empty() || title.find(it->titleContains) != std::string::npos) {
            // Moved out before erase, which destroys the element and invalidates the iterator.
            AlertRule rule = std::move(*it);
            alertAnswers_.erase(it);
            return rule;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::filesystem::path>> HeadlessScript::takeFilePanelAnswer() {
    if (filePanelAnswers_.empty()) return std::nullopt;
    auto answer = std::move(filePanelAnswers_.front());
    filePanelAnswers_.pop_front();
    return answer;
}

ScriptResult HeadlessScript::scriptResultFor(const std::string& script) {
    for (auto it = scriptRules_.begin(); it != scriptRules_.end(); ++it) {
        // An empty fragment is found in every script. A repeating rule stays in place, so later
        // rules that match the same script are not reached.
        if (script.find(it->contains) == std::string::npos) continue;
        ScriptResult result = it->result;
        if (!it->repeat) scriptRules_.erase(it);
        return result;
    }
    return ScriptResult{};
}

std::optional<std::string> HeadlessScript::loadFailureFor(const std::string& uri) const {
    for (const auto& [fragment, error] : loadFailures_)
        if (uri.find(fragment) != std::string::npos) return error;
    return std::nullopt;
}

// --- Context and text helpers --------------------------------------------------------------------------

void HeadlessContext::giveKeyTo(const void* window) {
    const void* previous = keyWindow;
    // Set before the old window is told, so its loseKey() already sees the new owner.
    keyWindow = window;
    if (previous == window || previous == nullptr) return;
    for (auto* w : mainWindows)
        if (w == previous) w->loseKey();
}

std::string headlessNumber(double value) {
    char buf[32];
    // %g keeps six significant digits and drops trailing zeros: 800.0 gives "800", 1234567 gives
    // "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

std::string headlessSize(Size size) { return headlessNumber(size.width) + "x" + headlessNumber(size.height); }

std::string headlessRect(const Rect& rect) {
    return headlessNumber(rect.x) + "," + headlessNumber(rect.y) + " " + headlessSize(rect.size());
}

std::string headlessScriptHead(const std::string& script) {
    // Stops at the first bracket, so "app.update({...})" becomes "app.update" without its
    // arguments; a script without one is kept up to 100 bytes.
    std::string head = script.substr(0, script.find('('));
    if (head.size() > 100) head.resize(100);
    for (char& c : head)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Never cut a UTF-8 sequence in half.
    while (!head.empty() && !g_utf8_validate(head.data(), static_cast<gssize>(head.size()), nullptr)) head.pop_back();
    return head;
}

std::string headlessHTMLTitle(const std::string& html) {
    // Case-insensitive search for <title>...</title>; good enough for our own page templates.
    std::string lower = html;
    // Only ASCII letters change and the length stays the same, so positions found in lower are
    // valid in html.
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    const auto open = lower.find("<title");
    if (open == std::string::npos) return "(untitled)";
    const auto start = lower.find('>', open);
    if (start == std::string::npos) return "(untitled)";
    const auto end = lower.find("</title", start);
    if (end == std::string::npos) return "(untitled)";
    // For "<TITLE> Hi </TITLE>" start is 6 and end is 11: four characters are taken and then
    // trimmed to "Hi".
    std::string title = html.substr(start + 1, end - start - 1);
    const auto first = title.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "(untitled)";
    title = title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
    return title;
}

}  // namespace jev
