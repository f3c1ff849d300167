#pragma once
// The runtime's pages (runtime_page_models.h) as the shell's page models: the set-up trouble page, the pages of a
// failed install, the different-account page, the Docker-to-native offer and the stop pages. Only the fixed
// markup here is raw HTML; every text of a view is escaped on the way in. Pure; callable from any thread.
#include <string>
#include <vector>

#include "app/features/page_models.h"
#include "runtime/runtime_page_models.h"

namespace jev::Pages {

// The signal line of the set-up pages: "<div class="signal"><span>" + escaped text + "</span></div>"; a list
// becomes its lines joined with nothing between them.
std::string setupSignalLine(const std::string& text);
std::string signalLines(const std::vector<std::string>& texts);

SetupShellPage setupTroublePage(const SetupTroubleView& view);
SetupShellPage installFailurePage(const InstallFailureView& view);
MessagePage differentAccountPage(const DifferentAccountView& view);
SetupShellPage migrationOfferPage(const MigrationOfferView& view);
MessagePage stopPage(const StopPageView& view);
// The page shown in place of a runtime page while a program of another user holds the runtime's port (`port` as
// .env writes it): nothing was sent to that program.
MessagePage portHeldPage(const std::string& port);

// Any of them, as the page the shell shows.
Page runtimePage(const RuntimePage& view);

}  // namespace jev::Pages
