#pragma once
// The Telegram step: the page with a suggested bot name, the bot token handed to the runtime, the watch for the
// first sender, the operator's confirmation (held during first-time set-up until a model is saved) and the bot
// picture put into the Downloads folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/life_token.h"
#include "platform/scheduler.h"

namespace jev {

class SetupApi;
class SetupHost;
class SetupRoad;
using Json = nlohmann::json;

// What the Telegram step asks beyond the set-up road's host: a fresh resident session before the token is sent,
// the clock of the sender watch, where the operator's home is, and the file manager and the main window.
class TelegramStepHost {
public:
    virtual ~TelegramStepHost() = default;
    // Makes sure the resident session works (signing in again when the runtime refuses it); `done` follows,
    // whether it worked or not.
    virtual void ensureFreshSession(std::function<void(bool)> done) = 0;
    virtual Scheduler& scheduler() = 0;
    virtual std::filesystem::path operatorHome() = 0;
    // Shows the file in the file manager.
    virtual void reveal(const std::filesystem::path& file) = 0;
    // Brings the application and its main window to the front.
    virtual void bringMainWindowForward() = 0;
};

class TelegramStep {
public:
    TelegramStep(SetupHost& host, TelegramStepHost& telegram, SetupApi& road, SetupRoad& wizard)
        : host_(host), telegram_(telegram), road_(road), wizard_(wizard) {}

    void loadTelegramPage(bool fromSettings);
    void openTelegramSettings();
    // Hands the bot token to the runtime; then waits for the first sender unless the channel is already active.
    void saveTelegramToken(const std::string& token);
    void saveTelegramAvatar();
    void resolveTelegramBinding(std::int64_t pendingId, bool allow);
    void stopTelegramPendingPoll();
    // Sends the confirmation held during set-up, once.
    void releaseHeldTelegramBinding();
    // Takes the state file's whole object: its held confirmation, when whole, is kept for release.
    void restoreHeldTelegramBinding(const Json& state);

    // The suggested name of the operator's bot: the name's letters and digits, "Bot" after them.
    std::string suggestedBotUsername();

    // The Telegram binding the operator confirmed during set-up and that is not sent yet.
    struct HeldBinding {
        std::int64_t connection = 0;
        std::int64_t pending = 0;
    };
    const std::optional<HeldBinding>& heldTelegramBinding() const { return held_; }
    // The runtime's id of the connection the token made (this run only).
    std::optional<std::int64_t> telegramConnectionID() const { return connectionID_; }

private:
    void startTelegramPendingPoll();
    void pollTelegramPending();
    void pushTelegramState(const Json& state);

    SetupHost& host_;
    TelegramStepHost& telegram_;
    SetupApi& road_;
    SetupRoad& wizard_;
    std::optional<std::int64_t> connectionID_;
    std::optional<TimerId> pendingTimer_;
    // Also kept in the state file, so a relaunch before the model is saved still sends it.
    std::optional<HeldBinding> held_;
    LifeToken life_;
};

}  // namespace jev
