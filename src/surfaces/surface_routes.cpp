// The tool connections' page messages. Each row reads its values leniently (app/page_values.h) and calls the
// surfaces service, which answers the page itself; Telepathy's switch hears its result here.
#include "surfaces/surface_routes.h"

#include <nlohmann/json.hpp>

#include "app/features/surfaces_api.h"
#include "app/page_answer.h"
#include "app/page_values.h"
#include "app/route_table.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

// A trimmed text that is not empty, or none.
std::optional<std::string> filled(const Json& body, const char* key) {
    // Callers test the result and drop the message without an answer when it is none: " codex "
    // gives "codex", while a text of spaces gives none.
    std::string value = page::trimmedText(body, key);
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

// The rows capture `surfaces` by reference, and the Telepathy row `toPage` as well, so both
// objects must outlive the table and the callbacks still under way.
void addSurfaceRoutes(RouteTable& table, SurfacesApi& surfaces, PageAnswer& toPage) {
    const auto trusted = RouteTrust::trustedPage;
    table.add({"revealConnectCopies", trusted, [&surfaces](const PageCall&) { surfaces.revealConnectCopies(); }});
    table.add({"claudeNote", trusted,
               [&surfaces](const PageCall& call) { surfaces.answerClaudeNote(page::optionalFlag(call.body, "on")); }});
    // Unlike the switch, repair and remove rows, this one passes an empty surface on, so the
    // service has to deal with "".
    table.add({"launchSurface", trusted, [&surfaces](const PageCall& call) {
                   surfaces.launchSurfaceSession(page::trimmedText(call.body, "surface"));
               }});
    table.add({"surfaceToggle", trusted, [&surfaces](const PageCall& call) {
                   if (auto surface = filled(call.body, "surface"))
                       surfaces.handleSurfaceToggle(*surface, page::flag(call.body, "on"));
               }});
    table.add({"telepathyToggle", trusted, [&surfaces, &toPage](const PageCall& call) {
                   // A message for another surface ends here, and the page gets no
                   // jevTelepathyResult for it.
                   if (page::text(call.body, "surface") != "claude-code") return;
                   const bool on = page::flag(call.body, "on");
                   // `on` is captured by value, so a success reports the state that was asked for
                   // in this message, even if another toggle has arrived since. An empty `error`
                   // means success.
                   surfaces.setTelepathy(on, [&toPage, on](const std::optional<SetupRequestError>& error) {
                       // The error is copied into the main-thread step, since the reference is
                       // only sure to hold during the callback.
                       onMain([&toPage, on, error] {
                           // The page keeps its switch as it was on a failure and shows the sentence.
                           toPage.answer("jevTelepathyResult", error ? Json{{"ok", false}, {"error", error->description()}}
                                                                     : Json{{"ok", true}, {"enabled", on}});
                       });
                   });
               }});
    table.add({"surfaceRepair", trusted, [&surfaces](const PageCall& call) {
                   if (auto surface = filled(call.body, "surface")) surfaces.handleSurfaceRepair(*surface);
               }});
    // This row moves its call to the main thread itself; the others call the service directly on
    // the thread the message came in on.
    table.add({"surfaceDetect", trusted,
               [&surfaces](const PageCall&) { onMain([&surfaces] { surfaces.pushSurfaceDetect(); }); }});
    // An empty list still reaches the service; this row does not filter it out.
    table.add({"surfaceReconnect", trusted, [&surfaces](const PageCall& call) {
                   surfaces.handleSurfaceReconnect(page::textListWithoutEmpty(call.body, "surfaces"));
               }});
    table.add({"surfaceState", trusted, [&surfaces](const PageCall&) { surfaces.pushSurfaceState(); }});
    table.add({"claudeDesktopFix", trusted, [&surfaces](const PageCall&) { surfaces.handleClaudeDesktopFix(); }});
    table.add({"surfaceTidyRestore", trusted, [&surfaces](const PageCall&) { surfaces.restoreTidiedSurfaces(); }});
    // The dismissal is recorded before the notice is pushed, so that the push comes after the
    // answer it should reflect.
    table.add({"surfaceTidyDismiss", trusted, [&surfaces](const PageCall&) {
                   surfaces.answerKeyTidy("dismissed");
                   surfaces.pushSurfaceTidyNotice();
               }});
    // The surface may be none here, and the service is called all the same.
    table.add({"surfaceCaptureStop", trusted, [&surfaces](const PageCall& call) {
                   surfaces.stopSurfaceCapture(page::optionalText(call.body, "surface"));
               }});
    // The surface must be named for anything to be removed; `forget` is passed on beside it and
    // does not decide whether the call is made.
    table.add({"surfaceRemove", trusted, [&surfaces](const PageCall& call) {
                   if (auto surface = filled(call.body, "surface"))
                       surfaces.removeSurface(*surface, page::flag(call.body, "forget"));
               }});
}

}  // namespace jev
