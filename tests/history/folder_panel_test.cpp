// The folder panel that the sources page opens with "pickIncludeFolder": its wording, where it starts, and the
// page's answer with the chosen path, or null after a cancel.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "shell/bridge_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// Scripts the headless file panel's answers, posts "pickIncludeFolder" twice and compares the
// script each answer sends to the page, then looks at how the panels were set up. The XDG folder
// is staged before the app is built, because the panel takes its starting place from there.
TEST(FolderPanel, ThePageGetsThePathOrNull) {
    test::TempDir config{"config"};
    config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    test::BridgeFixture f;
    const fs::path chosen = f.home() / "Notes with \"quotes\" </script>";

    f.script.answerFilePanel({chosen});
    ASSERT_TRUE(f.post({{"action", "pickIncludeFolder"}}));
    ASSERT_TRUE(pumpMainUntil([&] { return f.lastScript().starts_with("window.jevFolderPicked"); }));
    EXPECT_EQ(f.lastScript(), "window.jevFolderPicked && window.jevFolderPicked(\"" +
                                  (f.home() / "Notes with \\\"quotes\\\" \\u003c/script\\u003e").string() + "\");");

    // An empty answer is a cancel, and the page hears of it as a bare null, not as an empty
    // string.
    f.script.answerFilePanel({});
    ASSERT_TRUE(f.post({{"action", "pickIncludeFolder"}}));
    pumpMainPending();
    EXPECT_EQ(f.lastScript(), "window.jevFolderPicked && window.jevFolderPicked(null);");

    const auto& shown = headless<HeadlessFilePanels>(f.platform->filePanels).shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Which folder?");
    EXPECT_EQ(shown[0].message, "Jev maps it, reads what earns it, and leaves the files where they are.");
    EXPECT_EQ(shown[0].acceptLabel, "Include");
    EXPECT_FALSE(shown[0].multiple);
    EXPECT_FALSE(shown[0].canCreateFolders);
    // The documents folder is passed on as user-dirs.dirs names it; the test never creates
    // /srv/papers.
    EXPECT_EQ(shown[0].startDir, fs::path("/srv/papers"));
}

}  // namespace
}  // namespace jev
