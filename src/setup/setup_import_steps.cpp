// Set-up imports as the wizard starts them: the chosen folders are connected, the chosen transcripts imported
// (the capture service runs that chain), the first-light page's gate kept current, and the runtime asked to
// start reading.
#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"

namespace jev {

namespace {

// The set-up busy line for a gate; none when the gate is done and nothing was to be imported.
std::optional<std::string> gateLine(const ImportGate& gate) {
    if (!gate.done)
        return "Checking " + std::to_string(gate.attempted) + "/" + std::to_string(gate.total) + " sessions";
    if (!gate.failures.empty())
        return "Imported " + std::to_string(gate.succeeded) + " of " + std::to_string(gate.total) + " sessions; " +
               std::to_string(gate.failures.size()) + " need retry";
    if (gate.total >= 1) return "Imported " + std::to_string(gate.succeeded) + " sessions";
    return std::nullopt;
}

}  // namespace

void SetupWizard::startSelectedImports(const std::set<std::string>& sourceIDs, bool triggerExtraction) {
    for (const FolderToConnect& folder : imports_.capture().foldersToConnect(sourceIDs)) {
        auto landed = life_.guard([this, folder](const std::string& sentence, bool ok) {
            if (ok) {
                host_.updateStateFile(Json{{"onboarding_source_receipt", folder.receiptID}});
                ++foldersReadingFromSetup_;
            }
            // The folder's sentence is the set-up busy line (none when it is empty) until the next message.
            setSetupBusyText(sentence);
            imports_.rebuildMenu();
        });
        imports_.capture().connectFolder(folder, [landed](const std::string& sentence, bool ok) {
            onMain([landed, sentence, ok]() mutable { landed(sentence, ok); });
        });
    }
    imports_.capture().startSetupImportChain(sourceIDs, triggerExtraction);
}

void SetupWizard::updateImportGate(const ImportGate& gate) {
    if (gate.done) changeSession([](SetupSession& s) { s.importGateActive = false; });
    const Json message{{"attempted", gate.attempted}, {"total", gate.total},     {"succeeded", gate.succeeded},
                       {"failed", gate.failures.size()}, {"failures", gate.failures}, {"done", gate.done}};
    host_.answerPage("jevUpdateImportGate", message);
    if (!session().firstDreamQualified) setSetupBusyText(gateLine(gate));
    imports_.rebuildMenu();
}

}  // namespace jev
