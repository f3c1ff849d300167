// The areas page and the creation of the knowledge areas in the runtime.
#include <memory>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "setup/runtime_calls.h"
#include "setup/setup_host.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace {

constexpr double kCreateTimeoutSeconds = 20;

// Sends the labels from `index` on, one request after the other: each starts once the one before has answered,
// whatever it answered, so that the runtime receives them in field order. A refusal or an unreachable runtime
// only leaves a log line; a label that cannot be encoded as JSON is skipped.
void createFrom(SetupHost& host, std::shared_ptr<const std::vector<std::string>> labels, std::size_t index) {
    for (; index < labels->size(); ++index) {
        const std::string& label = (*labels)[index];
        Json body = {{"label", label}};
        try {
            (void)body.dump();
        } catch (const Json::exception&) {
            logLine("[setup] knowledge area skipped: its name is not valid text");
            continue;
        }
        SetupHost* through = &host;
        host.requestJSON(std::string(RuntimeCalls::kKnowledgeAreas.path), std::string(RuntimeCalls::kKnowledgeAreas.method),
                         body, kCreateTimeoutSeconds, [through, labels, index](const Result<Json>& result) {
                             if (!result.ok())
                                 logLine("[setup] knowledge area \"" + (*labels)[index] +
                                         "\" was not created: " + result.error().message);
                             createFrom(*through, labels, index + 1);
                         });
        return;
    }
}

}  // namespace

void SetupWizard::loadAreasPage() {
    logLine("[setup] page: areas");
    setCurrentSetupPage("areas");
    showSetupPage(Pages::AreasView{host_.displayName(), session().enteredAreas});
}

void SetupWizard::createKnowledgeAreas(const std::vector<std::string>& labels) {
    if (labels.empty()) return;
    auto kept = std::make_shared<const std::vector<std::string>>(labels);
    SetupHost* host = &host_;
    // A session is made first when none is held; whatever the sign-in answers, the requests go.
    imports_.withResidentSession(life_.guard([host, kept] { createFrom(*host, kept, 0); }));
}

}  // namespace jev
