/*
 * Carries one export from the file panel to the runtime and shows how it went. importWebChatExport
 * opens the panel and stages the file on a worker, staged shows the chooser and uploads the chosen
 * part from a worker again, and finishWebChatExport sorts the outcome by origin. For set-up, the
 * page gets a full state built from the flow's members and the session, and an accepted run is
 * then polled; Data sources gets single events. Worker and network results return through
 * onMainWhileAlive, and callbacks test the life token before they touch the flow.
 */
#include "history/webchat_import_flow.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/api_client.h"
#include "app/features/setup_api.h"
#include "app/page_answer.h"
#include "platform/log.h"
#include "app/paths.h"
#include "app/url_text.h"
#include "app/uuid.h"
#include "history/conversation_chooser.h"
#include "history/webchat_export_tools.h"
#include "platform/file_panels.h"
#include "platform/life_token.h"
#include "platform/main_loop.h"
#include "platform/scheduler.h"

namespace fs = std::filesystem;

namespace jev {

namespace Selection = WebChatExportSelection;

namespace WebChatImport {
namespace {

constexpr const char* kChooseButton = "Choose an export\u2026";

}  // namespace

// The first fact that applies wins. The three early returns leave out both the pending run and any
// refusal, so an error text shows only beside the ready, finished and importing states.
Json controlState(const ControlFacts& f) {
    if (!f.hasToken)
        return {{"state", "unavailable"}, {"button", kChooseButton},
                {"note", "Ready once " + f.jevName + " is installed. You can bring an export in from Data sources then."}};
    // Tested before inFlight because both are true while the chooser is open: the flow counts as
    // in flight from the file panel on.
    if (f.choosing)
        return {{"state", "reading"}, {"button", "Choosing conversations\u2026"},
                {"note", "Nothing is read until you continue. Unticked conversations are never read or sent anywhere."}};
    if (f.inFlight)
        return {{"state", "reading"}, {"button", "Reading that export\u2026"},
                {"note", "Reading the conversations out of that export. Its images and audio stay where they are."}};
    Json state;
    // Without a pending run the control is ready even if a finished note is set; the note counts
    // only for a run the session still holds.
    if (!f.pendingRunID) {
        state = {{"state", "ready"}, {"button", kChooseButton}};
    } else if (!f.finishedNote.empty()) {
        state = {{"state", "finished"}, {"receipt", f.finishedNote}, {"button", "Choose another export\u2026"}};
    } else {
        const std::string provider = f.provider.empty() ? "ChatGPT" : f.provider;
        const std::int64_t total = std::max<std::int64_t>(f.total, 0);
        // Clamped to 0..total, so a done of 130 out of 120 reads as "120 of 120". The percentage
        // is whole-number division: 45 of 120 gives 4500 / 120 = 37. A total below 1 shows 0
        // percent and avoids dividing by zero.
        const std::int64_t done = std::min(std::max<std::int64_t>(f.done, 0), total);
        state = {{"state", "importing"},
                 {"receipt", provider + ": " + conversationCount(total) + " found. " +
                                 "Importing in the background; reading them happens at the end of setup."},
                 {"count", grouped(done) + " of " + grouped(total)},
                 {"percent", f.total >= 1 ? done * 100 / total : 0}};
    }
    if (!f.refusal.empty()) state["error"] = f.refusal;
    return state;
}

std::string providerName(const std::string& provider) { return provider == "claude-web" ? "Claude" : "ChatGPT"; }

std::string finishedNote(const std::string& provider, const std::string& status, std::int64_t done, std::int64_t total) {
    // A run that ended as "done" with nothing imported takes the second text. "done" with 2400
    // gives "2,400 conversations imported"; "failed" with 3 of 10 gives "3 of 10 conversations
    // in".
    if (status == "done" && done > 0)
        return provider + ": " + conversationCount(done) + " imported. Reading them happens at the end of setup.";
    return provider + ": the import stopped early, with " + std::to_string(done) + " of " + conversationCount(total) +
           " in. Choosing the export again is safe.";
}

Json dataSourcesEvent(const Outcome& outcome, const std::string& jevName) {
    switch (outcome.kind) {
        case Outcome::Kind::accepted:
            // The provider goes out as the runtime named it; the set-up road maps it through
            // providerName first.
            return {{"status", "running"}, {"run_id", outcome.runID}, {"provider", outcome.provider},
                    {"conversations", outcome.conversations}};
        case Outcome::Kind::refused:
        case Outcome::Kind::alreadyImporting:
            // An import already running is reported as failed here too, with the runtime's own
            // words when it sent any.
            return {{"status", "failed"}, {"message", outcome.sentence}};
        case Outcome::Kind::unreachable:
            break;
    }
    return {{"status", "failed"},
            {"message", jevName + " could not be reached to start that import. Try again in a moment."}};
}

std::string setupRefusal(const Outcome& outcome, const std::string& jevName) {
    switch (outcome.kind) {
        case Outcome::Kind::refused:
            return outcome.sentence;
        case Outcome::Kind::alreadyImporting:
            // The runtime's own words are not shown on this road.
            return "An export is already importing. It carries on in the background.";
        case Outcome::Kind::unreachable:
            return jevName + " could not be reached to start that import. You can import it later from Data sources.";
        case Outcome::Kind::accepted:
            break;
    }
    // An accepted outcome has no error, and controlState leaves out an empty one.
    return "";
}

std::string notReadySentence(const std::string& jevName) {
    return jevName + " is not ready to receive an import yet. Finish setup and import from Data sources.";
}

// On success the work folder passes to the caller, who has to discard it or hand it to send, which
// removes it.
std::variant<Selection::StagedList, Selection::Refusal> stageWebChatExport(const fs::path& picked,
                                                                           const fs::path& temporaryFolder) {
    const fs::path work = temporaryFolder / (std::string(Selection::kWorkFolderPrefix) + uuidV4());
    // Not its parents, and private from the start.
    if (::mkdir(work.c_str(), 0700) != 0) return Selection::Refusal::unreadable();
    Selection::Staged staged;
    // Set before unpacking, so that the handlers below can discard the folder even when unpack
    // throws and never returns its own Staged.
    staged.workDirectory = work;
    try {
        staged = Selection::unpack(picked, work);
        // If listing the conversations throws, staged already holds what unpack returned, and that
        // is what gets discarded.
        return Selection::StagedList{staged, Selection::conversations(staged.files)};
    } catch (const Selection::Refusal& refusal) {
        Selection::discard(staged);
        return refusal;
    } catch (const std::exception& e) {
        Selection::discard(staged);
        return refusalFor(e);
    }
}

}  // namespace WebChatImport

using namespace WebChatImport;

namespace {

constexpr const char* kLoopback = "http://127.0.0.1:";

// Sends the upload through the API client's bearer-only call: the application's key alone (no session cookie, no
// retry), to the runtime's own port, and never to a port that another user's program holds.
void sendUpload(ApiClient& api, HttpRequest request, std::function<void(HttpResponse)> completion) {
    const std::size_t start = std::string(kLoopback).size();
    const std::size_t slash = request.url.rfind(kLoopback, 0) == 0 ? request.url.find('/', start) : std::string::npos;
    if (slash == std::string::npos) {
        HttpResponse refused;
        refused.error = "not the runtime's address";
        // The failure goes through the completion like any reply, so send still discards the
        // upload and reports an outcome.
        completion(std::move(refused));
        return;
    }
    const std::string path = request.url.substr(slash);
    api.sendWithAppKey(path, std::move(request), std::move(completion));
}

}  // namespace

WebChatImportFlow::WebChatImportFlow(WebChatImportHost& host, CaptureApi& capture)
    : host_(host), capture_(capture) {}

WebChatImportFlow::~WebChatImportFlow() = default;

// The pages on which the control is pushed and a run is followed; elsewhere both calls return at
// once.
bool WebChatImportFlow::onSetupStep() const {
    const std::string page = host_.currentSetupPage();
    return page == "connect" || page == "use-with";
}

// Combines the flow's own members (choosing, in flight, count, note, refusal) with the run held by
// the session, so a change to either shows only after the next refresh.
Json WebChatImportFlow::webChatExportControlState() const {
    const SetupSession& s = host_.setupSession();
    ControlFacts facts;
    facts.hasToken = host_.mcpToken().has_value();
    facts.choosing = choosing_;
    facts.inFlight = inFlight_;
    facts.pendingRunID = s.pendingWebChatImportRunID;
    facts.finishedNote = finishedNote_;
    facts.provider = s.pendingWebChatImportProvider;
    facts.total = s.pendingWebChatImportTotal;
    facts.done = done_;
    facts.refusal = refusal_;
    facts.jevName = host_.displayName();
    return controlState(facts);
}

void WebChatImportFlow::importWebChatExport(Origin origin) {
    const bool setup = origin == Origin::setup;
    // Data sources is told that an import is under way; the set-up control already shows it, so
    // nothing is pushed there.
    if (inFlight_) {
        if (!setup) pushWebChatExport({{"status", "busy"}});
        return;
    }
    // inFlight_ ends with the upload while the runtime goes on importing, so set-up also has to
    // check the run itself. A finished run has the state "finished" and does not block another
    // export.
    if (setup && webChatExportControlState().value("state", "") == "importing") {
        refreshWebChatExportControl();
        return;
    }
    const std::string name = host_.displayName();
    const auto token = host_.mcpToken();
    if (!token) {
        finishWebChatExport({Outcome::Kind::refused, "", "", 0, notReadySentence(name)}, origin);
        return;
    }
    // Set before the panel opens, so that a second click is turned away while it is on screen.
    // From here each road that ends the import on a living flow has to clear it: both
    // cancellations do so themselves, the others through finishWebChatExport.
    inFlight_ = true;
    refusal_.clear();

    FilePanelSpec spec;
    spec.title = "Choose your export";
    spec.message = "The zip ChatGPT or Claude sent you, just as it arrived, or a conversations file from inside it.";
    spec.filters = {{"ChatGPT or Claude export", {"*.zip", "*.json"}, {"application/zip", "application/json"}}};
    spec.parent = host_.sheetHost();
    // Endpoint, token and name are read once and carried by value through both worker runs, so the
    // upload uses those from the start of the import, however long the chooser stays open.
    const std::string endpoint = host_.api().apiURL("/chat/import-export");
    const auto life = life_.weak();
    host_.filePanels().openFiles(spec, [this, life, origin, setup, endpoint, token = *token,
                                                 name](const std::vector<fs::path>& chosen) {
        if (!life.alive()) return;
        if (chosen.empty()) {
            inFlight_ = false;
            if (setup) refreshWebChatExportControl();
            else pushWebChatExport({{"status", "cancelled"}});
            return;
        }
        if (setup) refreshWebChatExportControl();
        else pushWebChatExport({{"status", "reading"}});
        const fs::path picked = chosen.front();
        // Copied apart from this, since the flow may be gone when the worker ends. The host is
        // used without a life check and has to outlive the work; this is used only after one.
        WebChatImportHost* host = &host_;
        runInBackground([this, host, life, picked, origin, endpoint, token, name] {
            auto result = stageWebChatExport(picked, fs::temp_directory_path());
            host->onMainWhileAlive([this, life, result = std::move(result), origin, endpoint, token, name]() mutable {
                // With the flow gone nobody would own the staged folder, so it is discarded here.
                // A refusal has left nothing to remove.
                if (life.alive()) staged(std::move(result), origin, endpoint, token, name);
                else if (auto* list = std::get_if<Selection::StagedList>(&result)) Selection::discard(list->staged);
            });
        });
    });
}

void WebChatImportFlow::staged(std::variant<Selection::StagedList, Selection::Refusal> result, Origin origin,
                               const std::string& endpoint, const std::string& token, const std::string& jevName) {
    const bool setup = origin == Origin::setup;
    if (auto* refusal = std::get_if<Selection::Refusal>(&result)) {
        finishWebChatExport({Outcome::Kind::refused, "", "", 0, refusal->message(jevName)}, origin);
        return;
    }
    Selection::StagedList list = std::get<Selection::StagedList>(std::move(result));
    std::set<std::string> listed;
    for (const auto& c : list.conversations) listed.insert(c.key);
    const std::string html = host_.conversationChooserPage({jevName, list.conversations});
    const auto life = life_.weak();
    // The chooser's callback runs after this function has returned, so it holds its own copy of
    // the staged export. Each way out of it must discard that copy or pass it to send.
    const Selection::Staged stagedExport = list.staged;
    auto chooser = std::make_unique<ConversationChooser>(
        host_.windows(), host_.sheetHost(), html, "file://" + resourcesDir().string() + "/",
        std::move(listed), [this, life, stagedExport, origin, setup, endpoint, token, jevName](const ConversationChoice& choice) {
            if (!life.alive()) {
                Selection::discard(stagedExport);
                return;
            }
            // Cleared before the refresh, or the control would go on showing "Choosing
            // conversations" during the upload. inFlight_ stays set unless the choice was to
            // cancel.
            choosing_ = false;
            if (choice.kind == ConversationChoice::Kind::cancelled) {
                Selection::discard(stagedExport);
                inFlight_ = false;
                if (setup) refreshWebChatExportControl();
                else pushWebChatExport({{"status", "cancelled"}});
                return;
            }
            if (setup) refreshWebChatExportControl();
            // Left empty unless the operator picked some of the conversations; empty means that
            // everything is uploaded.
            std::optional<std::set<std::string>> keeping;
            if (choice.kind == ConversationChoice::Kind::only) keeping = choice.keys;
            WebChatImportHost* host = &host_;
            // send builds the body on the thread that calls it, which for a large export would
            // hold up the main one.
            runInBackground([this, host, life, stagedExport, keeping, origin, endpoint, token, jevName] {
                // Captures the host alone, because the request may go out after the flow has gone.
                auto sender = [host](HttpRequest request, std::function<void(HttpResponse)> done) {
                    sendUpload(host->api(), std::move(request), std::move(done));
                };
                send(sender, stagedExport, keeping, endpoint, token, jevName, [this, host, life, origin](Outcome outcome) {
                    // The work folder is already removed when the outcome arrives, so a flow that
                    // has gone loses only the message.
                    host->onMainWhileAlive([this, life, origin, outcome] {
                        if (life.alive()) finishWebChatExport(outcome, origin);
                    });
                });
            });
        });
    // Set before show, so that a choice made while show is still running would leave it false and
    // not be overwritten.
    choosing_ = true;
    ConversationChooser::show(std::move(chooser));
    if (setup) refreshWebChatExportControl();
}

void WebChatImportFlow::finishWebChatExport(const Outcome& outcome, Origin origin) {
    // Cleared first because the refreshes below build the state from it and would otherwise still
    // show the export as being read.
    inFlight_ = false;
    const std::string name = host_.displayName();
    // Returns before the session, the state file or the note is touched: a run begun from Data
    // sources is not remembered or followed here.
    if (origin == Origin::dataSources) {
        pushWebChatExport(dataSourcesEvent(outcome, name));
        return;
    }
    if (outcome.kind != Outcome::Kind::accepted) {
        // Stays beside the control until the next import gets past its checks and clears it.
        refusal_ = setupRefusal(outcome, name);
        refreshWebChatExportControl();
        return;
    }
    const std::string provider = providerName(outcome.provider);
    // Recorded before the refresh and the polling below, which both read the pending run from the
    // session.
    host_.recordPendingWebChatImport(outcome.runID, provider, outcome.conversations);
    // The note and count belong to the run before. A note left standing would show the new run as
    // finished and keep it from being followed.
    finishedNote_.clear();
    done_ = 0;
    // Keeps the run's id, provider and total in the state file; the progress count is not stored
    // and comes from polling.
    host_.updateStateFile({{"pending_web_import_run_id", outcome.runID},
                          {"pending_web_import_provider", provider},
                          {"pending_web_import_total", outcome.conversations}});
    refreshWebChatExportControl();
    followWebChatImportOnSourcesStep();
}

void WebChatImportFlow::refreshWebChatExportControl() {
    if (!onSetupStep()) return;
    capture_.refreshImportEstimate();
    const auto life = life_.weak();
    host_.toPage().ask("jevWebChatExportState", {webChatExportControlState()}, [this, life](bool yes) {
        // The page is checked again because the operator may have moved on while the question was
        // out. Only the sources page is drawn again; use-with is left as it is.
        if (!yes && life.alive() && host_.currentSetupPage() == "connect") capture_.loadSelectionPage("");
    });
}

void WebChatImportFlow::pushWebChatExport(const Json& event) {
    if (!host_.mainWindowExists()) return;
    host_.toPage().answer("jevWebChatExport", event);
}

void WebChatImportFlow::followWebChatImportOnSourcesStep() {
    const auto& run = host_.setupSession().pendingWebChatImportRunID;
    // following_ marks a question still waiting for its answer, so calls made meanwhile add no
    // second one. Polling ends by returning here: once the note is set, the page is left or no run
    // is pending.
    if (following_ || !finishedNote_.empty() || !onSetupStep() || !run) return;
    following_ = true;
    // Copied because run refers into the session, which may hold another run by the time the
    // answer comes.
    const std::string asked = *run;
    const auto life = life_.weak();
    WebChatImportHost* host = &host_;
    // The run id is the runtime's: encoded, so that it names one run and nothing else.
    host_.api().requestJSON("/chat/import-export/" + percentEncode(asked), "GET", Json(), std::nullopt, 20, false,
                           [this, host, life, asked](Result<Json> answer) {
        host->onMainWhileAlive([this, life, asked, answer = std::move(answer)] {
            if (!life.alive()) return;
            following_ = false;
            const SetupSession& s = host_.setupSession();
            // Figures of a run that is no longer the pending one must not reach the count or the
            // note.
            if (!s.pendingWebChatImportRunID || *s.pendingWebChatImportRunID != asked) return;
            if (answer.ok()) {
                const Json& body = answer.value();
                const auto status = body.find("status");
                // Any status text other than "running" ends the run, including one this code does
                // not know. A missing status, or one that is not text, counts as still running.
                if (status != body.end() && status->is_string() && *status != "running") {
                    const std::string provider = s.pendingWebChatImportProvider.empty() ? "ChatGPT" : s.pendingWebChatImportProvider;
                    const auto done = body.find("done");
                    const auto total = body.find("total");
                    // A missing count reads as 0 and a missing total falls back to the session's.
                    // Returning after the refresh sets no timer, which ends the polling.
                    finishedNote_ = finishedNote(provider, status->get<std::string>(),
                                                 done != body.end() && done->is_number_integer() ? done->get<std::int64_t>() : 0,
                                                 total != body.end() && total->is_number_integer() ? total->get<std::int64_t>()
                                                                                                   : s.pendingWebChatImportTotal);
                    refreshWebChatExportControl();
                    return;
                }
                const auto done = body.find("done");
                // Refreshes only when the count has moved, so that an idle poll does not push the
                // same state again.
                if (done != body.end() && done->is_number_integer() && done->get<std::int64_t>() != done_) {
                    done_ = done->get<std::int64_t>();
                    const auto total = body.find("total");
                    // A total of 0 or below is ignored, which keeps the one recorded when the
                    // upload was accepted.
                    if (total != body.end() && total->is_number_integer() && total->get<std::int64_t>() > 0)
                        host_.recordPendingWebChatImport(asked, s.pendingWebChatImportProvider, total->get<std::int64_t>());
                    refreshWebChatExportControl();
                }
            }
            // Reached after a failed answer too, so a passing failure does not end the polling.
            // The 3 seconds run from the answer, not from the question, and the next call tests
            // page and run afresh.
            host_.scheduler().after(3, [this, life] {
                if (life.alive()) followWebChatImportOnSourcesStep();
            });
        });
    });
}

}  // namespace jev
