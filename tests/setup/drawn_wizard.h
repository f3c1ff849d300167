#pragma once
// The product's set-up wizard over the product's wiring, with every page view it shows and every set-up shell
// payload it draws kept (the payloads as JSON), and the main window's headless web view for the scripts pushed to
// its page. A test derives from the wizard
// to watch a step more (the choices it applies, the tools it detected).
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "setup/setup_wizard.h"
#include "support/app_fixture.h"
#include "wiring/app_setup_host.h"

namespace jev::test {

class DrawnWizard : public SetupWizard {
public:
    using SetupWizard::SetupWizard;
    std::vector<nlohmann::json> drawn;
    std::vector<Pages::SetupPageView> shown;
    void renderOnboarding(const nlohmann::json& payload) override { drawn.push_back(payload); }
    void setupPageShown(const Pages::SetupPageView& view) override { shown.push_back(view); }

    // The last page's view when it was a V, else none.
    template <class V>
    std::optional<V> lastView() const {
        if (shown.empty() || !std::holds_alternative<V>(shown.back())) return std::nullopt;
        return std::get<V>(shown.back());
    }

    nlohmann::json last() const { return drawn.empty() ? nlohmann::json::object() : drawn.back(); }
    std::string card() const { return last().value("card", ""); }
    std::string script() const { return last().value("wiring", ""); }
    std::string primary() const { return last().value("primary", nlohmann::json()).dump(); }
    std::string back() const { return last().value("back", nlohmann::json()).dump(); }
};

// The application with wizard W in place of the product's, its deploy folder staged with `env`, set-up not
// finished; `more` replaces further services, and `parts` changes the product's parts of the wizard before it is
// built (a test puts its recording hosts in).
template <class W>
struct WizardApp {
    AppFixture f;
    JevDomoApp* app = nullptr;
    W* wizard = nullptr;
    explicit WizardApp(const std::string& env = "JEV_UI_TOKEN=t\n",
                       const std::function<void(JevDomoApp&, Features&)>& more = nullptr,
                       const std::function<void(JevDomoApp&, SetupParts&)>& parts = nullptr) {
        app = &f.make([this, &more, &parts](JevDomoApp& a, Features& features) {
            SetupParts wired = wiredSetupParts(a);
            if (parts) parts(a, wired);
            // A wizard that changes the product's parts takes the application to build them with.
            std::unique_ptr<W> w;
            if constexpr (std::is_constructible_v<W, JevDomoApp&, SetupParts>)
                w = std::make_unique<W>(a, std::move(wired));
            else
                w = std::make_unique<W>(std::move(wired));
            wizard = w.get();
            features.setup = std::move(w);
            if (more) more(a, features);
        });
        f.stageDeploy(env);
        app->supportFiles().setDeployDir(f.deploy());
        app->supportFiles().setOnboardingComplete(false);
    }
    // The main window shown, and its web view.
    HeadlessWebView* view() {
        app->shell().showWindow();
        pumpMainPending();
        auto* window = headless<HeadlessWindowSystem>(f.platform->windows).mainWindow();
        return window ? dynamic_cast<HeadlessWebView*>(window->webView()) : nullptr;
    }
};

}  // namespace jev::test
