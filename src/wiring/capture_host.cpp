/*
 * Gives the capture service its surroundings: the pause wording, the pages it wants shown, the
 * window for its sheets and a way to answer the page. Pages go through the setup service or are
 * returned as text, while answers to the page pass through a nested wrapper that first checks
 * whether a page exists. The shell pointer is copied when the service is built, so the shell has
 * to be built before it and may be null.
 */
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
    AppCaptureHost(JevDomoApp& app, Shell* shell) : app_(app), shell_(shell) {}
    std::optional<std::string> sinceWords(const std::optional<std::string>& iso) override {
        // The current time comes from the application's scheduler, so the wording follows that
        // clock.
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
    MainWindow* sheetHost() override { return shell_ ? shell_->window() : nullptr; }
    PageAnswer& toPage() override { return toPage_; }

private:
    // The shell's answers, except that a question asked while no page is shown hears false.
    class CapturePageAnswer final : public PageAnswer {
    public:
        CapturePageAnswer(JevDomoApp& app, Shell* shell) : app_(app), shell_(shell) {}
        // Passed on without the page check, since there is no callback here that would be left
        // waiting for a reply.
        void answerWith(std::string_view function, const std::vector<Json>& arguments) override {
            ShellPageAnswer(app_.shell()).answerWith(function, arguments);
        }
        void offer(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> taken) override {
            // `taken` is called at once, before offer returns, so the caller must be ready for its
            // callback within the call.
            if (!pageShown()) return taken(false);
            ShellPageAnswer(app_.shell()).offer(function, arguments, std::move(taken));
        }
        void ask(std::string_view function, const std::vector<Json>& arguments, std::function<void(bool)> yes) override {
            if (!pageShown()) return yes(false);
            ShellPageAnswer(app_.shell()).ask(function, arguments, std::move(yes));
        }

    private:
        bool pageShown() { return shell_ && shell_->webView(); }
        JevDomoApp& app_;
        Shell* shell_;
    };

    JevDomoApp& app_;
    Shell* shell_;
    // Declared after app_ and shell_ because its initializer reads both, and members are
    // initialized in the order of declaration.
    CapturePageAnswer toPage_{app_, shell_};
};

}  // namespace

std::unique_ptr<CaptureApi> makeWiredCapture(JevDomoApp& app, Shell* shell) {
    return makeCapture(app, std::make_unique<AppCaptureHost>(app, shell));
}

}  // namespace jev
