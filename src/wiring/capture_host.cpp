#include "wiring/capture_host.h"

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "pages/conversation_chooser_page.h"
#include "pages/selection_page.h"
#include "platform/scheduler.h"
#include "shell/jev_stamps.h"
#include "shell/shell.h"

namespace jev {

namespace {

class AppCaptureHost final : public CaptureHost {
public:
    explicit AppCaptureHost(JevDomoApp& app) : app_(app) {}
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override {
        return jev::sinceWords(iso, app_.scheduler().now());
    }

    // ---- The pages the service decides ----
    void showSelectionPage(const SelectionPageView& view) override {
        app_.setup().loadOnboardingHTML(Pages::selectionPage(view, Pages::bundledSelectionTemplates()));
    }
    std::string conversationChooserPage(const ConversationChooserView& view) override {
        return Pages::conversationChooserPage(view);
    }

    // ---- The web-chat export import ----
    MainWindow* sheetHost() override {
        auto* shell = dynamic_cast<Shell*>(&app_.shell());
        return shell ? shell->window() : nullptr;
    }
    void evaluateInPageForTrue(const std::string& script, std::function<void(bool)> completion) override {
        auto* shell = dynamic_cast<Shell*>(&app_.shell());
        WebView* view = shell ? shell->webView() : nullptr;
        if (!view) {
            completion(false);
            return;
        }
        view->evaluate(script, [completion = std::move(completion)](const ScriptResult& result) {
            completion(result.ok && result.json == "true");
        });
    }

private:
    JevDomoApp& app_;
};

}  // namespace

std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app) {
    return makeCapture(app, std::make_unique<AppCaptureHost>(app));
}

}  // namespace jev
