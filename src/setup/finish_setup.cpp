// The end of set-up once the tools step is settled: a last check that there is something to read and a tool to
// talk through, the recovery-key offer (once per run of the application), then one of three roads: the
// waitlist ending, the first reading of the chosen conversations, or the first conversation.
#include <memory>

#include <nlohmann/json.hpp>

#include "app/features/capture_api.h"
#include "app/features/restore_api.h"
#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/log.h"
#include "app/support_files.h"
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
    const bool complete = app_.supportFiles().onboardingComplete();
    if (!complete && !app_.restore().state().pendingRestoreArchive) {
        if (!hasOnboardingSource(importIDs)) {
            app_.capture().loadSelectionPage(kNoSourceMessage);
            return;
        }
        const auto succeeded = surface_outcome::textSetOf(onboardingSurfaceOutcome(), "succeeded");
        if (!app_.defaults().boolValue(SetupKeys::kSkipsTools).value_or(false) && (!succeeded || succeeded->empty())) {
            loadSurfacesPage("Connect a tool, or skip for now and chat with " + app_.displayName() + " in the app.");
            return;
        }
    }

    RestoreApi& restore = app_.restore();
    if (!restore.state().recoveryKeyChecked) {
        restore.noteRecoveryKeyOffered();
        auto again = life_.guard([this, importIDs] {
            app_.restore().releaseRecoveryKeyHold();
            finishSetupAfterSurfaceConnections(importIDs);
        });
        restore.offerRecoveryKey(false, [again] { onMain(again); });
        return;
    }

    finish_setup::RoadFacts facts;
    facts.onboardingComplete = complete;
    facts.modelChoice = session().modelChoice;
    const std::optional<Json> waitlist = app_.defaults().value(CompactURL::kFreeWaitlistKey);
    facts.waitlistRecorded = waitlist && waitlist->is_object();
    if (finish_setup::chooseRoad(facts) == finish_setup::Road::waitlist) {
        finishSetupOnTheWaitlist(importIDs);
        return;
    }

    app_.shell().setStatus("Getting to know you");
    // The chosen sources' files are walked on the worker pool; the road is taken once their number is known.
    auto chosen = life_.guard([this, importIDs, facts](std::vector<ImportCandidate> candidates) {
        finish_setup::RoadFacts found = facts;
        found.candidates = candidates.size();
        found.webChatImportPending = session().pendingWebChatImportRunID.has_value();
        if (finish_setup::chooseRoad(found) == finish_setup::Road::firstReading) {
            app_.defaults().setBool(SetupKeys::kBirthEmptyImports, false);
            loadReadyPage(true);
            if (const auto run = session().pendingWebChatImportRunID) pollPendingWebChatImport(*run);
            if (found.candidates > 0) onMain(life_.guard([this, importIDs] { startSelectedImports(importIDs, true); }));
            return;
        }
        app_.defaults().setBool(SetupKeys::kBirthEmptyImports, importIDs.empty());
        loadBirthConversationPage();
        app_.capture().updateImportProgress("");
        const std::vector<FolderToConnect> folders = app_.capture().foldersToConnect(importIDs);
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
                    app_.capture().loadSelectionPage(message + kRetrySourceTail);
                    return;
                }
                app_.updateStateFile(Json{{"onboarding_source_receipt", folder.receiptID}});
                ++foldersReadingFromSetup_;
                if (--*outstanding == 0) beginBirthConversation();
            });
            app_.capture().connectFolder(folder, [landed](const std::string& message, bool ok) {
                onMain([landed, message, ok]() mutable { landed(message, ok); });
            });
        }
    });
    collectImportCandidatesInBackground(app_.lifeWeak(), importIDs, [chosen](std::vector<ImportCandidate> candidates) mutable {
        chosen(std::move(candidates));
    });
}

void SetupWizard::finishSetupOnTheWaitlist(const std::set<std::string>& importIDs) {
    app_.shell().setStatus("On the waitlist");
    changeSession([](SetupSession& s) {
        s.firstDreamQualified = true;
        s.firstDreamRunning = false;
    });
    app_.defaults().setBool(kReadingWaitsForModelKey, true);
    // The conversations are imported now; the reading waits for the hosted model.
    startSelectedImports(importIDs, false);
    setSetupBusyText(std::nullopt);
    app_.runtime().noteJevState(JevState::healthy);
    app_.desktop().holdAwakeForWork(JevState::healthy);
    setCurrentSetupPage("ready");
    // No welcome e-mail is sent by this build.
    app_.shell().rebuildMenu();
    loadHelloPage();
}

}  // namespace jev
