#pragma once
// Helpers of the writer tests: an application built by the product wiring with a temporary home and support
// folder, the assistant named as a test needs, a fixed install identity, and the home's files as one map.
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/defaults.h"
#include "support/app_fixture.h"
#include "support/owned_state_seam.h"
#include "app/features/setup_api.h"
#include "surfaces/surfaces.h"
#include "surfaces_fixture.h"
#include "support/test_paths.h"

namespace jev::surfaces::test {

inline constexpr const char* kInstallId = "0A1B2C3D-0000-4000-8000-00000000ABCD";
inline constexpr const char* kKey = "key_AbC-0123456789";
inline const fs::path kWriterSeed = fs::path(JEV_TEST_SOURCE_DIR) / "tests" / "surfaces" / "fixtures" / "writers-home";

// Path relative to the root -> bytes, for every regular file under `root`; links are read through.
inline std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::exists(root, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) files[fs::relative(it->path(), root).generic_string()] = bytesOf(it->path());
    return files;
}

class WriterApp : public ::testing::Test {
protected:
    // The hook scripts come from the bundle tree.
    jev::test::ScopedEnv resources_{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    std::unique_ptr<jev::test::AppFixture> fx_ = std::make_unique<jev::test::AppFixture>();

    // A new application with a new temporary home and support folder.
    void fresh() {
        fx_.reset();
        fx_ = std::make_unique<jev::test::AppFixture>();
    }

    // Builds the application with the assistant's name and the manifest (its install identity always fixed).
    Surfaces& make(const std::string& jevName, nlohmann::json manifest = nlohmann::json::object()) {
        manifest["installId"] = kInstallId;
        fs::create_directories(fx_->support());
        std::ofstream(fx_->support() / "surfaces-written.json") << manifest.dump();
        fx_->make();
        rename(jevName);
        return surfaces();
    }
    void rename(const std::string& jevName) {
        jev::test::presetSession(fx_->app->setup(), [&](jev::SetupSession& s) { s.jevName = jevName; });
    }
    Surfaces& surfaces() { return dynamic_cast<Surfaces&>(fx_->app->surfaces()); }
    fs::path home() const { return fx_->home(); }
    void seedHome() { fs::copy(kWriterSeed, home(), fs::copy_options::recursive | fs::copy_options::overwrite_existing); }
    void write(const std::string& rel, const std::string& text) {
        const fs::path path = home() / rel;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string read(const std::string& rel) const { return bytesOf(home() / rel); }
    nlohmann::json readJSON(const std::string& rel) const { return nlohmann::json::parse(read(rel)); }
    // The home's files, and the tools' hook environment files as "@hooks/<surface>.env".
    std::map<std::string, std::string> everything() const {
        auto files = filesUnder(home());
        for (const auto& [rel, bytes] : filesUnder(fx_->support() / "hooks"))
            if (rel.size() > 4 && rel.substr(rel.size() - 4) == ".env") files["@hooks/" + rel] = bytes;
        return files;
    }
    // The backup transactions made so far.
    std::size_t backups() const {
        std::error_code ec;
        const fs::path root = fx_->support() / "backups" / "settings.noindex";
        if (!fs::is_directory(root, ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
    }
};

}  // namespace jev::surfaces::test
