#include "wiring/capture_host.h"

#include "app/features/setup_api.h"
#include "app/jev_domo_app.h"
#include "app/page_answer.h"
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
    PageAnswer& toPage() override { return toPage_; }

private:
    // The shell's answers, except that a question asked while no page is shown hears false.
    class CapturePageAnswer final : public PageAnswer {
    public:
        explicit CapturePageAnswer(JevDomoApp& app) : app_(app) {}
        void answerWith(std::string_view function, const std::vector<Json>& arguments) override {
            ShellPageAnswer(app_.shell()).answerWith(function, arguments);
        }
        void offer(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> taken) override {
            if (!pageShown()) return taken(false);
            ShellPageAnswer(app_.shell()).offer(function, arguments, std::move(taken));
        }
        void ask(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> yes) override {
            if (!pageShown()) return yes(false);
            ShellPageAnswer(app_.shell()).ask(function, arguments, std::move(yes));
        }

    private:
        bool pageShown() {
            auto* shell = dynamic_cast<Shell*>(&app_.shell());
            return shell && shell->webView();
        }
        JevDomoApp& app_;
    };

    JevDomoApp& app_;
    CapturePageAnswer toPage_{app_};
};

}  // namespace

std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app) {
    return makeCapture(app, std::make_unique<AppCaptureHost>(app));
}

}  // namespace jev
