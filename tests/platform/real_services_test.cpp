// The real services that read the machine: against temporary trees, never the CI machine's own state.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace jev {
namespace {

// One folder under the power supply root: its name, then the files in it with their contents.
struct Supply {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
};

TEST(SysfsPowerSource, ReadsMainsAndBatteryAsTheSupplyFoldersSay) {
    // The expected value is whether the machine is on external power, then the charge in percent,
    // if known. The charge comes from capacity or from a pair of counters: 30000 of 40000 gives
    // 75, and 2999 of 3000 is rounded down to 99. With no supply online, a discharging battery of
    // the machine itself means battery power, while an unknown or absent status does not.
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        PowerState expected;
    } cases[] = {
        {"no supplies at all", {}, {true, std::nullopt}},
        {"laptop on mains, battery charging",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "57\n"}}}},
         {true, 57}},
        {"mains unplugged, battery discharging",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "41"}}}},
         {false, 41}},
        {"USB-C power counts as mains even while a battery reports discharging",
         {{"ucsi", {{"type", "USB"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "90"}}}},
         {true, 90}},
        {"a mouse's battery is not the machine's",
         {{"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "5"}}},
          {"BAT1", {{"type", "Battery"}, {"status", "Full"}, {"energy_now", "30000"}, {"energy_full", "40000"}}}},
         {true, 75}},
        {"a desktop whose only battery is a discharging mouse's",
         {{"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "5"}}}},
         {true, std::nullopt}},
        {"laptop on battery, energy counters",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"scope", "System"}, {"status", "Discharging"}, {"energy_now", "41"},
                    {"energy_full", "50"}}}},
         {false, 82}},
        {"on battery with no charge reading",
         {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "n/a"}}}},
         {false, std::nullopt}},
        {"charge counters, and a zero full value is skipped",
         {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}, {"charge_now", "10"}, {"charge_full", "0"}}}},
         {true, std::nullopt}},
        {"charge counters",
         {{"BAT0", {{"type", "Battery"}, {"charge_now", "2999"}, {"charge_full", "3000"}}}},
         {true, 99}},
    };
    for (const auto& c : cases) {
        // A new tree for each case, so no supply is carried over to the next.
        test::TempDir root;
        for (const auto& s : c.supplies)
            for (const auto& [file, value] : s.files) root.write(std::filesystem::path(s.name) / file, value);
        EXPECT_EQ(makeSysfsPowerSource(root.path())->read(), c.expected) << c.what;
    }
    // A missing root reads like an empty one: external power and no charge.
    EXPECT_EQ(makeSysfsPowerSource("/nonexistent/power_supply")->read(), (PowerState{true, std::nullopt}));
}

TEST(RealServices, DiskSpaceAndRealUserHome) {
    test::TempDir dir;
    RealServicesConfig config;
    // This folder is never created, which keeps the machine's own supplies out of the test.
    config.powerSupplyRoot = dir / "none";
    PlatformServices s = makeRealServices(config);
    EXPECT_TRUE(s.diskSpace->freeBytes(dir.path()).has_value());
    // A path that does not exist gives no value, which is different from zero bytes free.
    EXPECT_FALSE(s.diskSpace->freeBytes(dir / "missing" / "deeper").has_value());

    // The password database's home, whatever HOME says.
    test::ScopedEnv home("HOME", dir.path().string());
    // Looks the user up by id and ignores HOME, which now points at the temporary folder, so a
    // service that followed HOME would give another path. The record belongs to the C library and
    // is not freed here.
    struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(s.finderLink->realUserHome(), std::filesystem::path(pw->pw_dir));

    // A configured home takes precedence over the password database, and it is returned although
    // the folder does not exist.
    config.userHome = dir / "injected";
    EXPECT_EQ(makeRealServices(config).finderLink->realUserHome(), dir / "injected");
}

}  // namespace
}  // namespace jev
