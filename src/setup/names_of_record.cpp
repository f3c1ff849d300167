/*
 * Carries a changed name, account address or Docker project name to the places that hold a copy of
 * it. The three adopt methods first compare with the value already held and return when it is the
 * same; the session changes before any file does. With a token, a new address goes to the runtime
 * first, and nothing local changes unless it is accepted. The stack rename is a chain:
 * promptRenameStack checks, runRenameStackDialog asks until the name is valid or cancelled,
 * applyStackRename writes .env and starts. Callbacks that use this object hold a weak life token
 * and check it first.
 */
#include "setup/names_of_record.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "app/env_lines.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/alerts.h"
#include "setup/names_host.h"
#include "setup/road/setup_road.h"
#include "surfaces/tool_names.h"

namespace fs = std::filesystem;

namespace jev {

namespace names_of_record {

bool looksLikeEmail(const std::string& address) {
    static const std::regex rule(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    return std::regex_match(address, rule);
}

// One first letter, 0 to 38 characters between and one last character give the 2 to 40. "ab"
// passes; "a", "a-" and "Ab" do not, which is why the dialog lowers the text before asking.
bool validStackName(const std::string& name) {
    static const std::regex rule("^[a-z][a-z0-9-]{0,38}[a-z0-9]$");
    return std::regex_match(name, rule);
}

std::string renameStackExplanation(const std::string& name, const std::string& current,
                                   const std::optional<std::string>& problem) {
    std::string text = "This renames the Docker project " + name + " runs under (currently \"" + current +
                       "\"): its containers and images get the new name. " + name +
                       "'s memories and data stay exactly where they are. " + name + " restarts under the new name.";
    return problem ? *problem + "\n\n" + text : text;
}

std::string stackNameProblem(const std::string& typed) {
    return "\"" + typed +
           "\" won't work as a stack name. Use 2-40 characters: lowercase letters, numbers, and dashes, starting with "
           "a letter, like ada-domo.";
}

}  // namespace names_of_record

namespace {

// Touches only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// stay whole.
std::string lowerASCII(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<fs::path> NamesOfRecord::existingEnv() {
    const auto deploy = host_.deployDir();
    if (!deploy) return std::nullopt;
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined counts as having no .env
    // instead of throwing.
    if (!fs::exists(*deploy / ".env", ec)) return std::nullopt;
    return *deploy / ".env";
}

void NamesOfRecord::rewriteIfPresent(const char* key, const std::string& value) {
    if (auto env = existingEnv()) {
        if (auto failure = rewriteEnvLine(*env, key, value))
            logLine(std::string("[rename] ") + key + " not written to .env: " + *failure);
    }
}

void NamesOfRecord::adoptRenamedJev(const std::string& name) {
    if (name == road_.session().jevName) return;
    // Taken before the session changes, so it is the slug of the name being replaced even if the
    // display name follows the session.
    const std::string oldSlug = slugify(host_.displayName());
    wizard_.changeSetupSession([&](SetupSession& s) { s.jevName = name; });
    // Blocks written into the tools' files under the old name stay recognisable as ours.
    host_.recordRetiredServerName(oldSlug);
    if (const auto stateFile = host_.stateFileURL()) {
        std::error_code ec;
        if (fs::exists(*stateFile, ec)) {
            if (auto text = readFile(*stateFile)) {
                // Parsing without exceptions turns broken text into a value that is not an object,
                // and the file is then left as it is. Otherwise the whole object is written back,
                // so its other members survive.
                Json state = Json::parse(*text, nullptr, false);
                if (state.is_object()) {
                    state["jev_name"] = name;
                    host_.writeStateFilePrivately(state, *stateFile);
                }
            }
        }
        // Runs even when the state file does not exist yet; it needs only the state file's place
        // to be known.
        rewriteIfPresent("JEV_DISPLAY_NAME", name);
    }
    // The closure takes the host and a copy of the name, not this object, so the title and menu
    // are updated even if this object has gone by then.
    NamesHost* host = &host_;
    host_.onMainWhileAlive([host, name] {
        host->setMainWindowTitle(name);
        host->rebuildMenu();
    });
    logLine("[rename] this Jev is now called " + name);
}

void NamesOfRecord::adoptRenamedOperator(const std::string& name) {
    if (name == road_.session().operatorName) return;
    wizard_.changeSetupSession([&](SetupSession& s) { s.operatorName = name; });
    rewriteIfPresent("JEV_OPERATOR_NAME", name);
    logLine("[rename] the operator is now called " + name);
}

void NamesOfRecord::adoptAccountEmail(const std::string& email) {
    const std::string address = trimWhitespaceAndNewlines(email);
    if (!names_of_record::looksLikeEmail(address)) return;
    // The session's address counts first; the one in .env stands in only when the session's is
    // blank.
    std::string current = trimWhitespaceAndNewlines(road_.session().adminAccountEmail);
    if (current.empty()) current = host_.envValue("JEV_ADMIN_EMAIL").value_or("");
    if (lowerASCII(current) == lowerASCII(address)) return;
    // Without a token no request is sent, and the address is held in the session only; the state
    // file and .env are not written.
    if (!host_.mcpToken()) {
        wizard_.changeSetupSession([&](SetupSession& s) { s.adminAccountEmail = address; });
        return;
    }
    host_.requestJSON("/auth/me", "PATCH", Json{{"email", address}}, 20.0,
                      [this, address, life = life_.weak()](Result<Json> reply) {
                          // The completion runs off the main thread, so the session and files are
                          // touched only after this hop. The token is checked here because this
                          // object may have gone while the request was out.
                          host_.onMainWhileAlive([this, address, life, reply = std::move(reply)] {
                              if (!life.alive()) return;
                              if (!reply.ok()) {
                                  logLine("[account] email not changed: " + reply.error().message);
                                  return;
                              }
                              wizard_.changeSetupSession([&](SetupSession& s) { s.adminAccountEmail = address; });
                              host_.updateStateFile(Json{{"admin_email", address}});
                              rewriteIfPresent("JEV_ADMIN_EMAIL", address);
                              logLine("[account] email changed on the model step");
                          });
                      });
}

// ---- The stack rename ----------------------------------------------------------------------------------------

void NamesOfRecord::promptRenameStack() {
    if (host_.shellBusy() || !host_.deployDir()) return;
    if (!existingEnv()) {
        host_.setStatus("Nothing to rename yet");
        return;
    }
    auto current = host_.envValue("COMPOSE_PROJECT_NAME");
    // A missing or empty value falls back to "jev-domo". Whatever is passed here may later be
    // written as the volume namespace, not just shown.
    runRenameStackDialog(current && !current->empty() ? *current : "jev-domo", std::nullopt);
}

void NamesOfRecord::runRenameStackDialog(const std::string& current, const std::optional<std::string>& problem) {
    const std::string name = host_.displayName();
    AlertSpec alert;
    alert.title = "Rename " + name + "'s stack";
    alert.text = names_of_record::renameStackExplanation(name, current, problem);
    alert.buttons = {"Rename and Restart", "Cancel"};
    alert.safeButton = 1;
    alert.textField = AlertTextField{current, "jev-domo", 260};
    host_.showAlert(alert, [this, current, life = life_.weak()](const AlertAnswer& answer) {
        // Buttons count from 0, so 0 is the rename and anything else leaves the stack alone.
        if (!life.alive() || answer.button != 0) return;
        // Cleaned before both checks: " Ada-Domo " becomes "ada-domo", and if that is the current
        // name the dialog ends without a restart.
        const std::string typed = lowerASCII(trimWhitespaceAndNewlines(answer.fieldText));
        if (typed == current) return;
        if (!names_of_record::validStackName(typed)) {
            // The dialog opens again with the current name in its field; the rejected one is
            // quoted only in the problem text.
            runRenameStackDialog(current, names_of_record::stackNameProblem(typed));
            return;
        }
        applyStackRename(current, typed);
    });
}

void NamesOfRecord::applyStackRename(const std::string& from, const std::string& to) {
    const auto deploy = host_.deployDir();
    if (!deploy) return;
    const fs::path env = *deploy / ".env";
    EnvValues values;
    const auto ns = host_.envValue("JEV_VOLUME_NAMESPACE");
    // Pins the volumes to the old project name before that name moves, so the data stays in place.
    // Renaming "jev-domo" to "ada-domo" writes the namespace "jev-domo"; a later rename finds it
    // set and leaves it.
    if (!ns || ns->empty()) values.emplace_back("JEV_VOLUME_NAMESPACE", from);
    values.emplace_back("COMPOSE_PROJECT_NAME", to);
    if (auto failure = rewriteEnvLines(env, values)) {
        AlertSpec alert;
        alert.title = "Rename failed";
        alert.text = host_.displayName() + " could not update its configuration file, so nothing was changed. " + *failure;
        alert.style = AlertStyle::warning;
        host_.showAlert(alert, [](const AlertAnswer&) {});
        return;
    }
    host_.setStatus("Renaming stack");
    // The start is given no name, so .env must already hold the new one.
    road_.startJev();
}

}  // namespace jev
