#include "runtime/migration_offer.h"

#include "app/escape.h"
#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"

namespace jev {

SetupShellPage migrationOfferPage(const std::string& jev) {
    const std::string n = escapeHTML(jev);
    SetupShellPage page;
    page.title = n + " can now run without Docker.";
    page.eyebrow = "Runtime";
    // "Jev's own runtime" names the product's runtime, not the assistant.
    page.lead = n +
                " currently keeps its memory in Docker. Moved onto Jev's own runtime, it starts faster, updates in "
                "seconds, and Docker Desktop is no longer needed.";
    page.body =
        "  <div class=\"signal\"><span>Move now copies everything across: every memory, your documents, and your "
        "sign-in. It usually takes a few minutes, and " +
        n +
        " is briefly unavailable while it moves.</span></div>\n"
        "  <div class=\"signal\"><span>A backup is written first, and the Docker data stays untouched for at least "
        "30 days in case you want to switch back.</span></div>\n"
        "  <div class=\"signal\"><span>Not now keeps " +
        n + " on Docker exactly as it is. The offer returns after the next update.</span></div>";
    page.primaryTitle = "Move now";
    page.primaryURL = "jevdomo://migrate-native";
    page.backURL = "jevdomo://ready";
    page.backTitle = "Not now";
    return page;
}

void loadMigrationOfferPage(JevDomoApp& app) {
    app.setup().setCurrentSetupPage("installing");
    app.shell().showPage(migrationOfferPage(app.displayName()));
}

}  // namespace jev
