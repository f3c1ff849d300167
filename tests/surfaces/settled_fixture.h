#pragma once
// The transaction fixture with services of the test's own in place of the product's (replace()), and a tear-down
// that lets the history catch-up each connect starts finish while the application is still there, so that no
// test's work runs into the next one's.
#include <chrono>

#include "transaction_fixture.h"

namespace jev::surfaces::test {

class SettledFixture : public TransactionFixture {
protected:
    virtual void replace(JevDomoApp& app, Features& features) { (void)app, (void)features; }

    void SetUp() override {
        fx_.stageDeploy("JEV_DOMO_API_PORT=" + std::to_string(server_.apiPort()) +
                        "\nJEV_DOMO_MCP_PORT=" + std::to_string(server_.mcpPort()) + "\n");
        fx_.make([this](JevDomoApp& app, Features& f) { replace(app, f); });
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
        fx_.app->supportFiles().setOnboardingComplete(true);
        fx_.app->session().setSessionCookieHeader(server_.login());
    }
    void TearDown() override {
        for (int round = 0; round < 3; ++round) {
            s().surfaceQueue().waitUntilIdle();
            pumpMainUntil([] { return false; }, std::chrono::milliseconds(150));
        }
    }
};

}  // namespace jev::surfaces::test
