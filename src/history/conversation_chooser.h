#pragma once
// The conversation chooser: a sheet window (720 x 640, no close button) over the main window with its own web view
// showing the "choose-conversations" page, one row per conversation of a staged web-chat export. The page answers
// on its message handler "jevChoose": {"action": "continue", "keys": [...]} or {"action": "cancel"}. The panel has
// no close button, so the page's answer is the only way out of it.
//
// The page shows titles taken from an export that anyone could have written: it is obeyed only from its own main
// frame, and nothing navigates once its first load has finished.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/webchat_export.h"

namespace jev {

class MainWindow;
class SheetWindow;
class WindowSystem;
class WebView;
struct ScriptMessage;

// The operator's answer: only the ticked conversations, nothing, or every conversation.
struct ConversationChoice {
    enum class Kind { only, cancelled, everything };
    Kind kind = Kind::cancelled;
    std::set<std::string> keys;  // only
    bool operator==(const ConversationChoice&) const = default;
};

// Reads one "jevChoose" message body (JSON text). "continue" keeps the string keys that name a listed conversation
// (anything else the page sends could turn a partial choice into everything): every listed key is `everything`,
// fewer is `only` (also none). "cancel" is `cancelled`. None: the message is ignored.
std::optional<ConversationChoice> choiceFromMessage(const std::string& bodyJson, const std::set<std::string>& listed);

// What the chooser page shows (pages/conversation_chooser_page draws it).
struct ConversationChooserView {
    std::string jevName;
    std::vector<WebChatExportSelection::Conversation> conversations;
};

class ConversationChooser {
public:
    using Completion = std::function<void(const ConversationChoice&)>;

    // Builds the sheet and its web view and starts loading `html` at `baseURI` (not yet shown). `listed` are the
    // keys of the conversations offered.
    ConversationChooser(WindowSystem& windows, MainWindow* host, const std::string& html, const std::string& baseURI,
                        std::set<std::string> listed, Completion completion);
    ~ConversationChooser();
    ConversationChooser(const ConversationChooser&) = delete;
    ConversationChooser& operator=(const ConversationChooser&) = delete;

    // Makes `chooser` the one on screen (an earlier one is dropped without an answer) and presents it.
    static void show(std::unique_ptr<ConversationChooser> chooser);
    // The chooser on screen, none when none.
    static ConversationChooser* current();
    // Ends the chooser once: its completion is called with the choice after the sheet has gone; a later call does
    // nothing.
    void close(const ConversationChoice& choice);

    SheetWindow& sheet() { return *sheet_; }
    WebView& web() { return *web_; }

private:
    void received(const ScriptMessage& message);

    std::unique_ptr<SheetWindow> sheet_;
    WebView* web_ = nullptr;
    std::set<std::string> listed_;
    Completion completion_;
    std::string pageURI_;  // the address of the first load, once committed
    bool loaded_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace jev
