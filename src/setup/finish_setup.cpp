// The end of set-up once the tools step is settled: a last check that there is something to read and a tool to
// talk through, the recovery-key offer (once per run of the application), then one of three roads: the
// waitlist ending, the first reading of the chosen conversations, or the first conversation.
#include <memory>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/log.h"
#include "history/import_candidates.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "setup/finish_setup.h"
#include "setup/setup_wizard.h"
#include "setup/surface_outcome.h"
#include "shell/compact_url.h"

namespace jev {

namespace finish_setup {

Road chooseRoad(const RoadFacts& facts) {
    if (!facts.onboardingComplete && facts.modelChoice == "waitlist" && facts.waitlistRecorded) return Road::waitlist;
    if (facts.candidates > 0 || facts.webChatImportPending) return Road::firstReading;
    return Road::firstConversation;
}

}  // namespace finish_setup

namespace {

constexpr const char* kReadingWaitsForModelKey = "jevReadingWaitsForModel";
constexpr const char* kNoSourceMessage = "A readable data source is required before setup can finish.";
constexpr const char* kRetrySourceTail = " Choose a source to retry; your conversation has been kept.";

}  // namespace

void SetupWizard::finishSetupAfterSurfaceConnections(const std::set<std::string>& importIDs) {
    const bool complete = host_.onboardingComplete();
    if (!complete && !host_.restorePending()) {
        if (!hasOnboardingSource(importIDs)) {
            imports_.capture().loadSelectionPage(kNoSourceMessage);
            return;
        }
        const auto succeeded = surface_outcome::textSetOf(onboardingSurfaceOutcome(), "succeeded");
        if (!host_.defaults().boolValue(SetupKeys::kSkipsTools).value_or(false) && (!succeeded || succeeded->empty())) {
            loadSurfacesPage("Connect a tool, or skip for now and chat with " + host_.displayName() + " in the app.");
            return;
        }
    }

    if (!imports_.recoveryKeyChecked()) {
        imports_.offerRecoveryKey(life_.guard([this, importIDs] { finishSetupAfterSurfaceConnections(importIDs); }));
        return;
    }

    finish_setup::RoadFacts facts;
    facts.onboardingComplete = complete;
    facts.modelChoice = session().modelChoice;
    const std::optional<Json> waitlist = host_.defaults().value(CompactURL::kFreeWaitlistKey);
    facts.waitlistRecorded = waitlist && waitlist->is_object();
    if (finish_setup::chooseRoad(facts) == finish_setup::Road::waitlist) {
        finishSetupOnTheWaitlist(importIDs);
        return;
    }

    host_.setStatus("Getting to know you");
    // The chosen sources' files are walked on the worker pool; the road is taken once their number is known.
    auto chosen = life_.guard([this, importIDs, facts](std::vector<ImportCandidate> candidates) {
        finish_setup::RoadFacts found = facts;
        found.candidates = candidates.size();
        found.webChatImportPending = session().pendingWebChatImportRunID.has_value();
        if (finish_setup::chooseRoad(found) == finish_setup::Road::firstReading) {
            host_.defaults().setBool(SetupKeys::kBirthEmptyImports, false);
            loadReadyPage(true);
            if (const auto run = session().pendingWebChatImportRunID) pollPendingWebChatImport(*run);
            if (found.candidates > 0) onMain(life_.guard([this, importIDs] { startSelectedImports(importIDs, true); }));
            return;
        }
        host_.defaults().setBool(SetupKeys::kBirthEmptyImports, importIDs.empty());
        loadBirthConversationPage();
        imports_.capture().updateImportProgress("");
        const std::vector<FolderToConnect> folders = imports_.capture().foldersToConnect(importIDs);
        if (folders.empty()) {
            beginBirthConversation();
            return;
        }
        // Folders still being registered; the first conversation begins once every one of them has.
        auto outstanding = std::make_shared<std::size_t>(folders.size());
        for (const FolderToConnect& folder : folders) {
            auto landed = life_.guard([this, folder, outstanding](const std::string& message, bool ok) {
                if (!ok) {
                    logLine("[setup] a chosen folder could not be registered: " + folder.label);
                    setSetupBusyText(std::nullopt);
                    imports_.capture().loadSelectionPage(message + kRetrySourceTail);
                    return;
                }
                host_.updateStateFile(Json{{"onboarding_source_receipt", folder.receiptID}});
                ++foldersReadingFromSetup_;
                if (--*outstanding == 0) beginBirthConversation();
            });
            imports_.capture().connectFolder(folder, [landed](const std::string& message, bool ok) {
                onMain([landed, message, ok]() mutable { landed(message, ok); });
            });
        }
    });
    collectImportCandidatesInBackground(imports_.appLife(), importIDs, [chosen](std::vector<ImportCandidate> candidates) mutable {
        chosen(std::move(candidates));
    });
}

void SetupWizard::finishSetupOnTheWaitlist(const std::set<std::string>& importIDs) {
    host_.setStatus("On the waitlist");
    changeSession([](SetupSession& s) {
        s.firstDreamQualified = true;
        s.firstDreamRunning = false;
    });
    host_.defaults().setBool(kReadingWaitsForModelKey, true);
    // The conversations are imported now; the reading waits for the hosted model.
    startSelectedImports(importIDs, false);
    setSetupBusyText(std::nullopt);
    imports_.markJevHealthy();
    setCurrentSetupPage("ready");
    imports_.sendWelcomeEmail();
    imports_.rebuildMenu();
    loadHelloPage();
}

}  // namespace jev
