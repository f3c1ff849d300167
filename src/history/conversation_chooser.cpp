/*
 * Runs a sheet whose web page returns one choice, and hands that choice to a completion. The
 * constructor builds the view and starts the load, show puts the chooser in a single static slot
 * that owns it, and a page message is posted to the main loop before it is checked and parsed. A
 * valid answer leads to close, which empties the slot and calls the completion last.
 */
#include "history/conversation_chooser.h"

#include <nlohmann/json.hpp>

#include "platform/main_loop.h"
#include "platform/windows.h"

namespace jev {
namespace {

using Json = nlohmann::json;

constexpr const char* kHandler = "jevChoose";
constexpr const char* kTitle = "Choose conversations";

std::unique_ptr<ConversationChooser>& currentSlot() {
    static std::unique_ptr<ConversationChooser> slot;
    return slot;
}

std::uint64_t nextGeneration() {
    static std::uint64_t generation = 0;
    return ++generation;
}

}  // namespace

std::optional<ConversationChoice> choiceFromMessage(const std::string& bodyJson, const std::set<std::string>& listed) {
    const Json body = Json::parse(bodyJson, nullptr, false);
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) return std::nullopt;
    const std::string action = body["action"].get<std::string>();
    if (action == "cancel") return ConversationChoice{ConversationChoice::Kind::cancelled, {}};
    if (action != "continue") return std::nullopt;
    ConversationChoice choice{ConversationChoice::Kind::only, {}};
    if (body.contains("keys") && body["keys"].is_array())
        for (const Json& key : body["keys"])
            if (key.is_string() && listed.contains(key.get<std::string>())) choice.keys.insert(key.get<std::string>());
    // The kept keys are a set drawn from `listed`, so repeated or unknown keys cannot raise the
    // count. With a and b listed, [a, b, x] becomes everything, while [a, a, x] stays only {a}.
    // With nothing listed, "continue" gives `only` with no keys.
    if (!listed.empty() && choice.keys.size() >= listed.size()) return ConversationChoice{ConversationChoice::Kind::everything, {}};
    return choice;
}

ConversationChooser::ConversationChooser(WindowSystem& windows, MainWindow* host, const std::string& html,
                                         const std::string& baseURI, std::set<std::string> listed, Completion completion)
    : listed_(std::move(listed)), completion_(std::move(completion)), generation_(nextGeneration()) {
    SheetWindowSpec spec;
    spec.title = kTitle;
    spec.contentSize = {720, 640};
    spec.closable = false;
    sheet_ = windows.createSheetWindow(spec, host);
    WebViewOptions options;
    web_ = &sheet_->createWebView(options);
    // The handler keeps this number instead of `this`: when the posted call runs, the chooser may
    // be gone or replaced, and a new one could even sit at the same address.
    const std::uint64_t generation = generation_;
    // Handled after the engine's callback has returned: the answer closes the sheet and its view.
    web_->addScriptMessageHandler(kHandler, [generation](const ScriptMessage& message) {
        onMain([generation, message] {
            ConversationChooser* chooser = current();
            if (chooser && chooser->generation_ == generation) chooser->received(message);
        });
    });
    web_->onNavigation([this](const NavigationAction& action) {
        // The page and its own frames load once; afterwards no link, form or script takes the view anywhere.
        if (action.isNewWindow || loaded_) return NavigationDecision::cancel;
        return NavigationDecision::allow;
    });
    web_->onLoadCommitted([this](const std::string& uri) {
        // Until this is set, received ignores every message; later commits do not change it.
        if (pageURI_.empty()) pageURI_ = uri;
    });
    web_->onLoadFinished([this](const std::string&) { loaded_ = true; });
    web_->loadHTML(html, baseURI);
}

ConversationChooser::~ConversationChooser() = default;

void ConversationChooser::show(std::unique_ptr<ConversationChooser> chooser) {
    ConversationChooser* shown = chooser.get();
    // The assignment destroys an earlier chooser, so `shown` has to be taken before the move. A
    // null pointer just empties the slot.
    currentSlot() = std::move(chooser);
    if (shown) shown->sheet_->present();
}

ConversationChooser* ConversationChooser::current() { return currentSlot().get(); }

void ConversationChooser::received(const ScriptMessage& message) {
    // Only the chooser's own page, in its main frame, at the address it was loaded at.
    if (!message.isMainFrame || message.handler != kHandler || pageURI_.empty() || message.pageURI != pageURI_) return;
    // A message that yields no choice leaves the sheet open for another answer.
    if (auto choice = choiceFromMessage(message.bodyJson, listed_)) close(*choice);
}

void ConversationChooser::close(const ConversationChoice& choice) {
    // The completion doubles as the mark of a chooser still open. It is moved out before the sheet
    // closes, so a nested or second call returns here.
    if (!completion_) return;
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    web_->removeScriptMessageHandler(kHandler);
    sheet_->close();
    // This chooser goes when this call ends: nothing of it is touched after the completion.
    std::unique_ptr<ConversationChooser> self;
    // Taking ownership out of the slot keeps the object alive until this call returns, while
    // current() already gives none. The completion may therefore show a new chooser without
    // destroying this one in mid-call.
    if (currentSlot().get() == this) self = std::move(currentSlot());
    completion(choice);
}

}  // namespace jev
