#include "setup/names_of_record.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "app/features/surfaces_api.h"
#include "app/env_lines.h"
#include "app/files.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/text.h"
#include "platform/alerts.h"
#include "platform/platform.h"
#include "setup/setup_wizard.h"
#include "surfaces/tool_names.h"

namespace fs = std::filesystem;

namespace jev {

namespace names_of_record {

bool looksLikeEmail(const std::string& address) {
    static const std::regex rule(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    return std::regex_match(address, rule);
}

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

std::string lowerASCII(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// <deploy>/.env when the deploy folder is set and the file exists.
std::optional<fs::path> existingEnv(JevDomoApp& app) {
    const auto deploy = app.supportFiles().deployDir();
    if (!deploy) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(*deploy / ".env", ec)) return std::nullopt;
    return *deploy / ".env";
}

void rewriteIfPresent(JevDomoApp& app, const char* key, const std::string& value) {
    if (auto env = existingEnv(app)) {
        if (auto failure = rewriteEnvLine(*env, key, value))
            logLine(std::string("[rename] ") + key + " not written to .env: " + *failure);
    }
}

}  // namespace

void SetupWizard::adoptRenamedJev(const std::string& name) {
    if (name == session().jevName) return;
    const std::string oldSlug = slugify(app_.displayName());
    changeSession([&](SetupSession& s) { s.jevName = name; });
    // Blocks written into the tools' files under the old name stay recognisable as ours.
    app_.surfaces().recordRetiredServerName(oldSlug);
    if (const auto stateFile = app_.supportFiles().stateFileURL()) {
        std::error_code ec;
        if (fs::exists(*stateFile, ec)) {
            if (auto text = readFile(*stateFile)) {
                Json state = Json::parse(*text, nullptr, false);
                if (state.is_object()) {
                    state["jev_name"] = name;
                    app_.supportFiles().writeStateFilePrivately(state, *stateFile);
                }
            }
        }
        rewriteIfPresent(app_, "JEV_DISPLAY_NAME", name);
    }
    app_.onMainWhileAlive([this, name] {
        app_.shell().setMainWindowTitle(name);
        app_.shell().rebuildMenu();
    });
    logLine("[rename] this Jev is now called " + name);
}

void SetupWizard::adoptRenamedOperator(const std::string& name) {
    if (name == session().operatorName) return;
    changeSession([&](SetupSession& s) { s.operatorName = name; });
    rewriteIfPresent(app_, "JEV_OPERATOR_NAME", name);
    logLine("[rename] the operator is now called " + name);
}

void SetupWizard::adoptAccountEmail(const std::string& email) {
    const std::string address = trimWhitespaceAndNewlines(email);
    if (!names_of_record::looksLikeEmail(address)) return;
    std::string current = trimWhitespaceAndNewlines(session().adminAccountEmail);
    if (current.empty()) current = app_.supportFiles().envValue("JEV_ADMIN_EMAIL").value_or("");
    if (lowerASCII(current) == lowerASCII(address)) return;
    if (!app_.supportFiles().mcpToken()) {
        changeSession([&](SetupSession& s) { s.adminAccountEmail = address; });
        return;
    }
    app_.api().requestJSON(
        "/auth/me", "PATCH", Json{{"email", address}}, std::nullopt, 20.0, false,
        [this, address, life = life_.weak()](Result<Json> reply) {
            app_.onMainWhileAlive([this, address, life, reply = std::move(reply)] {
                if (!life.alive()) return;
                if (!reply.ok()) {
                    logLine("[account] email not changed: " + reply.error().message);
                    return;
                }
                changeSession([&](SetupSession& s) { s.adminAccountEmail = address; });
                app_.updateStateFile(Json{{"admin_email", address}});
                rewriteIfPresent(app_, "JEV_ADMIN_EMAIL", address);
                logLine("[account] email changed on the model step");
            });
        });
}

// ---- The stack rename ----------------------------------------------------------------------------------------

void SetupWizard::promptRenameStack() {
    if (app_.shell().busy() || !app_.supportFiles().deployDir()) return;
    if (!existingEnv(app_)) {
        app_.shell().setStatus("Nothing to rename yet");
        return;
    }
    auto current = app_.supportFiles().envValue("COMPOSE_PROJECT_NAME");
    runRenameStackDialog(current && !current->empty() ? *current : "jev-domo", std::nullopt);
}

void SetupWizard::runRenameStackDialog(const std::string& current, const std::optional<std::string>& problem) {
    const std::string name = app_.displayName();
    AlertSpec alert;
    alert.title = "Rename " + name + "'s stack";
    alert.text = names_of_record::renameStackExplanation(name, current, problem);
    alert.buttons = {"Rename and Restart", "Cancel"};
    alert.safeButton = 1;
    alert.textField = AlertTextField{current, "jev-domo", 260};
    app_.platform().alerts->show(alert, [this, current, life = life_.weak()](const AlertAnswer& answer) {
        if (!life.alive() || answer.button != 0) return;
        const std::string typed = lowerASCII(trimWhitespaceAndNewlines(answer.fieldText));
        if (typed == current) return;
        if (!names_of_record::validStackName(typed)) {
            runRenameStackDialog(current, names_of_record::stackNameProblem(typed));
            return;
        }
        applyStackRename(current, typed);
    });
}

void SetupWizard::applyStackRename(const std::string& from, const std::string& to) {
    const auto deploy = app_.supportFiles().deployDir();
    if (!deploy) return;
    const fs::path env = *deploy / ".env";
    EnvValues values;
    const auto ns = app_.supportFiles().envValue("JEV_VOLUME_NAMESPACE");
    if (!ns || ns->empty()) values.emplace_back("JEV_VOLUME_NAMESPACE", from);
    values.emplace_back("COMPOSE_PROJECT_NAME", to);
    if (auto failure = rewriteEnvLines(env, values)) {
        AlertSpec alert;
        alert.title = "Rename failed";
        alert.text = app_.displayName() + " could not update its configuration file, so nothing was changed. " + *failure;
        alert.style = AlertStyle::warning;
        app_.platform().alerts->show(alert, [](const AlertAnswer&) {});
        return;
    }
    app_.shell().setStatus("Renaming stack");
    startJev();
}

}  // namespace jev
