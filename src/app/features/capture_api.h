#pragma once
// Services of chat-history capture and import.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/folder_to_connect.h"
#include "app/features/obsidian_vault.h"
#include "platform/log.h"

namespace jev {

class CaptureApi {
public:
    virtual ~CaptureApi() = default;
    // (Re)starts the live-capture timer.
    virtual void startLiveCapture() = 0;
    // The resident timers of the session sweep and the calendar reader ((re)started by the resident polling):
    // hourly sweeps counted from now and one 90 s from now that also resumes owed tool history; a calendar read
    // 60 s from now and every 5 minutes after it.
    virtual void startSessionSweep() {}
    virtual void startCalendarReader() {}
    // The work of those timers' ticks: a full sweep pass, the owed tool history and the calendar read.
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
    // On the set-up pages that carry the export control (history and use-with): pushes the control's whole
    // state to the page, and follows a set-up import that runs until it ends or the page changes.
    virtual void refreshWebChatExportControl() {}
    virtual void followWebChatImportOnSourcesStep() {}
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
    // "calendarStatus", "calendarAccess" (switch on), "calendarStop" (switch off) or "calendarPrivacy".
    virtual void handleCalendarBridge(const std::string& action) { (void)action; }
    // Connects the vault as a folder source and answers "window.jevVaultConnected".
    virtual void connectVault(const ObsidianVault& vault) { (void)vault; }

    // ---- Folder and vault sources (main thread). The defaults do the least: no vault found, nothing connected,
    // nothing imported. ----
    // The vaults of the last landed scan (empty until one lands); the wizard's session mirrors them.
    virtual std::vector<ObsidianVault> detectedVaults() const { return {}; }
    virtual bool vaultScanInFlight() const { return false; }
    virtual std::optional<std::chrono::system_clock::time_point> vaultScanLandedAt() const { return std::nullopt; }
    // Scans Obsidian's vaults under the home on the worker pool; the result lands through vaultsLanded.
    virtual void startVaultScan(const std::filesystem::path& home) { (void)home; }
    virtual void vaultsLanded(std::vector<ObsidianVault> vaults) { (void)vaults; }
    // The folders that the chosen history sources connect.
    virtual std::vector<FolderToConnect> foldersToConnect(const std::set<std::string>& sourceIDs) {
        (void)sourceIDs;
        return {};
    }
    // Registers and confirms the folder with the runtime; the completion gets one sentence and whether it is
    // connected, exactly once, off the main thread (or at once when the first request cannot be made).
    virtual void connectFolder(const FolderToConnect& folder, std::function<void(const std::string&, bool)> completion) {
        completion(folder.label + " could not be connected. Retry it in Data Sources.", false);
    }
    // Sends the newest transcripts of the chosen sources, reporting through the wizard's import gate.
    virtual void startSetupImportChain(const std::set<std::string>& sourceIDs, bool triggerExtraction) {
        (void)sourceIDs, (void)triggerExtraction;
    }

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
    // ---- The history grant after a successful connect (main thread): the tool's history source is granted and its
    // past chats owed; a tool the operator had removed is imported again. ----
    virtual void grantHistorySource(const std::string& surface, bool resumed) {
        (void)surface;
        (void)resumed;
    }
    virtual void reimportIfRemoved(const std::string& surface) { (void)surface; }
    // The set-up import's progress line in the status menu (empty text clears it).
    virtual void updateImportProgress(const std::string& text) { (void)text; }
};

}  // namespace jev
