// The launcher entry the application ships: it starts jevdomo and takes jevdomo: links.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/running_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

TEST(DesktopEntry, ShippedEntryHandlesJevdomoLinks) {
    const std::string file = std::string(JEV_TEST_RESOURCES_DIR) + "/com.jev.domo.desktop";
    // The desktop only accepts an entry whose program it finds on the PATH.
    jev::test::ScopedEnv path("PATH", std::string(JEV_TEST_BIN_DIR) + ":/usr/bin:/bin");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << file;
    EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info)), "jevdomo %u");
    EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info)));
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Jev Domo");
    bool handlesLinks = false;
    for (const char* const* type = g_app_info_get_supported_types(G_APP_INFO(info)); type && *type; ++type)
        handlesLinks = handlesLinks || std::string(*type) == "x-scheme-handler/jevdomo";
    EXPECT_TRUE(handlesLinks);
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
    ASSERT_TRUE(icon && G_IS_THEMED_ICON(icon));
    EXPECT_STREQ(g_themed_icon_get_names(G_THEMED_ICON(icon))[0], "com.jev.domo");
    g_object_unref(info);
}

namespace {

// Runs argv with exactly `env`; answers the exit status (-1 when it could not run) and its standard output.
int runWith(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    gchar* captured = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, args.data(), envp.data(), GSpawnFlags(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &captured, nullptr, &status, nullptr))
        return -1;
    if (out) *out = captured ? captured : "";
    g_free(captured);
    return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

}  // namespace

TEST(DesktopEntry, InstallingMakesTheProgramTheHandlerOfJevdomoLinks) {
    const char* build = std::getenv("JEV_TEST_BUILD_DIR");
    if (!build) GTEST_SKIP() << "the build folder is not known";
    jev::test::TempDir prefix{"jevprefix"};
    // An icon theme folder that keeps a cache, as a system prefix's does.
    prefix.write("share/icons/hicolor/index.theme", jev::test::readText("/usr/share/icons/hicolor/index.theme"));
    const std::string path = "PATH=" + (prefix / "bin").string() + ":/usr/bin:/bin";
    ASSERT_EQ(runWith({"cmake", "--install", build, "--prefix", prefix.path().string()}, {path}, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(prefix / "bin/jevdomo"));
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/jevdomo/jev-template/VERSION"));
    ASSERT_TRUE(std::filesystem::exists(prefix / "share/applications/com.jev.domo.desktop"));
    // The icon, where desktops look for it, and the theme's cache brought up to date.
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/icons/hicolor/scalable/apps/com.jev.domo.svg"));
    for (const char* size : {"16x16", "48x48", "512x512"})
        EXPECT_TRUE(std::filesystem::exists(prefix / "share/icons/hicolor" / size / "apps/com.jev.domo.png")) << size;
    EXPECT_TRUE(std::filesystem::exists(prefix / "share/icons/hicolor/icon-theme.cache"));

    // A desktop looking in that prefix finds the entry as the handler of the scheme.
    std::string answer;
    const std::string data = (prefix / "share").string();
    ASSERT_EQ(runWith({"gio", "mime", "x-scheme-handler/jevdomo"},
                      {path, "HOME=" + prefix.path().string(), "XDG_DATA_HOME=" + data,
                       "XDG_DATA_DIRS=" + data, "XDG_CONFIG_HOME=" + (prefix / "config").string(), "LC_ALL=C.UTF-8"},
                      &answer),
              0);
    EXPECT_NE(answer.find("com.jev.domo.desktop"), std::string::npos) << answer;
}

// An installed program is one that starts at login: installing marks its folder as the program's own, and the
// program run from there knows it.
TEST(DesktopEntry, InstallingMarksTheFolderAsAnInstalledProgram) {
    const char* build = std::getenv("JEV_TEST_BUILD_DIR");
    if (!build) GTEST_SKIP() << "the build folder is not known";
    jev::test::TempDir prefix{"jevmarked"};
    EXPECT_NE(jev::runningProgram({std::nullopt, std::nullopt, prefix / "bin/jevdomo"}).kind,
              jev::ProgramKind::installFolder);
    ASSERT_EQ(runWith({"cmake", "--install", build, "--prefix", prefix.path().string()}, {"PATH=/usr/bin:/bin"}, nullptr),
              0);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(prefix / jev::kBundleMarker)));
    const jev::RunningProgram installed = jev::runningProgram({std::nullopt, std::nullopt, prefix / "bin/jevdomo"});
    EXPECT_EQ(installed.kind, jev::ProgramKind::installFolder) << installed.why;
    EXPECT_EQ(installed.where, prefix.path());
}
