#pragma once
// The surfaces service as the wiring builds it, for an assistant named "Night Owl" (server name "night-owl"), with
// files put into the fixture's home.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/features/setup_api.h"
#include "support/app_fixture.h"
#include "support/owned_state_seam.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"

namespace jev::surfaces::test {

class NamedServiceFixture : public ::testing::Test {
protected:
    jev::test::AppFixture fx_;

    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
    std::filesystem::path home() const { return fx_.home(); }
    std::filesystem::path put(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path put(ToolPaths::ToolFile file, const std::string& text) {
        return put(ToolPaths::url(home(), file), text);
    }
    void SetUp() override {
        fx_.make();
        jev::test::presetSession(fx_.app->setup(), [](jev::SetupSession& session) { session.jevName = "Night Owl"; });
    }
};

}  // namespace jev::surfaces::test
