/*
 * Answers the first conversation's requests from the application object, forwarding to its
 * scheduler, runtime, shell and resident session. Only the page answerer is kept here.
 */
#include "wiring/app_birth_conversation_host.h"

#include "app/features/runtime_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
#include "app/resident_session.h"

namespace jev {

AppBirthConversationHost::AppBirthConversationHost(JevDomoApp& app) : app_(app) {}
AppBirthConversationHost::~AppBirthConversationHost() = default;

Scheduler& AppBirthConversationHost::scheduler() { return app_.scheduler(); }
// Made on first use: the shell may be built after set-up's parts.
PageAnswer& AppBirthConversationHost::page() {
    if (!page_) page_ = std::make_unique<ShellPageAnswer>(app_.shell());
    return *page_;
}
RuntimeApi& AppBirthConversationHost::runtime() { return app_.runtime(); }
void AppBirthConversationHost::ensureStatusItem() { app_.shell().ensureStatusItem(); }

void AppBirthConversationHost::signInAgain(std::function<void()> report) {
    // Forces a new sign-in and drops its result: `report` says that the attempt has ended, not
    // that it succeeded, so the caller must find that out itself.
    app_.session().ensureResidentSession(true, [report = std::move(report)](bool) { report(); });
}

}  // namespace jev
