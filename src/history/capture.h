#pragma once
// The chat-history capture service that the wiring hands to the application: the capture pause, the tools whose
// chats are not read, the owed tool history, the set-up import's progress line, and the session sweep and live
// capture (session_sweep.h). The calendar reader is its own (calendar_reader.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/capture_api.h"

namespace jev {

class JevDomoApp;
class MainWindow;
class PageAnswer;
struct ConversationChooserView;
struct SelectionPageView;

// What the service needs of its surroundings beyond the application's own services.
class CaptureHost {
public:
    virtual ~CaptureHost() = default;
    // The menu's wording of a pause start ("HH:mm" today, else "d MMMM, HH:mm"); none for none or an
    // unreadable time.
    virtual std::optional<std::string> sinceWords(const std::optional<std::string>& iso) = 0;

    // ---- The pages the service decides ----
    // Shows the set-up page of history sources.
    virtual void showSelectionPage(const SelectionPageView& view) = 0;
    // The conversation chooser's document.
    virtual std::string conversationChooserPage(const ConversationChooserView& view) = 0;

    // ---- The web-chat export import ----
    // The window the conversation chooser attaches to; none without a main window.
    virtual MainWindow* sheetHost() { return nullptr; }
    // How the service answers the main window's page. Its ask() hears false, not nothing, when no page is shown.
    virtual PageAnswer& toPage() = 0;
};

// The pause file: "capture-pauses.json" in the support folder's hooks folder.
std::filesystem::path capturePauseFile(const JevDomoApp& app);

std::unique_ptr<CaptureApi> makeCapture(JevDomoApp& app, std::unique_ptr<CaptureHost> host);

}  // namespace jev
