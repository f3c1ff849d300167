#pragma once
// Ask anywhere: the service face over the ask panel (AskPanel) and the questions it puts to the runtime
// (AskConversation). It is the panel's owner: what the page asks beyond the panel itself (a question, a card,
// keeping, a citation) comes here and goes to its part.
//
// Main thread, except callPage.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/features/ask_api.h"
#include "ask/ask_conversation.h"
#include "ask/ask_panel.h"

namespace jev {

class AskHost;
class Defaults;

class AskAnywhere final : public AskApi, private AskPanelOwner {
public:
    // Keeps `host` for its life.
    AskAnywhere(std::unique_ptr<AskHost> host, Defaults& defaults, AskLimits limits = {});
    ~AskAnywhere() override;

    // ---- AskApi ----
    void apply(bool enabled) override;
    void installSelectionActions() override;
    void setOn(bool enabled) override;
    void showFromMenu() override;

    // Opens the panel for `origin` (the shortcut, the menu, a selection, a file).
    void show(const AskOrigin& origin) { panel_.show(origin); }
    // Calls a page function of the panel's page; any thread.
    void callPage(const std::string& name, const Json& argument) { panel_.callPage(name, argument); }
    // Opens a cited memory's web-UI route in the compact window (the terms page first when they wait).
    void openCiteInLantern(const std::string& route) override;

    AskPanel& panel() { return panel_; }

private:
    // ---- AskPanelOwner ----
    void ask(const std::string& text, const std::optional<Json>& about) override;
    void cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                    const std::optional<std::string>& uri) override;
    void rememberText(const std::string& text, const std::string& source) override;
    void rememberFile(const std::filesystem::path& file) override;

    std::unique_ptr<AskHost> host_;
    Defaults& defaults_;
    AskPanel panel_;
    AskConversation conversation_;
};

// The service as the product wires it.
std::unique_ptr<AskAnywhere> makeAskAnywhere(std::unique_ptr<AskHost> host, Defaults& defaults, AskLimits limits = {});

}  // namespace jev
