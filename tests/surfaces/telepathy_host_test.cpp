// Claude Code's background-task settings switched on and off in a temporary home, with the receipt.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "surfaces/telepathy_host.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using jev::test::readText;
using jev::test::TempDir;
namespace TH = jev::TelepathyHost;

namespace {

// Holds a temporary home and runs the switch against real files in it. The timeout step is
// replaced by a recorder, so these tests see when it is called and with which receipt, while its
// effect is not exercised. Tests write the settings, switch on or off through set() and read the
// env and the receipt back from disk.
struct Home {
    TempDir root{"telepathy"};
    jev::SurfaceHooks::HookContext context;
    std::vector<std::pair<bool, fs::path>> timeoutCalls;
    Home() {
        context.home = root / "home";
        context.hooksDir = root / "support" / "hooks";
    }
    fs::path settings() const { return context.home / ".claude" / "settings.json"; }
    fs::path receipt() const { return context.hooksDir / "telepathy-host-settings.json"; }
    void writeSettings(const json& value) {
        fs::create_directories(settings().parent_path());
        std::ofstream(settings()) << value.dump();
    }
    // at() throws when "env" is missing, so a switch-off that dropped the whole object would not
    // pass as an empty one.
    json env() const { return json::parse(readText(settings())).at("env"); }
    void set(bool on) {
        // A missing settings file reads as an empty object, which is how the switch can start from
        // nothing; malformed text throws. The second member stays null, and the switch still
        // writes the settings file.
        jev::SurfaceHooks::JsonFileAccess files{[](const fs::path& file) {
                                                    std::error_code ec;
                                                    return fs::exists(file, ec) ? json::parse(readText(file)) : json::object();
                                                },
                                                nullptr};
        TH::configureTelepathyHost(on, context, files, [this](bool v, const fs::path& r) { timeoutCalls.emplace_back(v, r); });
    }
};

// A file that cannot be read by stat gives 0, so a comparison with 0600 also fails when the file
// is absent.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

const json ours = {{"CLAUDE_AUTO_BACKGROUND_TASKS", "1"}, {"CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS", "1000"}};

TEST(TelepathyHost, OnThenOffPutsEveryValueBackAsTheOperatorHadIt) {
    struct Case {
        const char* what;
        std::optional<json> envBefore;  // none: no settings file at all
        json envWhileOn;                 // what the operator changes while it is on (merged over ours)
        json envAfter;
    } cases[] = {
        {"no file before: both keys go again, env stays as an empty object", std::nullopt, json::object(), json::object()},
        {"the operator's 0 comes back", json{{"CLAUDE_AUTO_BACKGROUND_TASKS", "0"}, {"OTHER", "x"}}, json::object(),
         json{{"CLAUDE_AUTO_BACKGROUND_TASKS", "0"}, {"OTHER", "x"}}},
        {"a value changed while on is kept", json::object(), json{{"CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS", "5000"}},
         json{{"CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS", "5000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Home h;
        // The "model" key stands next to "env" to show that the switch leaves the rest of the
        // settings alone.
        if (c.envBefore) h.writeSettings({{"env", *c.envBefore}, {"model", "opus"}});
        h.set(true);
        // Our two values are laid over the operator's env: "0" turns into "1" for the tasks key,
        // the MCP key is added, and OTHER stays "x".
        json expectedOn = c.envBefore.value_or(json::object());
        expectedOn.update(ours);
        EXPECT_EQ(h.env(), expectedOn);
        EXPECT_EQ(modeOf(h.receipt()), 0600u);
        if (!c.envBefore) {
            EXPECT_EQ(modeOf(h.settings()), 0600u);
        }
        json changed = json::parse(readText(h.settings()));
        // Plays the operator editing the file while the switch is on. In the last case this turns
        // "1000" into "5000".
        changed["env"].update(c.envWhileOn);
        h.writeSettings(changed);

        h.set(false);
        // In the last case the tasks key still holds our "1" and was absent before, so it goes.
        // "5000" is no longer our value, so it stays although the receipt says that nothing was
        // there.
        EXPECT_EQ(h.env(), c.envAfter);
        EXPECT_FALSE(fs::exists(h.receipt()));
        if (c.envBefore) {
            EXPECT_EQ(json::parse(readText(h.settings())).at("model"), "opus");
        }
        ASSERT_EQ(h.timeoutCalls.size(), 2u);
        EXPECT_EQ(h.timeoutCalls[0], std::make_pair(true, h.receipt()));
        EXPECT_EQ(h.timeoutCalls[1], std::make_pair(false, h.receipt()));
    }
}

TEST(TelepathyHost, ASecondSwitchOnKeepsTheFirstReceipt) {
    Home h;
    h.writeSettings({{"env", {{"CLAUDE_AUTO_BACKGROUND_TASKS", "0"}}}});
    h.set(true);
    const std::string receipt = readText(h.receipt());
    // Null in the receipt stands for a key that did not exist, which keeps it apart from any value
    // the operator had set.
    EXPECT_EQ(json::parse(receipt), (json{{"CLAUDE_AUTO_BACKGROUND_TASKS", "0"}, {"CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS", nullptr}}));
    EXPECT_EQ(receipt.find('\n'), std::string::npos);  // compact
    // The env holds our values by now. A new receipt would save "1" as the operator's own value,
    // and switching off could never bring the "0" back.
    h.set(true);
    EXPECT_EQ(readText(h.receipt()), receipt);
    h.set(false);
    EXPECT_EQ(h.env(), (json{{"CLAUDE_AUTO_BACKGROUND_TASKS", "0"}}));
}

TEST(TelepathyHost, SwitchingOffWhenItWasNeverOnChangesNoFile) {
    Home h;
    // The env looks exactly as if we had switched it on, but there is no receipt. The receipt
    // decides, so these values count as the operator's.
    h.writeSettings({{"env", ours}});
    const std::string before = readText(h.settings());
    h.set(false);
    EXPECT_EQ(readText(h.settings()), before);
    EXPECT_TRUE(h.timeoutCalls.empty());
}

TEST(TelepathyHost, EnvDecisionsOverValues) {
    // An "env" that is not an object is treated as empty and does not raise an error.
    EXPECT_EQ(TH::envOf(json{{"env", "text"}}), json::object());
    // The receipt keeps a value in its own JSON type: the number 7 is not turned into text.
    EXPECT_EQ(TH::receiptFor(json{{"CLAUDE_AUTO_BACKGROUND_TASKS", 7}}),
              (json{{"CLAUDE_AUTO_BACKGROUND_TASKS", 7}, {"CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS", nullptr}}));
    // Only a string equal to ours counts as ours: the number 1 is the operator's.
    EXPECT_EQ(TH::envSwitchedOff(json{{"CLAUDE_AUTO_BACKGROUND_TASKS", 1}}, json::object()),
              (json{{"CLAUDE_AUTO_BACKGROUND_TASKS", 1}}));
}

}  // namespace
