// The launcher entry the application ships: it starts jevdomo and takes jevdomo: links.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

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
    g_object_unref(info);
}
