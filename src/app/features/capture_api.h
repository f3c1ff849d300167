#pragma once
// Services of chat-history capture and import.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/features/obsidian_vault.h"
#include "platform/log.h"

namespace jev {

class CaptureApi {
public:
    virtual ~CaptureApi() = default;
    // (Re)starts the live-capture timer.
    virtual void startLiveCapture() = 0;
    virtual void startSessionSweep() = 0;
    virtual void startCalendarReader() = 0;
    // The work of the resident timers' ticks (the shell paces them); nothing until the sweep and the calendar
    // reader are built.
    virtual void runSessionSweep() {}
    virtual void resumeOwedToolHistory() {}
    virtual void readCalendarsIfAllowed() {}
    // A folder panel titled "Which folder?" (folders only, one choice, button "Include"); the completion gets
    // the chosen folder, or none after a cancel.
    virtual void runFolderPanel(std::function<void(const std::optional<std::filesystem::path>&)> completion) = 0;

    // ---- What pages reach through the bridge. Each operation answers the page itself; the defaults do
    // nothing until the capture work replaces them. ----
    enum class WebChatExportOrigin { setup, dataSources };
    // Draws the set-up history page (page id "connect") with a sentence (none when empty).
    virtual void loadSelectionPage(const std::string& message) { (void)message; }
    // Counts the ticked sources and pushes the import estimate line to the page.
    virtual void refreshImportEstimate() {}
    // Opens the export picker and imports the chosen web-chat export.
    virtual void importWebChatExport(WebChatExportOrigin origin) { (void)origin; }
    virtual void handleImportMore(const std::optional<std::string>& surface) { (void)surface; }
    // Sends "window.jevSourcesAvailable".
    virtual void pushSourceCounts() {}
    // Forgets the cached per-source counts, so that the next scan counts afresh.
    virtual void forgetCachedSourceCounts() {}
    // How the tool's chats are read: "none", "stopped", "catching", "reading" or "off".
    virtual std::string chatReadingState(const std::string& surface) {
        (void)surface;
        return "none";
    }
    // "calendarStatus", "calendarAccess" or "calendarPrivacy".
    virtual void handleCalendarBridge(const std::string& action) { (void)action; }
    // Connects the vault as a folder source and answers "window.jevVaultConnected".
    virtual void connectVault(const ObsidianVault& vault) { (void)vault; }

    // ---- Capture pauses, stopped tools, owed tool history and set-up import progress (main thread). The
    // defaults do the least: never paused, nothing stored. ----
    virtual bool capturePaused() const { return false; }
    // The words after "Capture paused since ", none when not paused or unknown.
    virtual std::optional<std::string> capturePausedSince() const { return std::nullopt; }
    // Reads the pause file once, for the menu's first build.
    virtual void loadHostCapturePauseIfUnknown() {}
    // The menu's "Pause capture" / "Resume capture" row.
    virtual void toggleCapturePause() {}
    // Sends the pause journal to the runtime; the completion (main thread) gets whether it was taken.
    virtual void syncHostCapturePauses(std::function<void(bool)> completion) {
        if (completion) completion(false);
    }
    // After each health refresh: a pause sync, then the runtime's pause state.
    virtual void refreshCapturePauses() {}
    virtual void stopReadingChats(const std::string& surface) { (void)surface; }
    // Answers whether the tool's capture had been stopped.
    virtual bool resumeSurfaceCapture(const std::string& surface) {
        (void)surface;
        return false;
    }
    virtual void settleToolHistory(const std::optional<std::string>& surface) { (void)surface; }
    // ---- The history grant after a connect (connect work); called on the surface queue ----
    // Grants the tool's history source to capture and owes its past chats. The stand-in only logs.
    virtual void grantHistorySource(const std::string& surface, bool resumed) {
        logLine("[tool-history] " + surface + " was connected (capture resumed: " + (resumed ? "yes" : "no") +
                "); its history grant is not built yet");
    }
    // Imports the tool's past chats again when the operator had removed it. The stand-in does nothing.
    virtual void reimportIfRemoved(const std::string& surface) { (void)surface; }
    // The set-up import's progress line in the status menu (empty text clears it).
    virtual void updateImportProgress(const std::string& text) { (void)text; }
};

}  // namespace jev
