#pragma once
// The product's ask anywhere over the headless platform: the panel's window and web view as the headless backend
// records them, and messages posted as the panel's page would post them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/jev_domo_app.h"
#include "ask/ask_anywhere.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "support/app_fixture.h"

namespace jev::test {

struct AskRig {
    AppFixture f;
    AskAnywhere* ask = nullptr;

    explicit AskRig(const std::function<void(HeadlessScript&)>& script = {}) {
        if (script) script(f.script);
        f.make();
        ask = &dynamic_cast<AskAnywhere&>(f.app->ask());
    }
    HeadlessAskPanelWindow* window() const { return dynamic_cast<HeadlessAskPanelWindow*>(ask->panel().window()); }
    HeadlessWebView* web() const { return window() ? window()->headlessWebView() : nullptr; }

    // Opens the panel and lets its page load commit.
    void show(const AskOrigin& origin) {
        ask->show(origin);
        pumpMainPending();
    }
    // A message as the panel's page posts it (its main frame at the address it was loaded at), handled.
    void post(const std::string& body, bool mainFrame = true, std::optional<std::string> pageURI = std::nullopt) {
        ScriptMessage m;
        m.handler = AskPanel::kHandlerName;
        m.bodyJson = body;
        m.pageURI = pageURI.value_or(web()->currentURI());
        m.frameURI = m.pageURI;
        m.isMainFrame = mainFrame;
        web()->postMessage(m);
        pumpMainPending();
    }
    // The scripts the page was given that call `function` of window.jevAsk.
    std::vector<std::string> calls(const std::string& function) const {
        std::vector<std::string> out;
        if (!web()) return out;
        const std::string head = "window.jevAsk && window.jevAsk." + function + "(";
        for (const auto& s : web()->scripts())
            if (s.rfind(head, 0) == 0) out.push_back(s.substr(head.size(), s.size() - head.size() - 1));
        return out;
    }
};

}  // namespace jev::test
