#pragma once
// Ask anywhere: the service face over the ask panel (AskPanel), the questions it puts to the runtime
// (AskConversation), keeping texts and files (AskKeeper), the selection actions and the file manager's link. It is
// the panel's owner: what the page asks beyond the panel itself (a question, a card, keeping, a citation) comes
// here and goes to its part.
//
// Main thread, except callPage.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "ask/ask_conversation.h"
#include "ask/ask_keep.h"
#include "ask/ask_panel.h"
#include "ask/ask_shortcut.h"
#include "platform/life_token.h"

namespace jev {

class AskHost;
class AskSwitchHost;
class Defaults;

class AskAnywhere final : public AskApi, private AskPanelOwner {
public:
    // Keeps `host` for its life; `desktop` must outlive it.
    AskAnywhere(std::unique_ptr<AskHost> host, AskSwitchHost& desktop, Defaults& defaults, AskLimits limits = {});
    ~AskAnywhere() override;

    // ---- AskApi ----
    void apply(bool enabled) override;
    void installSelectionActions() override;
    void setOn(bool enabled) override;
    void showFromMenu() override;
    void handle(const std::string& url) override;
    // The main window's shortcut page: record, cancel, reset, or (none of them) the current state.
    void shortcutMessage(const nlohmann::json& body) override;

    // Opens the panel for `origin` (the shortcut, the menu, a selection, a file).
    void show(const AskOrigin& origin) { panel_.show(origin); }
    // Calls a page function of the panel's page; any thread.
    void callPage(const std::string& name, const Json& argument) { panel_.callPage(name, argument); }
    // Opens a cited memory's web-UI route in the compact window (the terms page first when they wait).
    void openCiteInLantern(const std::string& route) override;

    // ---- The selection (the desktop's "ask about / remember the selection" actions) ----
    // Opens the panel for what is selected now (files first, else the trimmed text); nothing while ask anywhere is
    // off or nothing is selected.
    void take(bool keep);
    // Shows or hides the selection actions with ask anywhere.
    void showServices(bool on);

    // ---- The file manager's link ----
    // This launch's token (an upper-case UUID), made once.
    const std::string& linkToken() const { return linkToken_; }
    std::optional<std::filesystem::path> finderTokenFile();
    void leaveTokenForFinder();
    void removeTokenForFinder();
    // Offers to add the extension to the file manager's menu unless it is there already.
    void offerFinderRow();

    // ---- The global shortcut ----
    Shortcut shortcut() const;
    // Stores it (the standard one as no value at all).
    void save(const Shortcut& shortcut);
    // Grabs the current shortcut unless it is held already; false when the desktop refuses it (taken, or Wayland).
    bool registerHotKey();
    void startRecording();
    // Ends recording with a new shortcut (none: cancelled): a taken one keeps the old.
    void finishRecording(const std::optional<Shortcut>& chosen);
    // Tells the main window's page {label, standard, recording, error, available}.
    void reportShortcut(bool recording, const std::optional<std::string>& error);

    // The state the page was last told (null before any).
    const Json& lastShortcutReport() const { return lastShortcutReport_; }

    AskPanel& panel() { return panel_; }
    bool enabled() const;

private:
    // ---- AskPanelOwner ----
    void ask(const std::string& text, const std::optional<Json>& about) override;
    void cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                    const std::optional<std::string>& uri) override;
    void rememberText(const std::string& text, const std::string& source) override;
    void rememberFile(const std::filesystem::path& file) override;
    void hotKeyPressed();

    std::unique_ptr<AskHost> host_;
    AskSwitchHost& desktop_;
    Defaults& defaults_;
    AskPanel panel_;
    AskConversation conversation_;
    AskKeeper keeper_;
    const std::string linkToken_;
    bool pressHandlerInstalled_ = false;
    Json lastShortcutReport_;
    LifeToken life_;
};

// The service as the product wires it.
std::unique_ptr<AskAnywhere> makeAskAnywhere(std::unique_ptr<AskHost> host, AskSwitchHost& desktop, Defaults& defaults,
                                             AskLimits limits = {});

}  // namespace jev
