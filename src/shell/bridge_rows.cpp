/*
 * Ties the names of page messages to calls on the app's features. addNeighbourRoutes fills the
 * route table group by group; when a message arrives, its handler reads the values it needs from
 * the JSON body and passes them to the setup, models, surfaces, capture, shell, runtime or reports
 * feature. A few handlers also answer the page through PageAnswer, at once or from a later
 * callback. Handlers keep references to the app, its features and the PageAnswer, so these have to
 * outlive the table. Names without a row go to two fallbacks, the wizard's first.
 */
#include "shell/bridge_rows.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/features/ask_api.h"
#include "app/features/capture_api.h"
#include "app/features/models_api.h"
#include "app/features/reports_api.h"
#include "app/features/runtime_api.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/features/surfaces_api.h"
#include "app/page_answer.h"
#include "app/route_table.h"
#include "app/jev_domo_app.h"
#include "app/platform_words.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "app/page_values.h"
#include "shell/setup_entries.h"
#include "shell/setup_field_writes.h"

namespace jev {

namespace {

constexpr const char* kFirstDreamStalled =
    "I stopped receiving progress before the first memory was ready. Nothing was deleted; try again, or check the "
    "model first.";
const std::string kNoVaultFound = "No Obsidian vault found on " + PlatformWords::kThisComputer + ".";

// A trimmed text that is not empty, or none.
std::optional<std::string> filled(const Json& body, const char* key) {
    // " Ada " gives "Ada", while a text of blanks gives none. Rows that test the result ignore
    // such a message without answering the page.
    std::string value = page::trimmedText(body, key);
    if (value.empty()) return std::nullopt;
    return value;
}

// "recheckAccess" and "rescanSources": a scan with protected folders, then the history page again.
void rescan(JevDomoApp& app) {
    // The scan is asked for before the page is loaded, so that the page can show what it found.
    app.setup().detectSetupEnvironment(true, false);
    app.capture().loadSelectionPage("");
}

void addSetupRows(JevDomoApp& app, PageAnswer& toPage, RouteTable& routes) {
    const auto trusted = RouteTrust::trustedPage;
    SetupApi& setup = app.setup();

    // After a recorded startup failure the earlier automatic attempt is cleared first, so that it
    // does not count against the one the operator now asks for. With no failure recorded this is
    // an ordinary start.
    routes.add({"startupRetry", trusted, [&app](const PageCall&) {
                    if (app.runtime().status().startupFailure) {
                        app.runtime().clearAutoReviveAttempt();
                        app.launch().attemptAutoRevive(true);
                    } else {
                        app.setup().startJev();
                    }
                }});
    // The key is removed, not set to false, so a dismissed card leaves nothing behind in the
    // defaults.
    routes.add({"setUpCardDismissed", trusted, [&app](const PageCall&) { app.defaults().remove("jevSetUpCardOwed"); }});
    routes.add({"personaChanged", trusted, [&setup](const PageCall& call) {
                    // A missing "enabled" is passed on as a JSON null, which stays distinct from
                    // an explicit false.
                    const auto value = call.body.find("enabled");
                    setup.adoptPersonaChoice(value == call.body.end() ? Json() : *value, true);
                }});
    routes.add({"jevRenamed", trusted, [&setup](const PageCall& call) {
                    // A blank name is dropped here, so clearing the field cannot rename Jev to
                    // nothing; operatorRenamed follows the same rule.
                    if (auto name = filled(call.body, "name")) setup.adoptRenamedJev(*name);
                }});
    routes.add({"operatorRenamed", trusted, [&setup](const PageCall& call) {
                    if (auto name = filled(call.body, "name")) setup.adoptRenamedOperator(*name);
                }});
    routes.add({"openTelegramSetup", trusted, [&setup](const PageCall&) { setup.openTelegramSettings(); }});
    // More than one page sends this message. When it comes from the settings, that is noted before
    // the token is saved, so the save already runs with the mark in place. The token is passed on
    // even when empty, unlike the values that go through filled.
    routes.add({"saveTelegramToken", trusted, [&setup](const PageCall& call) {
                    if (page::text(call.body, "from") == "settings") field_writes::telegramFromSettings(setup, true);
                    setup.saveTelegramToken(page::trimmedText(call.body, "token"));
                }});
    routes.add({"saveTelegramAvatar", trusted, [&setup](const PageCall&) { setup.saveTelegramAvatar(); }});
    routes.add({"confirmTelegramBinding", trusted, [&setup](const PageCall& call) {
                    // A pendingId that is missing or not a whole number is passed on as 0, so the
                    // message still reaches the wizard.
                    setup.resolveTelegramBinding(page::wholeNumber(call.body, "pendingId").value_or(0),
                                                 page::flag(call.body, "allow"));
                }});
    // A blank answer is not posted; skipping a question has its own message, birthSkipOne.
    routes.add({"birthAnswer", trusted, [&setup](const PageCall& call) {
                    if (auto answer = filled(call.body, "answerText")) setup.postBirthAnswer(*answer);
                }});
    routes.add({"birthSkipOne", trusted, [&setup](const PageCall&) { setup.postBirthSkipOne(); }});
    // The pause is entered before completion is posted, so the wizard is already in it when the
    // completion is dealt with.
    routes.add({"birthSkipAll", trusted, [&setup](const PageCall&) {
                    setup.enterBirthPause(std::nullopt);
                    setup.postBirthComplete(true);
                }});
    routes.add({"firstDreamStalled", trusted, [&setup](const PageCall&) { setup.showFirstDreamFailure(kFirstDreamStalled); }});
    // Handed to the main loop instead of being called inside the message handler.
    routes.add({"wakingMoment", trusted, [&setup](const PageCall&) { onMain([&setup] { setup.handleWakingMoment(); }); }});
    routes.add({"helloBurst", trusted, [&setup](const PageCall&) { setup.playJevWakingSound(); }});
    // The cached counts are dropped before the scan, since access may have changed what can be
    // read and old counts would otherwise show again. rescanSources does the same scan but keeps
    // the cache.
    routes.add({"recheckAccess", trusted, [&app](const PageCall&) {
                    app.capture().forgetCachedSourceCounts();
                    rescan(app);
                }});
    routes.add({"rescanSources", trusted, [&app](const PageCall&) { rescan(app); }});

    // The setting is read at each question, not once at registration, so the answer follows a
    // later change of the value.
    routes.add({"telegramGate", trusted, [&app, &toPage](const PageCall&) {
                    const auto enabled = app.supportFiles().envValue("JEV_TELEGRAM_ENABLED");
                    toPage.answer("jevTelegramGate", setup_entries::telegramFeatureEnabled(enabled));
                }});

    // A detected vault: the one at the path given, else the first found.
    routes.add({"connectVault", trusted, [&app, &toPage](const PageCall& call) {
                    // With a path, only an exact match will do: an unknown path gives the "not
                    // found" answer and does not fall back to the first vault. Without a path the
                    // first vault is taken, and with an empty list begin() equals end(), which
                    // leads to the same answer.
                    const std::string path = page::trimmedText(call.body, "path");
                    const auto& vaults = app.setup().session().detectedVaults;
                    auto vault = vaults.begin();
                    if (!path.empty())
                        vault = std::find_if(vaults.begin(), vaults.end(), [&](const ObsidianVault& v) { return v.path == path; });
                    if (vault == vaults.end()) {
                        toPage.answer("jevVaultConnected", Json{{"ok", false}, {"message", kNoVaultFound}});
                        return;
                    }
                    // The iterator points into the session's own list, so that list must not
                    // change between the search and this call. Success is not answered from this
                    // row.
                    app.capture().connectVault(*vault);
                }});
}

void addModelRows(JevDomoApp& app, RouteTable& routes) {
    const auto trusted = RouteTrust::trustedPage;
    ModelsApi& models = app.models();
    routes.add({"modelCardDismissed", trusted, [&models](const PageCall&) { models.modelCardDismissed(); }});
    routes.add({"priceImport", trusted, [&models](const PageCall& call) { models.priceImportForModelStep(call.body); }});
    routes.add({"restartOllama", trusted, [&models](const PageCall&) { models.restartOllamaAndReprobe(); }});
    routes.add({"findLocalModels", trusted, [&models](const PageCall&) { models.findLocalModelServers(); }});
    // A check of the model as entered; nothing is stored.
    routes.add({"probeModel", trusted, [&models](const PageCall& call) {
                    // The fields go on trimmed but without a test for empty, so the probe judges
                    // the form as it stands, blanks included.
                    models.probeModelHealth(page::trimmedText(call.body, "provider"), page::trimmedText(call.body, "apiKey"),
                                            page::trimmedText(call.body, "baseUrl"), page::trimmedText(call.body, "model"));
                }});
}

void addSurfaceRows(JevDomoApp& app, PageAnswer& toPage, RouteTable& routes) {
    const auto trusted = RouteTrust::trustedPage;
    SurfacesApi& surfaces = app.surfaces();
    routes.add({"revealConnectCopies", trusted, [&surfaces](const PageCall&) { surfaces.revealConnectCopies(); }});
    routes.add({"claudeNote", trusted,
                [&surfaces](const PageCall& call) { surfaces.answerClaudeNote(page::optionalFlag(call.body, "on")); }});
    routes.add({"launchSurface", trusted, [&surfaces](const PageCall& call) {
                    surfaces.launchSurfaceSession(page::trimmedText(call.body, "surface"));
                }});
    // Without a surface there is nothing to switch, so the message is dropped before the flag is
    // read.
    routes.add({"surfaceToggle", trusted, [&surfaces](const PageCall& call) {
                    if (auto surface = filled(call.body, "surface"))
                        surfaces.handleSurfaceToggle(*surface, page::flag(call.body, "on"));
                }});
    routes.add({"telepathyToggle", trusted, [&surfaces, &toPage](const PageCall& call) {
                    // Telepathy is switched for this one surface; a message naming another is
                    // ignored, and the page gets no answer to it.
                    if (page::text(call.body, "surface") != "claude-code") return;
                    const bool on = page::flag(call.body, "on");
                    // The outcome comes later through the callback, so the wanted value is
                    // captured by copy; the message body may be gone by then. The error is copied
                    // once more into the main-loop task because the callback only receives a
                    // reference. On success the page gets back the value it asked for.
                    surfaces.setTelepathy(on, [&toPage, on](const std::optional<SetupRequestError>& error) {
                        onMain([&toPage, on, error] {
                            // The page keeps its switch as it was on a failure and shows the sentence.
                            toPage.answer("jevTelepathyResult",
                                          error ? Json{{"ok", false}, {"error", error->description()}}
                                                : Json{{"ok", true}, {"enabled", on}});
                        });
                    });
                }});
    routes.add({"surfaceRepair", trusted, [&surfaces](const PageCall& call) {
                    if (auto surface = filled(call.body, "surface")) surfaces.handleSurfaceRepair(*surface);
                }});
    routes.add({"surfaceDetect", trusted,
                [&surfaces](const PageCall&) { onMain([&surfaces] { surfaces.pushSurfaceDetect(); }); }});
    routes.add({"surfaceReconnect", trusted, [&surfaces](const PageCall& call) {
                    surfaces.handleSurfaceReconnect(page::textListWithoutEmpty(call.body, "surfaces"));
                }});
    routes.add({"surfaceState", trusted, [&surfaces](const PageCall&) { surfaces.pushSurfaceState(); }});
    routes.add({"claudeDesktopFix", trusted, [&surfaces](const PageCall&) { surfaces.handleClaudeDesktopFix(); }});
    routes.add({"surfaceTidyRestore", trusted, [&surfaces](const PageCall&) { surfaces.restoreTidiedSurfaces(); }});
    // The dismissal is recorded before the notice is pushed, so the page receives the notice as it
    // stands after the answer. In the other order it would be sent the state from before.
    routes.add({"surfaceTidyDismiss", trusted, [&surfaces](const PageCall&) {
                    surfaces.answerKeyTidy("dismissed");
                    surfaces.pushSurfaceTidyNotice();
                }});
    routes.add({"surfaceCaptureStop", trusted, [&surfaces](const PageCall& call) {
                    surfaces.stopSurfaceCapture(page::optionalText(call.body, "surface"));
                }});
    // "forget" travels as a separate flag, so removing a surface and forgetting it remain two
    // decisions for the surfaces feature.
    routes.add({"surfaceRemove", trusted, [&surfaces](const PageCall& call) {
                    if (auto surface = filled(call.body, "surface"))
                        surfaces.removeSurface(*surface, page::flag(call.body, "forget"));
                }});
}

void addCaptureRows(JevDomoApp& app, RouteTable& routes) {
    const auto trusted = RouteTrust::trustedPage;
    CaptureApi& capture = app.capture();
    // Here a blank surface does not stop the message: none is passed on, and the capture feature
    // decides what an import without a named surface means.
    routes.add({"importMore", trusted,
                [&capture](const PageCall& call) { capture.handleImportMore(filled(call.body, "surface")); }});
    routes.add({"sourceCounts", trusted, [&capture](const PageCall&) { capture.pushSourceCounts(); }});
    // The origin tells the capture feature that this export was started from the data sources, as
    // the same import can begin elsewhere.
    routes.add({"importWebChatExport", trusted, [&capture](const PageCall&) {
                    capture.importWebChatExport(CaptureApi::WebChatExportOrigin::dataSources);
                }});
    // Four names share one handler, which passes on the action name so that the calendar bridge
    // can tell them apart. A new calendar message needs its name here as well as a case there.
    routes.add({"calendarStatus", "calendarAccess", "calendarStop", "calendarPrivacy"}, trusted,
               [&capture](const PageCall& call) { capture.handleCalendarBridge(call.action); });
}

void addFeedbackRow(JevDomoApp& app, PageAnswer& toPage, RouteTable& routes) {
    routes.add({"sendFeedback", RouteTrust::trustedPage, [&app, &toPage](const PageCall& call) {
                    // Attachments that are missing or not a list are replaced by an empty array.
                    // It is a named local because attachments is a reference to either it or the
                    // body, and both have to last until the call below.
                    const Json none = Json::array();
                    const Json& attachments =
                        call.body.contains("attachments") && call.body["attachments"].is_array() ? call.body["attachments"] : none;
                    // The page is answered from the callback, with success and reason as two
                    // separate arguments, so toPage must still exist when the sending ends.
                    app.reports().sendFeedbackFromPage(
                        page::trimmedText(call.body, "message"), attachments, page::flag(call.body, "connectedTools"),
                        [&toPage](bool ok, const std::string& reason) {
                            toPage.answerWith("jevFeedbackResult", {ok, reason});
                        });
                }});
}

void addWindowRows(JevDomoApp& app, RouteTable& routes) {
    const auto trusted = RouteTrust::trustedPage;
    ShellApi& shell = app.shell();
    routes.add({"openWebSettings", trusted, [&shell](const PageCall& call) { shell.openWebSettings(page::text(call.body, "item")); }});
    routes.add({"dockIcon", trusted, [&shell](const PageCall& call) { shell.answerDockIcon(page::optionalFlag(call.body, "show")); }});
    routes.add({"openAtLogin", trusted,
                [&shell](const PageCall& call) { shell.answerOpenAtLogin(page::optionalFlag(call.body, "open")); }});
    routes.add({"askAnywhereShortcut", trusted, [&app](const PageCall& call) { app.ask().shortcutMessage(call.body); }});
    // Leaving the dream screen is noted only while Jev is importing or dreaming. In the dreaming
    // state, a view of "chat" is noted and then remembered, while "dreaming" is only remembered.
    // An empty view is ignored, so it cannot overwrite the last one.
    routes.add({"lanternView", trusted, [&app, &shell](const PageCall& call) {
                    const std::string view = page::text(call.body, "view");
                    if (view.empty()) return;
                    const JevState state = app.runtime().status().jevState;
                    if ((state == JevState::importing || state == JevState::dreaming) && view != "dreaming")
                        app.runtime().noteLeftDreamScreen();
                    shell.rememberLanternView(view);
                }});
    // Makes the same note as lanternView but without checking the state or changing the remembered
    // view.
    routes.add({"leftDreamScreen", trusted, [&app](const PageCall&) { app.runtime().noteLeftDreamScreen(); }});
    routes.add({"lanternSection", trusted,
                [&shell](const PageCall& call) { shell.rememberLanternSection(page::optionalText(call.body, "section")); }});
    routes.add({"lanternLastViews", trusted,
                [&shell](const PageCall& call) { shell.rememberLanternLastViews(page::optionalText(call.body, "views")); }});
    routes.add({"openDreamProgress", trusted, [&shell](const PageCall&) { shell.showCompactWindow("dreaming", std::nullopt); }});
    routes.add({"feedback", trusted, [&shell](const PageCall&) { shell.showCompactWindow("feedback", std::nullopt); }});
    // The reading again, once the sign-in is known to work.
    routes.add({"retryExtraction", trusted, [&app](const PageCall&) {
                    app.session().ensureFreshResidentSession([&app](bool) { onMain([&app] { app.setup().restartReading(); }); });
                }});
}

}  // namespace

// Called to fill the table before messages are handled. The rows hold toPage by reference, so the
// caller keeps it alive for as long as the table is in use.
void addNeighbourRoutes(JevDomoApp& app, RouteTable& routes, PageAnswer& toPage) {
    addSetupRows(app, toPage, routes);
    addModelRows(app, routes);
    addSurfaceRows(app, toPage, routes);
    addCaptureRows(app, routes);
    addWindowRows(app, routes);
    addFeedbackRow(app, toPage, routes);
    // Names no row has: the set-up wizard's own messages, then the hosted-model key's (whose answer is not used).
    routes.addFallback([&app](const std::string& action, const Json& body) {
        // The wizard's own result is returned, so it can turn down a name that is not one of its
        // messages.
        return app.setup().handleFiveScreensBridge(action, body);
    });
    // This one returns true whatever the name was, so it belongs after the wizard's fallback;
    // ahead of it, it would claim the wizard's messages as well.
    routes.addFallback([&app](const std::string& action, const Json& body) {
        app.models().handleJevKeyBridge(action, body);
        return true;
    });
}

}  // namespace jev
