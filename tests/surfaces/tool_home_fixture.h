#pragma once
// The surfaces service as the product wires it over a real temporary home, with no runtime and no `claude` command
// on the search path: the tools' files are put in place by a test and written by the product's own writers.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/jev_domo_app.h"
#include "app/support_files.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "surfaces/surfaces.h"
#include "surfaces/tool_paths.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {

class ToolHomeFixture : public ::testing::Test {
protected:
    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::test::ScopedToolFolder tools_;  // no tool program
    jev::test::AppFixture fx_;

    void SetUp() override {
        fx_.stageDeploy("");
        fx_.make();
        fx_.app->supportFiles().setDeployDir(fx_.deploy());
    }
    Surfaces& s() { return dynamic_cast<Surfaces&>(fx_.app->surfaces()); }
    std::filesystem::path url(ToolPaths::ToolFile file) const { return ToolPaths::url(fx_.home(), file); }
    std::filesystem::path put(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path put(ToolPaths::ToolFile file, const std::string& text) { return put(url(file), text); }
};

}  // namespace jev::surfaces::test
