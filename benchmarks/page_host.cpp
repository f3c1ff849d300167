// The windowed application opened straight on one of its pages, for bench_window_rest: the application object as
// src/main.cpp builds it (gtk windows, the real system services, a scratch support folder and home), which, once
// launched, shows the page named on its command line and then waits untouched. Not a test; built with
// bench_window_rest.
//
//   bench_page_host setup   the soul page of set-up (the onboarding shell around a form)
//   bench_page_host hello   the hello page, its listener asking the runtime as it does after set-up
//   bench_page_host view    the runtime's memories view in the compact window, set-up done
//
// hello and view talk to a runtime: JEV_BENCH_DEPLOY_DIR names its deploy folder (its .env gives the port) and
// JEV_BENCH_COOKIE the session cookie; view also takes JEV_BENCH_OWNER_KEY, the application's key.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/resident_session.h"
#include "app/support_files.h"
#include "app/terms_gate.h"
#include "bench/bench_app.h"
#include "platform/app_host.h"
#include "platform/main_loop.h"

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string page = argc > 1 ? argv[1] : "";
    if (page != "setup" && page != "hello" && page != "view") {
        std::cerr << "usage: bench_page_host setup|hello|view\n";
        return 2;
    }
    const auto deploy = env("JEV_BENCH_DEPLOY_DIR");
    const auto cookie = env("JEV_BENCH_COOKIE");
    const auto ownerKey = env("JEV_BENCH_OWNER_KEY");
    if (page != "setup" && (!deploy || !cookie || (page == "view" && !ownerKey))) {
        std::cerr << "bench_page_host " << page << ": JEV_BENCH_DEPLOY_DIR and JEV_BENCH_COOKIE"
                  << (page == "view" ? " and JEV_BENCH_OWNER_KEY" : "") << " name the runtime\n";
        return 2;
    }
    jev::markMainThread();
    jev::bench::BenchApp bench{jev::GtkGuiConfig{}};
    jev::JevDomoApp& app = *bench.app;
    return bench.platform->host->run([&] {
        if (deploy) app.supportFiles().setDeployDir(std::filesystem::path(*deploy));
        if (cookie) app.session().setSessionCookieHeader(*cookie);
        if (page == "setup") {
            app.shell().showWindow();
            app.setup().loadSoulPage("");
        } else if (page == "hello") {
            jev::SetupIdentity identity;
            identity.operatorName = "Sam";
            app.setup().setIdentity(identity);
            app.shell().showWindow();
            app.setup().loadHelloPage();
        } else {
            app.supportFiles().setMcpToken(*ownerKey);
            app.supportFiles().setOnboardingComplete(true);
            app.terms().recordAcceptance(app.terms().version());
            app.shell().showCompactWindowNow("memories", std::nullopt);
        }
    });
}
