#pragma once
// Every page of set-up as its view, and the one call that draws any of them as the set-up shell's page.
#include <variant>

#include "app/features/page_models.h"
#include "pages/setup/areas_page.h"
#include "pages/setup/birth_conversation_page.h"
#include "pages/setup/first_light_pages.h"
#include "pages/setup/hello_page.h"
#include "pages/setup/install_pages.h"
#include "pages/setup/intro_pages.h"
#include "pages/setup/model_step_page.h"
#include "pages/setup/option_cards.h"
#include "pages/setup/telegram_page.h"
#include "pages/setup/tools_pages.h"
#include "pages/setup/use_with_pages.h"

namespace jev::Pages {

using SetupPageView =
    std::variant<JevWelcomeView, IntroduceView, WelcomeView, UnfinishedSetupView, UseWithView, SoulView, GettingReadyView,
                 InstallingView, AreasView, ModelStepView, ConnectingView, SurfaceFailuresView, SurfacesPageView,
                 SurfacesFallbackView,
                 TelegramView, IndexingView, BirthConversationView, WokenView, HelloView, DetectingView>;

SetupShellPage setupPage(const SetupPageView& view);

}  // namespace jev::Pages
