#pragma once
// The surfaces service in a real temporary home with the bundle's resources and a staged deploy folder, and a
// stand-in `claude` command that a test puts on the search path (or leaves off it).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/jev_domo_app.h"
#include "support/app_fixture.h"
#include "support/fake_claude.h"
#include "surfaces/surfaces.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {

class ClaudeCommandFixture : public ::testing::Test {
protected:
    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::test::AppFixture fx_;
    jev::test::TempDir bin_{"claudebin"};
    std::unique_ptr<jev::test::FakeClaude> claude_;
    std::unique_ptr<jev::test::ScopedToolFolder> tools_;

    void SetUp() override {
        fx_.stageDeploy("");
        fx_.make();
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
    }
    // Each choice replaces the one before (the earlier one is put back first, so a test may switch).
    jev::test::FakeClaude& withClaude() {
        claude_ = std::make_unique<jev::test::FakeClaude>(bin_.path());
        tools_.reset();
        tools_ = std::make_unique<jev::test::ScopedToolFolder>(bin_.path());
        return *claude_;
    }
    void withoutClaude() {
        tools_.reset();
        tools_ = std::make_unique<jev::test::ScopedToolFolder>();
    }
    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
};

}  // namespace jev::surfaces::test
