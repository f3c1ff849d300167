#pragma once
// Questions to the runtime and the cards of the ask page: a question goes to the streaming conversation endpoint
// (the one-shot endpoint when the runtime has none), every progress event, the answer or the failure reaches the
// page as it arrives, and a card's markup is fetched for a slot of the page. Nothing is recorded about running
// questions: a second question runs beside the first, and both report to the same page.
//
// Main thread.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ask/ask_answers.h"
#include "platform/life_token.h"

namespace jev {

class AskHost;

struct AskLimits {
    // A question may take this long to start answering, and a streamed answer may fall silent this long.
    double questionSeconds = 240;
    double cardSeconds = 30;
    // The longest line of a streamed answer taken.
    std::size_t maxLineBytes = 1u << 20;
    // The largest file handed over to keep (kMaxKeptFileBytes).
    std::uint64_t maxKeptFileBytes = std::uint64_t{64} << 20;
};

class AskConversation {
public:
    // `toPage` calls a page function (from any thread).
    AskConversation(AskHost& host, std::function<void(const AskPageCall&)> toPage, AskLimits limits = {});

    // Refreshes the session, then streams the question's answer to the page.
    void ask(const std::string& text, const std::optional<Json>& about);
    // Fetches the card for a slot of the page; an empty slot asks nothing.
    void cardWidget(const std::string& slot, const std::optional<std::string>& tool,
                    const std::optional<std::string>& uri);

private:
    void stream(std::shared_ptr<const std::string> body);
    void askOnce(std::shared_ptr<const std::string> body);

    AskHost& host_;
    std::function<void(const AskPageCall&)> toPage_;
    AskLimits limits_;
    LifeToken life_;
};

}  // namespace jev
