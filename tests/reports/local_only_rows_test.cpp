// Local only: which hosts count as this computer or its network, and the rows of the switch that the other
// local-only tests leave out (an empty HOME, a refusing environment value beside another source).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "app/local_only.h"
#include "support/temp_dir.h"

namespace {

using jev::test::ScopedEnv;
using jev::test::TempDir;

// Checks which hosts count as local and which sources turn the local-only switch on, without
// making a connection. The switch is on if the environment value, the value passed in or a marker
// file says so, and isOn looks at them anew on each call. ScopedEnv therefore has to pin the
// variables before the first check, or the machine's own settings would decide the result.
TEST(LocalOnlyHosts, WhichHostsStayLocal) {
    const std::pair<const char*, bool> rows[] = {
        {"localhost", true},          {" LocalHost. ", true},       {"host.docker.internal", true},
        {"gateway.docker.internal", true}, {"printer.local", true}, {"nas", true},
        {"10.1.2.3", true},           {"100.64.0.1", true},         {"100.127.255.255", true},
        {"100.128.0.1", false},       {"127.0.0.1", true},          {"169.254.10.1", true},
        {"172.16.0.1", true},         {"172.31.255.255", true},     {"172.32.0.1", false},
        {"192.168.1.1", true},        {"192.169.1.1", false},       {"8.8.8.8", false},
        {"256.1.1.1", false},         {"1.2.3", false},             {"0010.1.1.1", false},
        {"[::1]", true},              {"::1", true},                {"fe80::1%eth0", true},
        {"fd12:3456::1", true},       {"::ffff:192.168.0.2", true}, {"::ffff:8.8.8.8", false},
        {"2001:db8::1", false},       {"::1::", false},             {"jev.app", false},
        {"reports.jev.app.", false},  {"", false},                  {"  ", false},
        {"[]", false},
    };
    for (const auto& [host, local] : rows) EXPECT_EQ(jev::JevLocalOnly::isLocal(host), local) << "'" << host << "'";
}

TEST(LocalOnlyRows, AnyOtherSourceOutweighsARefusingEnvironmentValue) {
    TempDir dir("localonlyrows");
    ScopedEnv home("HOME", (dir / "home").string());
    // With the support folder unset, the marker is looked for under HOME, which points into the
    // temporary folder.
    ScopedEnv support("JEV_DOMO_SUPPORT_DIR", std::nullopt);
    ScopedEnv marker("JEV_LOCAL_ONLY_MARKER", "");
    // Alone, the 0 leaves the switch off, but it does not veto the other sources.
    ScopedEnv flag("JEV_LOCAL_ONLY", "0");
    EXPECT_FALSE(jev::JevLocalOnly::isOn(std::nullopt));
    EXPECT_TRUE(jev::JevLocalOnly::isOn(std::string("true"))) << "the launch's .env value";
    dir.write("home/.local/share/Jev Domo/local-only", "");
    EXPECT_TRUE(jev::JevLocalOnly::isOn(std::nullopt)) << "the marker at the default place";
    for (const char* value : {"2", "enabled", "y"}) {
        ScopedEnv other("JEV_LOCAL_ONLY", value);
        // The marker must go before the check, or it would turn the switch on. Later rounds find
        // it already removed, which is no error.
        std::filesystem::remove(dir / "home/.local/share/Jev Domo/local-only");
        EXPECT_FALSE(jev::JevLocalOnly::isOn(std::nullopt)) << value;
    }
}

TEST(LocalOnlyRows, AnEmptyHomeFallsBackToTheSystemsHomeFolder) {
    ScopedEnv home("HOME", "");
    ScopedEnv support("JEV_DOMO_SUPPORT_DIR", std::nullopt);
    ScopedEnv marker("JEV_LOCAL_ONLY_MARKER", std::nullopt);
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const auto lookup = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // Exactly one candidate is expected, so an empty HOME must not add a path of its own.
    EXPECT_EQ(jev::JevLocalOnly::markerCandidates(lookup),
              std::vector<std::filesystem::path>{std::filesystem::path(pw->pw_dir) / ".local/share/Jev Domo/local-only"});
}

}  // namespace
