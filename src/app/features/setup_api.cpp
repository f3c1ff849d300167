// The set-up session: the one place it changes and tells its observers.
#include "app/features/setup_api.h"

#include <ostream>

namespace jev {

// Rows come out in the order of detectedSources(), not in the set's sorted order. An id that was
// not detected, or whose source is not available, gives no row and no error, so the result can be
// shorter than the request.
std::vector<EstimateRow> SetupApi::tickedSourcesForEstimate(const std::optional<std::set<std::string>>& ids) {
    // Only a missing set falls back to the ticked imports. A set that is present but empty asks
    // for nothing and gives no rows. Both branches are lvalues of one type, so this binds to the
    // existing set without copying it.
    const std::set<std::string>& wanted = ids ? *ids : session().selectedImportIDs;
    std::vector<EstimateRow> rows;
    for (const SourceOption& option : detectedSources())
        if (option.available && wanted.contains(option.id)) rows.push_back({option.id, option.count, option.path});
    return rows;
}

// Both values go in through one change, so observers are not told of a new email while the old
// password is still beside it.
void SetupApi::setAccount(const std::string& email, const std::string& password) {
    changeSession([&](SetupSession& s) {
        s.adminAccountEmail = email;
        s.adminAccountPassword = password;
    });
}

void SetupApi::forgetAccountPassword() {
    changeSession([](SetupSession& s) { s.adminAccountPassword.clear(); });
}

// Overwrites all five values, empty ones included: an identity that names only jevName blanks the
// operator's name, about text and personas. A caller changing one answer has to pass the others
// again.
void SetupApi::setIdentity(const SetupIdentity& identity) {
    changeSession([&](SetupSession& s) {
        s.operatorName = identity.operatorName;
        s.operatorAbout = identity.operatorAbout;
        s.operatorPersona = identity.operatorPersona;
        s.operatorPersonaAlso = identity.operatorPersonaAlso;
        s.jevName = identity.jevName;
    });
}

void SetupApi::restoreSavedValues(const SavedSetupValues& saved) {
    changeSession([&](SetupSession& s) {
        if (saved.jevName) s.jevName = *saved.jevName;
        if (saved.operatorName) s.operatorName = *saved.operatorName;
        // No guard here, unlike the names above: a persona of none in the saved values clears the
        // one the session holds.
        s.operatorPersona = saved.operatorPersona;
        s.operatorPersonaAlso = saved.operatorPersonaAlso;
        if (saved.adminAccountEmail) s.adminAccountEmail = *saved.adminAccountEmail;
        // Run id, provider and total are taken together or not at all, so a run is not paired with
        // another run's provider or total.
        if (const auto& run = saved.pendingWebChatImport) {
            s.pendingWebChatImportRunID = run->runID;
            s.pendingWebChatImportProvider = run->provider;
            s.pendingWebChatImportTotal = run->total;
        }
        // The birth state is filled member by member, because the saved values carry no woken
        // flag; the session's own flag stays as it was.
        s.birthState.sessionID = saved.birthSessionID;
        s.birthState.currentQuestionID = saved.birthQuestionID;
        s.birthQuestionText = saved.birthQuestionText;
        s.birthState.awaitingSoul = saved.birthAwaitingSoul;
    });
}

void SetupApi::forgetOnboarding(const std::string& seededEmail, const std::string& seededPassword,
                                const std::string& setupSummary) {
    changeSession([&](SetupSession& s) {
        s.operatorName.clear();
        s.operatorAbout.clear();
        // Leaves a persona that is present but empty, which is distinct from none: the stream
        // operator prints it as "" and not as none.
        s.operatorPersona = std::string();
        s.operatorPersonaAlso.clear();
        s.jevName.clear();

        s.pendingWebChatImportRunID.reset();
        s.pendingWebChatImportProvider.clear();
        s.pendingWebChatImportTotal = 0;
        s.webChatImportPolling = false;
        s.firstDreamQualified = false;
        // Replacing the whole struct also resets woken, which restoreSavedValues leaves alone.
        s.birthState = BirthConversationState{};
        s.birthQuestionText.clear();

        s.adminAccountEmail = seededEmail;
        s.adminAccountPassword = seededPassword;

        s.selectedImportIDs.clear();
        s.selectedSurfaceIDs.clear();
        s.importGateActive = false;
        s.firstDreamRunning = false;

        s.setupSummary = setupSummary;
    });
}

void SetupApi::selectImports(std::set<std::string> ids) {
    // The lambda refers to the parameter and moves out of it, so it has to run before this method
    // returns, and only once. The other setters that move their argument rely on the same.
    changeSession([&](SetupSession& s) { s.selectedImportIDs = std::move(ids); });
}

void SetupApi::setSetupBusyText(std::optional<std::string> text) {
    // Folds empty text into none, so readers of setupBusyText have a single "nothing to show"
    // state to test.
    if (text && text->empty()) text.reset();
    changeSession([&](SetupSession& s) { s.setupBusyText = std::move(text); });
}

void SetupApi::selectSurfaces(std::set<std::string> ids) {
    changeSession([&](SetupSession& s) { s.selectedSurfaceIDs = std::move(ids); });
}

void SetupApi::setEnteredAreas(std::vector<std::string> areas) {
    changeSession([&](SetupSession& s) { s.enteredAreas = std::move(areas); });
}

void SetupApi::noteSetupSummary(const std::string& summary) {
    changeSession([&](SetupSession& s) { s.setupSummary = summary; });
}

// None means no draft, while an empty set is a draft with no tool ticked; the two are stored as
// different states.
void SetupApi::draftSurfaceSelection(std::optional<std::set<std::string>> ids) {
    changeSession([&](SetupSession& s) { s.surfaceSelectionDraft = std::move(ids); });
}

void SetupApi::noteTelegramFromSettings(bool fromSettings) {
    changeSession([&](SetupSession& s) { s.telegramFromSettings = fromSettings; });
}

void SetupApi::noteDetectedVaults(std::vector<ObsidianVault> vaults) {
    changeSession([&](SetupSession& s) { s.detectedVaults = std::move(vaults); });
}

// These sets are separate from the ticked selections, so clearSelections() does not empty them.
void SetupApi::keepChoicesForModelStep(std::set<std::string> imports, std::set<std::string> surfaces) {
    changeSession([&](SetupSession& s) {
        s.pendingSetupImports = std::move(imports);
        s.pendingSetupSurfaces = std::move(surfaces);
    });
}

void SetupApi::clearSelections() {
    changeSession([](SetupSession& s) {
        s.selectedImportIDs.clear();
        s.selectedSurfaceIDs.clear();
    });
}

void SetupApi::noteFirstDreamRunning(bool running) {
    changeSession([running](SetupSession& s) { s.firstDreamRunning = running; });
}

void SetupApi::noteHelloOnScreen(bool onScreen) {
    changeSession([onScreen](SetupSession& s) { s.helloOnScreen = onScreen; });
}

void SetupApi::noteModelChoice(const std::string& choice) {
    static const std::set<std::string> kChoices = {"local", "own", "sponsored", "waitlist", ""};
    // An unknown choice leaves the previous one in place and changes nothing. The match is exact,
    // so "Local" is refused, while "" is accepted and clears the choice.
    if (!kChoices.count(choice)) return;
    changeSession([&](SetupSession& s) { s.modelChoice = choice; });
}

void SetupApi::requestRevealOnNextStep() {
    changeSession([](SetupSession& s) { s.revealOnNextStep = true; });
}

// Reading the request also uses it up: after one or several requests the first call answers true
// and the next false. With no request waiting, the session is not changed.
bool SetupApi::takeRevealOnNextStep() {
    if (!session().revealOnNextStep) return false;
    changeSession([](SetupSession& s) { s.revealOnNextStep = false; });
    return true;
}

void SetupApi::setCurrentSetupPage(const std::string& page) {
    // Setting the page already shown does nothing: no session change and no hook, so the page is
    // not recorded as left.
    if (page == session().currentSetupPage) return;
    // Has to be a copy: session() returns a reference, and the change below overwrites that very
    // string. Going from "welcome" to another page, the hook still receives "welcome" as the page
    // left.
    const std::string left = session().currentSetupPage;
    changeSession([&](SetupSession& s) { s.currentSetupPage = page; });
    // Runs after the change, so a hook that reads session() already finds the new page there.
    setupPageChanged(left, page);
}

void SetupApi::assignCurrentSetupPageQuietly(const std::string& page) {
    changeSession([&](SetupSession& s) { s.currentSetupPage = page; });
}

namespace {
// A std::set iterates in sorted order, so equal sets print alike: b and a give {a,b}, and an empty
// set gives {}.
void printSet(std::ostream& out, const std::set<std::string>& ids) {
    out << '{';
    const char* sep = "";
    for (const auto& id : ids) {
        out << sep << id;
        sep = ",";
    }
    out << '}';
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const SetupSession& s) {
    // Optional values print as none when absent. A fresh session shows its pending import as
    // none//0 (run, provider, total) and its birth state as none/none/0/0, the flags being 0 or 1
    // unless the stream has boolalpha set.
    out << "SetupSession{jevName=\"" << s.jevName << "\" operatorName=\"" << s.operatorName << "\" operatorAbout=\""
        << s.operatorAbout << "\" operatorPersona=" << (s.operatorPersona ? "\"" + *s.operatorPersona + "\"" : "none")
        << " operatorPersonaAlso=\"" << s.operatorPersonaAlso << "\" adminAccountEmail=\"" << s.adminAccountEmail
        << "\" adminAccountPassword=" << (s.adminAccountPassword.empty() ? "empty" : "set") << " setupSummary=\""
        << s.setupSummary << "\" pendingWebChatImport="
        << (s.pendingWebChatImportRunID ? *s.pendingWebChatImportRunID : std::string("none")) << "/"
        << s.pendingWebChatImportProvider << "/" << s.pendingWebChatImportTotal
        << " webChatImportPolling=" << s.webChatImportPolling << " firstDreamQualified=" << s.firstDreamQualified
        << " importGateActive=" << s.importGateActive << " firstDreamRunning=" << s.firstDreamRunning
        << " birth=" << (s.birthState.sessionID ? std::to_string(*s.birthState.sessionID) : std::string("none"))
        << "/" << s.birthState.currentQuestionID.value_or("none") << "/" << s.birthState.awaitingSoul << "/"
        << s.birthState.woken << " birthQuestionText=\"" << s.birthQuestionText << "\" selectedImportIDs=";
    printSet(out, s.selectedImportIDs);
    out << " selectedSurfaceIDs=";
    printSet(out, s.selectedSurfaceIDs);
    return out << " revealOnNextStep=" << s.revealOnNextStep << " helloOnScreen=" << s.helloOnScreen
               << " currentSetupPage=\"" << s.currentSetupPage << "\" modelChoice=\"" << s.modelChoice << "\"}";
}

}  // namespace jev
