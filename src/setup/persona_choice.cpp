// The persona choice: kept locally, mirrored in the runtime as the persona of record, and asked once when the
// runtime has none.
#include "setup/persona_choice.h"

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "setup/names_host.h"
#include "surfaces/tool_names.h"

namespace jev {
namespace {
constexpr const char* kPersonaKey = "personaEnabled";
}  // namespace

// Built from the present display name, so a choice kept under the slug of another name is not
// found.
std::string PersonaChoice::legacyPersonaDefaultsKey() {
    return std::string(kPersonaKey) + "." + slugify(host_.displayName());
}

std::optional<bool> PersonaChoice::personaChoice() {
    // Tests whether a value exists, not whether it is true: a stored false is returned and does
    // not fall through to the older key.
    if (auto choice = host_.defaults().boolValue(kPersonaKey)) return choice;
    return host_.defaults().boolValue(legacyPersonaDefaultsKey());
}

void PersonaChoice::setPersonaChoice(std::optional<bool> choice) {
    if (choice)
        host_.defaults().setBool(kPersonaKey, *choice);
    else
        host_.defaults().remove(kPersonaKey);
    // Removed on both paths. If it stayed after the choice was forgotten, personaChoice would
    // bring the old value back.
    host_.defaults().remove(legacyPersonaDefaultsKey());
}

void PersonaChoice::adoptPersonaChoice(const Json& value, bool inContext) {
    const std::optional<bool> held = personaChoice();
    std::optional<bool> next;
    if (value.is_boolean()) {
        next = value.get<bool>();
        // None and false differ here, so a first false is stored and acted on, while a repeated
        // one changes nothing.
        if (held == next) return;
    } else if (!held) {
        return;
    }
    setPersonaChoice(next);
    logLine(std::string("[persona] tools now ") + (next == true ? "speak as this Jev" : "use this Jev as memory"));
    // None counts as memory too. With true held and a null value, the choice is forgotten,
    // telepathy goes off and the guidance is written again.
    if (next != true) host_.switchTelepathyOffForMemory();
    host_.refreshRecordedSurfaceGuidance(inContext);
}

void PersonaChoice::askPersonaOnce() {
    if (questionUp_) return;
    questionUp_ = true;
    const std::string name = host_.displayName();
    AlertSpec alert;
    alert.title = "How should " + name + " show up in your other tools?";
    alert.text = "As memory: your assistants remember your work, your people and how you like things done, and keep "
                 "their own identity. ChatGPT stays ChatGPT, and Claude stays Claude.\n\nAs " +
                 name +
                 ": the same collaborator in every tool, running on whichever model you use. It keeps its voice, "
                 "what you've taught it and what it noticed overnight.\n\nEither way, it's the same memory, and you "
                 "can change this any time in Settings.";
    alert.buttons = {"As memory", "As " + name};
    // The buttons are 0 and 1, so -1 marks neither of them as the safe one.
    alert.safeButton = -1;
    alert.activateFirst = true;
    host_.showAlert(alert, [this, life = life_.weak()](const AlertAnswer& answer) {
        if (!life.alive()) return;
        questionUp_ = false;
        // Any other answer records nothing and leaves the question free to be asked again.
        if (answer.button == 0) recordPersonaChoice(false);
        if (answer.button == 1) recordPersonaChoice(true);
    });
}

// The local choice stays as it was until the runtime answers; a failed request only leaves a log
// line.
void PersonaChoice::recordPersonaChoice(bool enabled) {
    host_.requestJSON("/jev-config/persona", "PUT", Json{{"enabled", enabled}}, 20.0,
                      [this, life = life_.weak()](Result<Json> reply) {
                          host_.onMainWhileAlive([this, life, reply = std::move(reply)] {
                              if (!life.alive()) return;
                              if (!reply.ok()) {
                                  logLine("[persona] could not record the choice: " + reply.error().message);
                                  return;
                              }
                              const Json& body = reply.value();
                              // Starts as null. What is adopted is the runtime's reply, not the
                              // value sent, so a reply without a boolean forgets the local choice.
                              Json enabled;
                              if (body.is_object() && body.contains("enabled") && body["enabled"].is_boolean())
                                  enabled = body["enabled"];
                              adoptPersonaChoice(enabled, true);
                          });
                      });
}

}  // namespace jev
