#include "ask/ask_anywhere.h"

#include "app/log.h"
#include "ask/ask_host.h"
#include "platform/defaults.h"

namespace jev {
namespace {

constexpr const char* kEnabledKey = "askAnywhereEnabled";
constexpr const char* kMemoriesView = "memories";

}  // namespace

AskAnywhere::AskAnywhere(std::unique_ptr<AskHost> host, Defaults& defaults, AskLimits limits)
    : host_(std::move(host)),
      defaults_(defaults),
      panel_(*host_, *this),
      conversation_(*host_, [this](const AskPageCall& call) { panel_.callPage(call.name, call.argument); }, limits) {}

AskAnywhere::~AskAnywhere() = default;

// The global hot key and the file manager's link token come with their own work; switching off hides the panel.
void AskAnywhere::apply(bool enabled) {
    logLine(std::string("[ask-anywhere] ") + (enabled ? "on" : "off") + "; the global shortcut is not built yet");
    if (!enabled) panel_.hide();
}

// The desktop's "ask about / remember the selection" actions come with keeping texts and files.
void AskAnywhere::installSelectionActions() { logLine("[ask-anywhere] the selection actions are not built yet"); }

void AskAnywhere::setOn(bool enabled) {
    if (defaults_.boolValue(kEnabledKey) != enabled) defaults_.setBool(kEnabledKey, enabled);
    apply(enabled);
}

void AskAnywhere::showFromMenu() { panel_.showFromMenu(); }

void AskAnywhere::openCiteInLantern(const std::string& route) {
    logLine("[lantern] cite " + route);
    if (host_->heldForTerms()) {
        host_->showTermsGate();
        return;
    }
    host_->holdLanternCite(route);
    if (!host_->routeToWindowOwner(kMemoriesView)) host_->showCompactWindow(kMemoriesView);
}

void AskAnywhere::ask(const std::string& text, const std::optional<Json>& about) { conversation_.ask(text, about); }

void AskAnywhere::cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                             const std::optional<std::string>& uri) {
    conversation_.cardWidget(slot, tool, uri);
}

// Keeping a text or a file in memory comes with its own work: until then the panel says nothing more.
void AskAnywhere::rememberText(const std::string&, const std::string&) {
    logLine("[ask-anywhere] keeping a selection is not built yet");
}

void AskAnywhere::rememberFile(const std::filesystem::path&) {
    logLine("[ask-anywhere] keeping a file is not built yet");
}

std::unique_ptr<AskAnywhere> makeAskAnywhere(std::unique_ptr<AskHost> host, Defaults& defaults, AskLimits limits) {
    return std::make_unique<AskAnywhere>(std::move(host), defaults, limits);
}

}  // namespace jev
