// The Telegram step: the page with a suggested bot name, the bot token handed to the runtime, the watch for the
// first sender, the operator's confirmation (held during first-time set-up until a model is saved) and the bot
// picture put into the Downloads folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/api_client.h"
#include "app/escape.h"
#include "app/features/restore_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/resident_session.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "setup/setup_wizard.h"
#include "setup/telegram_pairing.h"

namespace fs = std::filesystem;

namespace jev {

namespace {

// Given to each request the Telegram step sends, from the token to the activation of a kept
// binding.
constexpr double kRequestTimeout = 20.0;
constexpr double kPollSeconds = 3.0;
// State-file key of a held confirmation. resolveTelegramBinding writes an object with "connection"
// and "pending" under it, releaseHeldTelegramBinding sets it to null and
// restoreHeldTelegramBinding reads it, so a new spelling would lose a confirmation kept by an
// earlier run.
constexpr const char* kHeldKey = "telegram_held_binding";

// Reads an integer field without throwing. {"id": 7} gives 7, while {"id": "7"}, {"id": 7.0}, a
// missing key and a value that is no object all give none.
std::optional<std::int64_t> wholeNumber(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string connectionPath(std::int64_t connection) { return "/connections/" + std::to_string(connection); }

// Connection 4, pending 9 and "confirm" give "/connections/4/pending/9/confirm".
std::string pendingPath(std::int64_t connection, std::int64_t pending, const char* verb) {
    return connectionPath(connection) + "/pending/" + std::to_string(pending) + "/" + verb;
}

// Shared by the direct confirmation and the held one, so both grant the same two actions.
Json confirmBody() { return Json{{"permitted_actions", Json::array({"read", "chat"})}}; }

// Copies `from` into a new file in `folder`, never over an existing one: each name is created exclusively and
// the next is tried while one exists. Answers the new file, or the error's description.
std::variant<fs::path, std::string> copyExclusively(const fs::path& from, const fs::path& folder, const std::string& name) {
    // The whole picture is in memory before a target is created, so a source that cannot be opened
    // leaves no empty file in the folder.
    std::ifstream in(from, std::ios::binary);
    if (!in) return std::string("the picture could not be read");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    // The error is not looked at here: if the folder is still missing, the open below fails and
    // its errno becomes the answer.
    fs::create_directories(folder, ec);
    for (int n = 1; n < 10000; ++n) {
        const fs::path target = folder / telegram_pairing::pictureFileName(name, n);
        // O_CREAT with O_EXCL makes the existence test and the creation one step, so a file that
        // appears in between is not overwritten. A symbolic link with that name also counts as
        // existing.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Only a taken name is worth another number. Other errors, such as a folder without
            // write permission, end the search at once.
            if (errno == EEXIST) continue;
            return std::string(std::strerror(errno));
        }
        std::size_t written = 0;
        // write may take fewer bytes than asked, so each round goes on from `written`; an
        // interrupted call is simply repeated.
        while (written < bytes.size()) {
            const ssize_t n2 = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n2 < 0) {
                if (errno == EINTR) continue;
                // The text is taken before close and remove, since either may change errno.
                const std::string why = std::strerror(errno);
                ::close(fd);
                // Removes the partly written file, so a full disk does not leave a truncated
                // picture that also occupies the name.
                fs::remove(target, ec);
                return why;
            }
            written += static_cast<std::size_t>(n2);
        }
        // Some file systems report a write error only at close, so the path is answered only after
        // close succeeds.
        if (::close(fd) != 0) return std::string(std::strerror(errno));
        return target;
    }
    return std::string("no free file name is left");
}

}  // namespace

std::string SetupWizard::suggestedBotUsername() { return telegram_pairing::suggestedBotUsername(app_.displayName()); }

// Passing true keeps this visit apart from first-time set-up: the recorded set-up page stays as it
// was and a confirmation is not meant to wait for a model.
void SetupWizard::openTelegramSettings() {
    app_.platform().host->activate(true);
    app_.shell().showWindow();
    loadTelegramPage(true);
}

// Only a visit during set-up is logged and recorded as the current page. Recording a visit from
// the settings would replace the set-up page noted there.
void SetupWizard::loadTelegramPage(bool fromSettings) {
    noteTelegramFromSettings(fromSettings);
    if (!fromSettings) {
        logLine("[setup] page: telegram");
        setCurrentSetupPage("telegram");
    }
    const bool restoring = app_.restore().state().pendingRestoreArchive.has_value();
    // The last flag is true only in first-time set-up: not from the settings, no restore pending
    // and onboarding incomplete. resolveTelegramBinding tests the same conditions before it holds
    // a confirmation, so the two should change together.
    showSetupPage(Pages::TelegramView{app_.displayName(), suggestedBotUsername(), fromSettings, restoring,
                                      !fromSettings && !restoring && !app_.supportFiles().onboardingComplete()});
}

// Hands a state object to the page's script. A sender's label and message preview pass through
// here, so the text must go through jsonForScript before it is joined to the script. If
// serialising throws, for example on invalid UTF-8, the update is dropped; a page without the
// receiving function ignores it.
void SetupWizard::pushTelegramState(const Json& state) {
    std::string text;
    try {
        text = jsonForScript(state);
    } catch (const Json::exception&) {
        return;
    }
    app_.shell().evaluateInPage("window.jevTelegramState && window.jevTelegramState(" + text + ");");
}

// Refreshes the session, posts the token, then either reports an already active connection or
// starts the watch for a first sender. The refresh result is ignored, so the post is sent either
// way. An empty token changes nothing.
void SetupWizard::saveTelegramToken(const std::string& token) {
    if (token.empty()) return;
    // The token is a secret: it goes only into the request body, never into a log line.
    app_.session().ensureFreshResidentSession([this, life = life_.weak(), token](bool) {
        app_.api().requestJSON(
            "/connections/telegram/configure", "POST", Json{{"bot_token", token}}, std::nullopt, kRequestTimeout, false,
            [this, life](Result<Json> reply) {
                // The reply is handled on the main thread, and the wizard may be gone by then, so
                // `life` is tested before any member is touched.
                onMain([this, life, reply = std::move(reply)] {
                    if (!life.alive()) return;
                    // A successful reply without an integer id counts as a failure too, because
                    // the watch and the confirmation build their paths from that id.
                    const auto id = reply.ok() ? wholeNumber(reply.value(), "id") : std::nullopt;
                    if (!id) {
                        pushTelegramState(Json{{"state", "error"}, {"message", "Saving the token failed. Check it and try again."}});
                        return;
                    }
                    // Must be set before the watch starts: pollTelegramPending and
                    // resolveTelegramBinding return early without it.
                    telegramConnectionID_ = *id;
                    // find can be used here because a found id has already shown the reply to be
                    // an object.
                    const auto status = reply.value().find("status");
                    if (status != reply.value().end() && status->is_string() && status->get<std::string>() == "active") {
                        pushTelegramState(Json{{"state", "active"},
                                               {"message", "Reconnected. " + app_.displayName() +
                                                               " already knew which chat is yours, so there is nothing to confirm."}});
                        return;
                    }
                    pushTelegramState(Json{{"state", "waiting"}});
                    startTelegramPendingPoll();
                });
            });
    });
}

// Cancels an earlier timer first, so saving a token twice leaves one watch running and not two.
void SetupWizard::startTelegramPendingPoll() {
    stopTelegramPendingPoll();
    telegramPendingTimer_ = app_.scheduler().every(kPollSeconds, [this, life = life_.weak()] {
        if (life.alive()) pollTelegramPending();
    });
}

// Does nothing when no watch runs. The reset keeps a cancelled timer from being cancelled a second
// time.
void SetupWizard::stopTelegramPendingPoll() {
    if (telegramPendingTimer_) app_.scheduler().cancel(*telegramPendingTimer_);
    telegramPendingTimer_.reset();
}

// Asks for the pending list and shows its first entry; further entries wait until that one is
// resolved. A failed request or an empty list leaves the page as it is, and the next tick asks
// again. Finding an entry does not stop the timer, so the same entry may be pushed repeatedly
// until the operator answers.
void SetupWizard::pollTelegramPending() {
    if (!telegramConnectionID_) return;
    app_.api().requestJSON(connectionPath(*telegramConnectionID_) + "/pending", "GET", Json(), std::nullopt, kRequestTimeout,
                           false, [this, life = life_.weak()](Result<Json> reply) {
                               onMain([this, life, reply = std::move(reply)] {
                                   if (!life.alive() || !reply.ok()) return;
                                   const auto list = reply.value().find("pending");
                                   if (list == reply.value().end() || !list->is_array() || list->empty()) return;
                                   const Json& first = list->front();
                                   const auto id = wholeNumber(first, "id");
                                   if (!id) return;
                                   // This id is the number the confirm and reject paths need. The
                                   // label and preview are optional and are left out when missing,
                                   // empty or not strings.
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

// Carries out the operator's answer in one of three ways: keep the confirmation for later, reject
// the sender and watch on, or confirm and then activate the connection. Without a connection, or
// with an id of zero or below, nothing happens.
void SetupWizard::resolveTelegramBinding(std::int64_t pendingId, bool allow) {
    if (!telegramConnectionID_ || pendingId <= 0) return;
    // Copied so that the later activation goes to the connection that was confirmed, even if
    // another token is saved in the meantime.
    const std::int64_t connection = *telegramConnectionID_;
    // Stopped before any branch, so that no later tick puts the question back on the page after it
    // was answered.
    stopTelegramPendingPoll();
    const bool restoring = app_.restore().state().pendingRestoreArchive.has_value();
    // Only an approval in first-time set-up is held. A refusal is sent at once, as is an approval
    // from the settings or during a restore.
    if (allow && !app_.supportFiles().onboardingComplete() && !restoring && !session().telegramFromSettings) {
        // There is one slot, so a later approval replaces an earlier one that has not been sent.
        heldTelegramBinding_ = HeldTelegramBinding{connection, pendingId};
        // Kept in the state file too, so that a relaunch before the model is saved still sends it.
        app_.updateStateFile(Json{{kHeldKey, {{"connection", connection}, {"pending", pendingId}}}});
        pushTelegramState(Json{{"state", "active"},
                               {"message", "Paired. " + app_.displayName() +
                                               " starts answering there once you have chosen its model, on the next step."}});
        return;
    }
    if (!allow) {
        // Whatever the reply, the page returns to waiting and the watch resumes, so that another
        // sender can be offered.
        app_.api().requestJSON(pendingPath(connection, pendingId, "reject"), "POST", Json::object(), std::nullopt,
                               kRequestTimeout, false, [this, life = life_.weak()](Result<Json>) {
                                   onMain([this, life] {
                                       if (!life.alive()) return;
                                       pushTelegramState(Json{{"state", "waiting"}});
                                       startTelegramPendingPoll();
                                   });
                               });
        return;
    }
    // The order matters: the connection is set to active only after the confirmation succeeded. If
    // it fails, the page shows an error and the activation is not sent.
    app_.api().requestJSON(
        pendingPath(connection, pendingId, "confirm"), "POST", confirmBody(), std::nullopt, kRequestTimeout, false,
        [this, life = life_.weak(), connection](Result<Json> reply) {
            onMain([this, life, connection, ok = reply.ok()] {
                if (!life.alive()) return;
                if (!ok) {
                    pushTelegramState(Json{{"state", "error"}, {"message", "Confirming did not go through; try again."}});
                    return;
                }
                app_.api().requestJSON(connectionPath(connection), "PATCH", Json{{"status", "active"}}, std::nullopt,
                                       kRequestTimeout, false, [this, life](Result<Json>) {
                                           onMain([this, life] {
                                               if (life.alive()) pushTelegramState(Json{{"state", "active"}});
                                           });
                                       });
            });
        });
}

// Sends the confirmation that resolveTelegramBinding held, then activates its connection. Nothing
// is pushed to the page; a failed confirmation is only logged. Without a held binding it returns
// at once.
void SetupWizard::releaseHeldTelegramBinding() {
    if (!heldTelegramBinding_) return;
    // Copied before the reset, since the callbacks still need both numbers. Clearing before
    // sending means that a second call finds nothing and sends no duplicate.
    const HeldTelegramBinding held = *heldTelegramBinding_;
    heldTelegramBinding_.reset();
    // Null is not an object, so restoreHeldTelegramBinding passes over it after a relaunch.
    app_.updateStateFile(Json{{kHeldKey, nullptr}});
    app_.api().requestJSON(pendingPath(held.connection, held.pending, "confirm"), "POST", confirmBody(), std::nullopt,
                           kRequestTimeout, false, [this, life = life_.weak(), held](Result<Json> reply) {
                               // This branch runs before the move to the main thread and touches
                               // no member, so it needs no `life` test.
                               if (!reply.ok()) {
                                   logLine("[model-step] the kept Telegram confirmation did not go through");
                                   return;
                               }
                               onMain([this, life, held] {
                                   if (!life.alive()) return;
                                   app_.api().requestJSON(connectionPath(held.connection), "PATCH", Json{{"status", "active"}},
                                                          std::nullopt, kRequestTimeout, false, [](Result<Json>) {});
                               });
                           });
}

// Only refills the held binding from the saved state; sending it is left to
// releaseHeldTelegramBinding. A missing key, a null or a value of another type leaves the current
// binding alone.
void SetupWizard::restoreHeldTelegramBinding(const Json& state) {
    if (!state.is_object()) return;
    const auto held = state.find(kHeldKey);
    if (held == state.end() || !held->is_object()) return;
    const auto connection = wholeNumber(*held, "connection");
    const auto pending = wholeNumber(*held, "pending");
    // Both numbers must be present and above zero, so half a pair, such as a connection without a
    // pending id, is ignored.
    if (connection && pending && *connection > 0 && *pending > 0) heldTelegramBinding_ = HeldTelegramBinding{*connection, *pending};
}

// Finds the Downloads folder, copies the bundled picture there under a free name and shows the new
// file. Each failure reaches the page as an error state.
void SetupWizard::saveTelegramAvatar() {
    const std::string name = app_.displayName();
    const fs::path picture = resourcesDir() / "jev-telegram-avatar.png";
    std::error_code ec;
    // The error code overload does not throw, so a path that cannot be examined is reported as
    // missing.
    if (!fs::is_regular_file(picture, ec)) {
        pushTelegramState(Json{{"state", "error"}, {"message", "The picture is missing from this copy of " + name + "."}});
        return;
    }
    const fs::path home = app_.supportFiles().operatorHomeURL();
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is set, not empty and absolute. A relative value such as
    // "conf" is passed over for ".config" in the operator's home.
    const fs::path userDirs =
        (configHome && *configHome && fs::path(configHome).is_absolute() ? fs::path(configHome) : home / ".config") / "user-dirs.dirs";
    std::optional<std::string> userDirsText;
    // An unreadable file leaves the text unset, and downloadsFolder then answers "Downloads" in
    // the home.
    if (std::ifstream in(userDirs); in) userDirsText = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto result = copyExclusively(picture, telegram_pairing::downloadsFolder(home, userDirsText), name);
    // In the result a string is the error and a path is the new file, so the std::get below is
    // reached only with a path.
    if (const auto* why = std::get_if<std::string>(&result)) {
        pushTelegramState(Json{{"state", "error"}, {"message", "Could not save the picture: " + *why}});
        return;
    }
    app_.platform().workspace->reveal(std::get<fs::path>(result));
}

}  // namespace jev
