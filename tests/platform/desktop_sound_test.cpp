// The desktop's sound service with the real GStreamer and libcanberra. A machine without an audio device (a CI
// runner) answers false and says so in the log once; one with a device plays the bundled chime. Either way a file
// that is missing or is no sound is refused.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/log.h"
#include "platform/main_loop.h"
#include "platform/sound.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev {
namespace {

constexpr const char* kNoAudio = "[platform] sounds are not played here";

TEST(DesktopSound, TheChimePlaysOrTheMissingOutputIsSaidOnce) {
    LogCapture log;
    auto sound = makeDesktopSound();
    const std::filesystem::path chime = std::filesystem::path(JEV_TEST_RESOURCES_DIR) / "sounds" / "jev-ready.mp3";
    ASSERT_TRUE(std::filesystem::is_regular_file(chime)) << "the chime ships with the resources";
    const bool first = sound->playFile(chime, 0.9);
    const bool second = sound->playFile(chime, 0.9);
    const bool theme = sound->playSystemSound("Glass");
    EXPECT_EQ(first, second) << "the same machine answers the same";
    if (!first || !theme) {
        EXPECT_EQ(log.count(kNoAudio), 1u) << "said once, however often asked";
    } else {
        EXPECT_EQ(log.count(kNoAudio), 0u);
    }
    pumpMainPending();
    std::printf("[ sound    ] this machine: chime %s, sound theme %s\n", first ? "played" : "not played",
                theme ? "played" : "not played");
}

// The sound theme's library is no library this program needs to start (its own and its codecs' loading would cost
// every start); it is loaded when a system sound is first asked for.
TEST(DesktopSound, TheSoundThemeLibraryIsLoadedOnlyWhenASystemSoundIsAsked) {
    std::string needed;
    if (FILE* pipe = popen("readelf -d /proc/self/exe 2>/dev/null", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) needed += line;
        pclose(pipe);
    }
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << "readelf read no needed libraries of this program";
    EXPECT_EQ(needed.find("libcanberra"), std::string::npos) << needed;
    LogCapture log;
    auto sound = makeDesktopSound();
    const bool played = sound->playSystemSound("Glass");
    if (log.contains("libcanberra cannot be loaded")) {
        EXPECT_FALSE(played);
        GTEST_SKIP() << "libcanberra is not installed here";
    }
    EXPECT_NE(dlopen("libcanberra.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr) << "asked for a sound, the library is loaded";
}

TEST(DesktopSound, AMissingFileOrOneThatIsNoSoundIsRefused) {
    test::TempDir dir("snd");
    auto sound = makeDesktopSound();
    EXPECT_FALSE(sound->playFile(dir.path() / "nothing.mp3", 0.9));
    EXPECT_FALSE(sound->playFile(dir.path(), 0.9)) << "a folder";
    const auto noise = dir.write("noise.mp3", std::string(4096, 'x'));
    EXPECT_FALSE(sound->playFile(noise, 0.9));
    pumpMainPending();
}

}  // namespace
}  // namespace jev
