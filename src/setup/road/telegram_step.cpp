/*
 * Pairs a Telegram bot with the runtime and offers a picture for it. A saved token yields a
 * connection id; a timer then polls that connection for a chat asking to pair, and the operator's
 * answer rejects or confirms it. During first set-up the confirmation is held, in memory and in
 * the state file, until the model step releases it. Replies that change members or the page are
 * brought to the main loop and check the life token first. The connection id is the shared state:
 * without it, polling and answering do nothing.
 */
#include "setup/road/telegram_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "app/log.h"
#include "app/paths.h"
#include "platform/main_loop.h"
#include "setup/road/setup_road.h"
#include "setup/setup_host.h"
#include "setup/telegram_pairing.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

constexpr double kRequestTimeout = 20.0;
// Seconds between two polls for a waiting chat.
constexpr double kPollSeconds = 3.0;
// Written when a confirmation is held, set to null when it is released, and read back after a
// relaunch.
constexpr const char* kHeldKey = "telegram_held_binding";

// Accepts JSON integers only: 12 is taken, while 12.0, "12", a missing key or a value that is not
// an object gives none.
std::optional<std::int64_t> wholeNumber(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string connectionPath(std::int64_t connection) { return "/connections/" + std::to_string(connection); }

// Connection 7, pending 3 and "confirm" give "/connections/7/pending/3/confirm".
std::string pendingPath(std::int64_t connection, std::int64_t pending, const char* verb) {
    return connectionPath(connection) + "/pending/" + std::to_string(pending) + "/" + verb;
}

// Shared by the immediate and the held confirmation, so both grant a chat the same actions.
Json confirmBody() { return Json{{"permitted_actions", Json::array({"read", "chat"})}}; }

// Copies `from` into a new file in `folder`, never over an existing one: each name is created exclusively and
// the next is tried while one exists. Answers the new file, or the error's description.
std::variant<fs::path, std::string> copyExclusively(const fs::path& from, const fs::path& folder, const std::string& name) {
    // The picture is read into memory before any target exists, so a source that cannot be opened
    // leaves no folder or file behind.
    std::ifstream in(from, std::ios::binary);
    if (!in) return std::string("the picture could not be read");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    // Its error is not examined here: if the folder could not be made, the open below fails and
    // gives the reason.
    fs::create_directories(folder, ec);
    // Numbers 1 to 9999 are tried; pictureFileName turns each into a name.
    for (int n = 1; n < 10000; ++n) {
        const fs::path target = folder / telegram_pairing::pictureFileName(name, n);
        // O_CREAT with O_EXCL makes the test for an existing name and the creation one step, so a
        // file that appears in between is not overwritten. An existing symbolic link counts as a
        // taken name too.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Only a taken name is worth another number; a full disk or a forbidden folder would
            // fail again, so its reason is returned.
            if (errno == EEXIST) continue;
            return std::string(std::strerror(errno));
        }
        std::size_t written = 0;
        // A write may take fewer bytes than offered. Of 10000 bytes with 4096 taken, the next
        // round starts at offset 4096 and offers the remaining 5904.
        while (written < bytes.size()) {
            const ssize_t n2 = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n2 < 0) {
                // Interrupted by a signal before any byte was written, so the same piece is
                // offered again.
                if (errno == EINTR) continue;
                // The text is copied first, because closing and removing the file can change
                // errno.
                const std::string why = std::strerror(errno);
                ::close(fd);
                // A half-written picture is taken away again, so that it neither passes for a good
                // one nor uses up the name.
                fs::remove(target, ec);
                return why;
            }
            written += static_cast<std::size_t>(n2);
        }
        // Some file systems report a failed write only on close, so the copy counts as done after
        // that has succeeded.
        if (::close(fd) != 0) return std::string(std::strerror(errno));
        return target;
    }
    return std::string("no free file name is left");
}

}  // namespace

std::string TelegramStep::suggestedBotUsername() { return telegram_pairing::suggestedBotUsername(host_.displayName()); }

void TelegramStep::openTelegramSettings() {
    telegram_.bringMainWindowForward();
    road_.loadTelegramPage(true);
}

void TelegramStep::loadTelegramPage(bool fromSettings) {
    // Noted before anything else because resolveTelegramBinding reads it later to decide whether a
    // confirmation is held or sent.
    road_.noteTelegramFromSettings(fromSettings);
    // Opened from the settings, the page is no step of set-up, so the current set-up page stays as
    // it was.
    if (!fromSettings) {
        logLine("[setup] page: telegram");
        road_.setCurrentSetupPage("telegram");
    }
    const bool restoring = host_.restorePending();
    // The last value is true under the same conditions that make resolveTelegramBinding hold an
    // allowed chat; the two have to stay in step.
    wizard_.showSetupPage(Pages::TelegramView{host_.displayName(), suggestedBotUsername(), fromSettings, restoring,
                                              !fromSettings && !restoring && !host_.onboardingComplete()});
}

void TelegramStep::pushTelegramState(const Json& state) { host_.answerPage("jevTelegramState", state); }

void TelegramStep::saveTelegramToken(const std::string& token) {
    if (token.empty()) return;
    // The token is a secret: it goes only into the request body, never into a log line.
    telegram_.ensureFreshSession([this, life = life_.weak(), token](bool) {
        // The session's answer is not looked at: the request goes out either way, and a failure
        // shows in its reply.
        if (!life.alive()) return;
        host_.requestJSON(
            "/connections/telegram/configure", "POST", Json{{"bot_token", token}}, kRequestTimeout,
            [this, life](Result<Json> reply) {
                onMain([this, life, reply = std::move(reply)] {
                    if (!life.alive()) return;
                    // A reply that succeeds but carries no whole-number id is treated as a
                    // failure, since polling and confirming build their paths from it.
                    const auto id = reply.ok() ? wholeNumber(reply.value(), "id") : std::nullopt;
                    if (!id) {
                        pushTelegramState(Json{{"state", "error"}, {"message", "Saving the token failed. Check it and try again."}});
                        return;
                    }
                    connectionID_ = *id;
                    // The id was found above, so the reply is known to be an object here.
                    const auto status = reply.value().find("status");
                    // A connection that is already active has its chat, so no poll is started.
                    if (status != reply.value().end() && status->is_string() && status->get<std::string>() == "active") {
                        pushTelegramState(Json{{"state", "active"},
                                               {"message", "Reconnected. " + host_.displayName() +
                                                               " already knew which chat is yours, so there is nothing to confirm."}});
                        return;
                    }
                    pushTelegramState(Json{{"state", "waiting"}});
                    startTelegramPendingPoll();
                });
            });
    });
}

void TelegramStep::startTelegramPendingPoll() {
    // Ends an earlier timer first; saving a second token would otherwise leave two polls running.
    stopTelegramPendingPoll();
    pendingTimer_ = telegram_.scheduler().every(kPollSeconds, [this, life = life_.weak()] {
        if (life.alive()) pollTelegramPending();
    });
}

void TelegramStep::stopTelegramPendingPoll() {
    // Does nothing when no timer runs, so callers need not check.
    if (pendingTimer_) telegram_.scheduler().cancel(*pendingTimer_);
    pendingTimer_.reset();
}

void TelegramStep::pollTelegramPending() {
    if (!connectionID_) return;
    host_.requestJSON(connectionPath(*connectionID_) + "/pending", "GET", Json(), kRequestTimeout,
                           [this, life = life_.weak()](Result<Json> reply) {
                               onMain([this, life, reply = std::move(reply)] {
                                   // A failed poll is passed over in silence, as the timer asks
                                   // again three seconds later.
                                   if (!life.alive() || !reply.ok()) return;
                                   const auto list = reply.value().find("pending");
                                   if (list == reply.value().end() || !list->is_array() || list->empty()) return;
                                   // One chat is shown at a time, the first in the list. The timer
                                   // keeps running, so the same chat is pushed again until the
                                   // operator answers.
                                   const Json& first = list->front();
                                   const auto id = wholeNumber(first, "id");
                                   if (!id) return;
                                   // The id goes back to resolveTelegramBinding with the answer;
                                   // sender and preview are added only when they are strings with
                                   // text in them.
                                   Json state = {{"state", "pending"}, {"id", *id}};
                                   const auto text = [&first](const char* key) {
                                       const auto it = first.find(key);
                                       return it != first.end() && it->is_string() ? it->get<std::string>() : std::string();
                                   };
                                   if (const std::string from = text("principal_label"); !from.empty()) state["from"] = from;
                                   if (const std::string preview = text("first_message_preview"); !preview.empty())
                                       state["preview"] = preview;
                                   pushTelegramState(state);
                               });
                           });
}

void TelegramStep::resolveTelegramBinding(std::int64_t pendingId, bool allow) {
    // Without a connection there is no path to send to, and ids of zero or below are refused, as
    // they are when a held binding is restored.
    if (!connectionID_ || pendingId <= 0) return;
    const std::int64_t connection = *connectionID_;
    // Stopped before the answer is handled, so that no new poll brings the question back while the
    // reply is under way.
    stopTelegramPendingPoll();
    const bool restoring = host_.restorePending();
    // In first set-up no model has been saved yet, so an allowed chat waits. From the settings, in
    // a restore or after onboarding, the confirmation goes out at once.
    if (allow && !host_.onboardingComplete() && !restoring && !road_.session().telegramFromSettings) {
        // For connection 7 and pending 3, the state file gets an object with "connection" 7 and
        // "pending" 3 under the held key.
        held_ = HeldBinding{connection, pendingId};
        // Kept in the state file too, so that a relaunch before the model is saved still sends it.
        host_.updateStateFile(Json{{kHeldKey, {{"connection", connection}, {"pending", pendingId}}}});
        pushTelegramState(Json{{"state", "active"},
                               {"message", "Paired. " + host_.displayName() +
                                               " starts answering there once you have chosen its model, on the next step."}});
        return;
    }
    if (!allow) {
        // Waiting and polling resume whatever the reply was, so a chat that is still pending comes
        // up again.
        host_.requestJSON(pendingPath(connection, pendingId, "reject"), "POST", Json::object(), kRequestTimeout,
                          [this, life = life_.weak()](Result<Json>) {
                                   onMain([this, life] {
                                       if (!life.alive()) return;
                                       pushTelegramState(Json{{"state", "waiting"}});
                                       startTelegramPendingPoll();
                                   });
                               });
        return;
    }
    host_.requestJSON(
        pendingPath(connection, pendingId, "confirm"), "POST", confirmBody(), kRequestTimeout,
        [this, life = life_.weak(), connection](Result<Json> reply) {
            onMain([this, life, connection, ok = reply.ok()] {
                if (!life.alive()) return;
                if (!ok) {
                    pushTelegramState(Json{{"state", "error"}, {"message", "Confirming did not go through; try again."}});
                    return;
                }
                // The connection is switched to active only after the chat was confirmed; a failed
                // confirmation has returned above and leaves its status alone.
                host_.requestJSON(connectionPath(connection), "PATCH", Json{{"status", "active"}}, kRequestTimeout,
                                  [this, life](Result<Json>) {
                                           onMain([this, life] {
                                               if (life.alive()) pushTelegramState(Json{{"state", "active"}});
                                           });
                                       });
            });
        });
}

void TelegramStep::releaseHeldTelegramBinding() {
    if (!held_) return;
    // Copied and cleared before the request, so that a second release finds nothing and the chat
    // is not confirmed twice.
    const HeldBinding held = *held_;
    held_.reset();
    // Restoring passes over a null here, so a relaunch after this point does not send the
    // confirmation again.
    host_.updateStateFile(Json{{kHeldKey, nullptr}});
    host_.requestJSON(pendingPath(held.connection, held.pending, "confirm"), "POST", confirmBody(), kRequestTimeout,
                      [this, life = life_.weak(), held](Result<Json> reply) {
                               // This branch touches no member, so it can log without going to the
                               // main loop or asking the life token.
                               if (!reply.ok()) {
                                   logLine("[model-step] the kept Telegram confirmation did not go through");
                                   return;
                               }
                               onMain([this, life, held] {
                                   if (!life.alive()) return;
                                   host_.requestJSON(connectionPath(held.connection), "PATCH", Json{{"status", "active"}},
                                                     kRequestTimeout, [](Result<Json>) {});
                               });
                           });
}

void TelegramStep::restoreHeldTelegramBinding(const Json& state) {
    if (!state.is_object()) return;
    const auto held = state.find(kHeldKey);
    if (held == state.end() || !held->is_object()) return;
    const auto connection = wholeNumber(*held, "connection");
    const auto pending = wholeNumber(*held, "pending");
    // Both ids must be present and above zero; a damaged entry leaves held_ unchanged, and
    // releasing then does nothing unless a binding was already held.
    if (connection && pending && *connection > 0 && *pending > 0) held_ = HeldBinding{*connection, *pending};
}

void TelegramStep::saveTelegramAvatar() {
    const std::string name = host_.displayName();
    const fs::path picture = resourcesDir() / "jev-telegram-avatar.png";
    std::error_code ec;
    // The form with an error code does not throw, so an unreadable path ends in the same message
    // as a missing picture.
    if (!fs::is_regular_file(picture, ec)) {
        pushTelegramState(Json{{"state", "error"}, {"message", "The picture is missing from this copy of " + name + "."}});
        return;
    }
    const fs::path home = telegram_.operatorHome();
    // The variable counts only when it holds an absolute path. Unset, empty or a relative value
    // such as "conf" falls back to ".config" in the operator's home.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const fs::path userDirs =
        (configHome && *configHome && fs::path(configHome).is_absolute() ? fs::path(configHome) : home / ".config") / "user-dirs.dirs";
    // Stays empty when the file cannot be opened, which downloadsFolder can tell apart from a file
    // without text.
    std::optional<std::string> userDirsText;
    if (std::ifstream in(userDirs); in) userDirsText = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto result = copyExclusively(picture, telegram_pairing::downloadsFolder(home, userDirsText), name);
    // A string in the result is the reason for a failure, a path is the new file.
    if (const auto* why = std::get_if<std::string>(&result)) {
        pushTelegramState(Json{{"state", "error"}, {"message", "Could not save the picture: " + *why}});
        return;
    }
    telegram_.reveal(std::get<fs::path>(result));
}

}  // namespace jev
