// The persona choice: kept locally, mirrored in the runtime as the persona of record, and asked once when the
// runtime has none.
#include <nlohmann/json.hpp>

#include "app/features/surfaces_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "setup/setup_wizard.h"
#include "surfaces/tool_names.h"

namespace jev {
namespace {
constexpr const char* kPersonaKey = "personaEnabled";
}  // namespace

std::string SetupWizard::legacyPersonaDefaultsKey() {
    return std::string(kPersonaKey) + "." + slugify(app_.displayName());
}

std::optional<bool> SetupWizard::personaChoice() {
    if (auto choice = app_.defaults().boolValue(kPersonaKey)) return choice;
    return app_.defaults().boolValue(legacyPersonaDefaultsKey());
}

void SetupWizard::setPersonaChoice(std::optional<bool> choice) {
    if (choice)
        app_.defaults().setBool(kPersonaKey, *choice);
    else
        app_.defaults().remove(kPersonaKey);
    app_.defaults().remove(legacyPersonaDefaultsKey());
}

void SetupWizard::adoptPersonaChoice(const Json& value, bool inContext) {
    const std::optional<bool> held = personaChoice();
    std::optional<bool> next;
    if (value.is_boolean()) {
        next = value.get<bool>();
        if (held == next) return;
    } else if (!held) {
        return;
    }
    setPersonaChoice(next);
    logLine(std::string("[persona] tools now ") + (next == true ? "speak as this Jev" : "use this Jev as memory"));
    if (next != true) app_.surfaces().switchTelepathyOffForMemory();
    const auto recorded = app_.surfaces().recordedSurfaces();
    if (!recorded.empty()) app_.surfaces().refreshSurfaceGuidanceAfterUpdate(recorded, inContext);
}

void SetupWizard::askPersonaOnce() {
    // The alert does not block: a second refresh while it is up must not stack another question on it.
    if (personaQuestionUp_) return;
    personaQuestionUp_ = true;
    const std::string name = app_.displayName();
    AlertSpec alert;
    alert.title = "How should " + name + " show up in your other tools?";
    alert.text = "As memory: your assistants remember your work, your people and how you like things done, and keep "
                 "their own identity. ChatGPT stays ChatGPT, and Claude stays Claude.\n\nAs " +
                 name +
                 ": the same collaborator in every tool, running on whichever model you use. It keeps its voice, "
                 "what you've taught it and what it noticed overnight.\n\nEither way, it's the same memory, and you "
                 "can change this any time in Settings.";
    alert.buttons = {"As memory", "As " + name};
    alert.safeButton = -1;
    alert.activateFirst = true;
    app_.platform().alerts->show(alert, [this, life = life_.weak()](const AlertAnswer& answer) {
        if (!life.alive()) return;
        personaQuestionUp_ = false;
        if (answer.button == 0) recordPersonaChoice(false);
        if (answer.button == 1) recordPersonaChoice(true);
    });
}

void SetupWizard::recordPersonaChoice(bool enabled) {
    app_.api().requestJSON(
        "/jev-config/persona", "PUT", Json{{"enabled", enabled}}, std::nullopt, 20.0, false,
        [this, life = life_.weak()](Result<Json> reply) {
            app_.onMainWhileAlive([this, life, reply = std::move(reply)] {
                if (!life.alive()) return;
                if (!reply.ok()) {
                    logLine("[persona] could not record the choice: " + reply.error().message);
                    return;
                }
                const Json& body = reply.value();
                Json enabled;
                if (body.is_object() && body.contains("enabled") && body["enabled"].is_boolean()) enabled = body["enabled"];
                adoptPersonaChoice(enabled, true);
            });
        });
}

}  // namespace jev
