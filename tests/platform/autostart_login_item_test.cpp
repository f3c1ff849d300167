// Starting at login through the XDG autostart entry, in a temporary config folder.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/login_item.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

namespace fs = std::filesystem;

using test::readText;

// Points the config folder into a temporary one for as long as the fixture lives. `config` is
// initialised from `dir`, so `dir` must stay declared before it. The file name in `entry()` is the
// id given to `makeAutostartLoginItem` plus .desktop.
struct AutostartFixture {
    test::TempDir dir{"jevautostart"};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    fs::path entry() const { return dir / "config" / "autostart" / "com.jev.domo.desktop"; }
};

TEST(AutostartLoginItem, RegisterWritesAnEntryTheDesktopReadsBack) {
    AutostartFixture f;
    // A path with every character the Exec rules treat specially (and a percent sign, which is no field code).
    const fs::path exe = f.dir / "Jev's \"odd\" $HOME `x` back\\slash;&" / "jevdomo";
    // The desktop's reader only accepts an entry whose program exists.
    f.dir.write(fs::relative(exe, f.dir.path()), "#!/bin/sh\n", 0755);
    // Making the item registers nothing; the status below is still `notRegistered`.
    auto item = makeAutostartLoginItem("com.jev.domo", exe);
    EXPECT_EQ(item->status(), (LoginItemState{LoginItemStatus::notRegistered, 0}));

    // An empty optional means success; a failure carries its text.
    EXPECT_EQ(item->registerItem(), std::nullopt);
    EXPECT_EQ(item->status(), (LoginItemState{LoginItemStatus::enabled, 0}));
    // GLib returns null for an entry it cannot load or use, so the pointer is asserted before any
    // use. The reference is ours and is released below.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(f.entry().c_str());
    ASSERT_NE(info, nullptr) << readText(f.entry());
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Jev Domo");
    // The command line splits (as the desktop splits it when it launches the entry) into exactly our path.
    gint argc = 0;
    gchar** argv = nullptr;
    // Two layers of escaping are undone here: the key file's own when GLib reads the Exec value,
    // then the shell-like quoting in this split. Either one written wrongly changes the path that
    // comes out.
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr));
    // The path holds spaces, so a missing quote would split it into several arguments.
    ASSERT_EQ(argc, 1) << readText(f.entry());
    EXPECT_EQ(std::string(argv[0]), exe.string()) << readText(f.entry());
    // The argument vector is allocated by the split and freed by the caller, unlike the command
    // line, which belongs to `info`.
    g_strfreev(argv);
    g_object_unref(info);
    const std::string text = readText(f.entry());
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos);

    // Registering again rewrites the entry in place; unregistering removes it, also when it is already gone.
    EXPECT_EQ(item->registerItem(), std::nullopt);
    EXPECT_EQ(item->unregisterItem(), std::nullopt);
    EXPECT_FALSE(fs::exists(f.entry()));
    EXPECT_EQ(item->status().status, LoginItemStatus::notRegistered);
    EXPECT_EQ(item->unregisterItem(), std::nullopt);
}

TEST(AutostartLoginItem, PercentSignsAreNotFieldCodes) {
    AutostartFixture f;
    auto item = makeAutostartLoginItem("com.jev.domo", "/opt/100%/jevdomo");
    ASSERT_EQ(item->registerItem(), std::nullopt);
    // In an Exec value a percent sign starts a field code, so a literal one is doubled: 100%
    // becomes 100%%. The raw text is compared because the program does not exist and the desktop's
    // reader would refuse the entry.
    EXPECT_NE(readText(f.entry()).find("Exec=\"/opt/100%%/jevdomo\"\n"), std::string::npos) << readText(f.entry());
}

TEST(AutostartLoginItem, AnEntryTheOperatorSwitchedOffIsNotRegistered) {
    // The entries are written by hand, as a desktop's settings might leave them. Either
    // Hidden=true or the GNOME key set to false is enough to count as off. The entry with neither
    // Type nor Name is still enabled, so the status does not depend on those keys, and text that
    // is no key file reads as not registered.
    struct Case {
        const char* what;
        const char* contents;
        LoginItemStatus expected;
    } cases[] = {
        {"plain entry", "[Desktop Entry]\nType=Application\nName=Jev Domo\nExec=/x/jevdomo\n", LoginItemStatus::enabled},
        {"hidden", "[Desktop Entry]\nType=Application\nName=Jev Domo\nExec=/x/jevdomo\nHidden=true\n",
         LoginItemStatus::notRegistered},
        {"switched off in GNOME",
         "[Desktop Entry]\nType=Application\nName=Jev Domo\nExec=/x/jevdomo\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"switched on", "[Desktop Entry]\nExec=/x/jevdomo\nX-GNOME-Autostart-enabled=true\nHidden=false\n",
         LoginItemStatus::enabled},
        {"not a desktop entry", "this is not a key file", LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no entry is left over from the one before.
        AutostartFixture f;
        f.dir.write("config/autostart/com.jev.domo.desktop", c.contents);
        EXPECT_EQ(makeAutostartLoginItem("com.jev.domo", "/x/jevdomo")->status().status, c.expected) << c.what;
    }
}

TEST(AutostartLoginItem, FollowsTheConfigFolderAndReportsFailures) {
    test::TempDir dir;
    {
        // No XDG_CONFIG_HOME (or a relative one): ~/.config.
        test::ScopedEnv config("XDG_CONFIG_HOME", std::string("relative/config"));
        // The fallback is built from HOME, so it too is redirected; otherwise the test would write
        // into the real home folder.
        test::ScopedEnv home("HOME", dir.path().string());
        auto item = makeAutostartLoginItem("com.jev.domo.birthrig", "/x/jevdomo");
        ASSERT_EQ(item->registerItem(), std::nullopt);
        // The XDG rules say a relative path is to be ignored, so the entry lands under HOME and
        // not under relative/config.
        EXPECT_TRUE(fs::exists(dir / ".config" / "autostart" / "com.jev.domo.birthrig.desktop"));
    }
    test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "blocked").string());
    // A plain file holds the name of the folder, so the folder cannot be created and registering
    // has to fail.
    dir.write("blocked/autostart", "a file where the folder should be");
    auto item = makeAutostartLoginItem("com.jev.domo", "/x/jevdomo");
    auto error = item->registerItem();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("autostart"), std::string::npos) << *error;
    // A failed registration must not leave the item looking enabled.
    EXPECT_EQ(item->status().status, LoginItemStatus::notRegistered);

    EXPECT_TRUE(makeAutostartLoginItem("com.jev.domo", "")->registerItem().has_value());
}

}  // namespace
}  // namespace jev
