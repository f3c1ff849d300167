// The Claude app's reach: the classification of one read of its file, the sentences, the restart rule, and the
// read itself.
#include <cerrno>

#include <nlohmann/json.hpp>

#include "surfaces/claude_desktop_reach.h"
#include "surfaces_fixture.h"

namespace jev::surfaces::test {
namespace {

namespace CDR = ClaudeDesktopReach;
using State = ClaudeDesktopReachState;
using Read = CDR::Read;

// Plays the ownership rule that the classification is handed from outside, so the table can mark
// an entry as ours with "mine": true and needs no real launcher path or address. A null pointer or
// a value that is not an object is not ours. The object check has to come before value(), which
// throws on other JSON types. The tests that follow go from judging one read, through the texts
// and the row made from the state, to the read itself.
bool ours(const Json* entry) { return entry && entry->is_object() && entry->value("mine", false); }

// Each row is one read result and the state it must give. The app being absent outranks whatever
// was read, and a foreign entry is told apart before the launcher matters.
TEST(ClaudeDesktopReach, ClassificationTable) {
    // Replaces the check on disk. Only this exact path counts as gone, so the longer
    // "/gone/jev-mcp.sh.bak" counts as runnable.
    const auto runs = [](const std::string& path) { return path != "/gone/jev-mcp.sh"; };
    struct Case {
        const char* what;
        bool installed;
        // The read is passed in as a value, so error codes such as EACCES can be tried without a
        // file that really fails. EACCES and EPERM give blocked, while EISDIR gives unreadable. An
        // absent or blank file is missing, but broken JSON is unreadable.
        Read read;
        State state;
    } cases[] = {
        {"not installed", false, Read::ofData("{}"), State::notInstalled},
        {"permission denied", true, Read::ofFailure(EACCES, "Permission denied"), State::blocked},
        {"operation not permitted", true, Read::ofFailure(EPERM, "Operation not permitted"), State::blocked},
        {"another read failure", true, Read::ofFailure(EISDIR, "Is a directory"), State::unreadable},
        {"absent", true, Read::ofAbsence(), State::missing},
        {"blanks and line feeds", true, Read::ofData(" \n\t\n"), State::missing},
        {"not JSON", true, Read::ofData("{mcpServers"), State::unreadable},
        {"an array", true, Read::ofData("[]"), State::unreadable},
        {"no mcpServers", true, Read::ofData(R"({"theme": "dark"})"), State::missing},
        {"mcpServers not an object", true, Read::ofData(R"({"mcpServers": []})"), State::unreadable},
        {"no entry under the name", true, Read::ofData(R"({"mcpServers": {"x": {}}})"), State::missing},
        {"another program's entry", true, Read::ofData(R"({"mcpServers": {"jev": {"command": "npx"}}})"),
         State::nameTaken},
        {"ours, launcher gone", true,
         Read::ofData(R"({"mcpServers": {"jev": {"mine": true, "command": "/gone/jev-mcp.sh"}}})"),
         State::launcherMissing},
        {"ours, launcher runs", true,
         Read::ofData(R"({"mcpServers": {"jev": {"mine": true, "command": "/ok/jev-mcp.sh"}}})"), State::connected},
        {"ours, another command form", true,
         Read::ofData(R"({"mcpServers": {"jev": {"mine": true, "command": "/gone/jev-mcp.sh.bak"}}})"),
         State::connected},
        {"ours, no command", true, Read::ofData(R"({"mcpServers": {"jev": {"mine": true}}})"), State::connected},
    };
    // The row's label is printed on failure, since all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(CDR::classify(c.installed, c.read, "jev", ours, runs), c.state) << c.what;
}

TEST(ClaudeDesktopReach, RawValuesRoundTripAndFixability) {
    // Pairs with the list below by position, so a new state has to be added to both at the same
    // place. A state left out of the lists is not checked.
    const State all[] = {State::notInstalled, State::connected, State::missing, State::launcherMissing,
                         State::blocked, State::unreadable, State::nameTaken};
    const char* raw[] = {"not-installed", "connected", "missing", "launcher-missing", "blocked", "unreadable",
                         "name-taken"};
    for (std::size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(CDR::rawValue(all[i]), raw[i]);
        // Goes back from text to state, so no two states can share a text.
        EXPECT_EQ(CDR::fromRawValue(raw[i]), all[i]);
        EXPECT_EQ(CDR::fixable(all[i]), all[i] == State::missing || all[i] == State::launcherMissing) << raw[i];
    }
    // The match is case-sensitive, and an unknown text gives no value instead of a default state.
    EXPECT_EQ(CDR::fromRawValue("Connected"), std::nullopt);
}

// The name is passed in, here "Owl", so a sentence with a fixed name would fail.
TEST(ClaudeDesktopReach, MessagesNameTheAssistant) {
    const std::string lead = "Claude chat and CoWork: not connected. ";
    struct Case {
        State state;
        // Adds the advice to quit and reopen for the connected state. An app that is not installed
        // gets an empty sentence even when this is set.
        bool restart;
        std::string sentence;
    } cases[] = {
        {State::notInstalled, true, ""},
        {State::connected, false, "Claude chat and CoWork: connected."},
        {State::connected, true,
         "Claude chat and CoWork: connected. Quit Claude fully (Claude menu, Quit) and open it again to load Owl."},
        {State::missing, false, lead + "Owl is missing from the Claude app's settings."},
        {State::launcherMissing, false, lead + "The file Claude starts Owl with has gone."},
        {State::blocked, false,
         lead + "The file's permissions did not let Owl open the Claude app's settings. Check that the Claude app's "
                "settings file belongs to you and that you can change it, then choose Fix."},
        {State::unreadable, false,
         lead + "The Claude app's settings file is not valid JSON, so Owl left it alone. Open Claude, Settings, "
                "Developer, Edit config to repair it."},
        {State::nameTaken, false, lead + "Claude already has another connection named Owl."},
    };
    for (const auto& c : cases) EXPECT_EQ(CDR::message(c.state, "Owl", c.restart), c.sentence);
}

TEST(ClaudeDesktopReach, RestartIsNeededOnlyWhenWeWroteAfterClaudeStarted) {
    using namespace std::chrono;
    // Fixed points on the clock keep the test independent of the current time; only their order
    // matters.
    const auto nine = CDR::Clock::time_point(hours(9));
    const auto ten = CDR::Clock::time_point(hours(10));
    const auto tenFive = ten + minutes(5);
    // Written at 10:00 with the app running since 9:00: it read its settings before the entry
    // existed. Started at 10:05 it has already seen the entry.
    EXPECT_TRUE(CDR::needsRestart(ten, nine));
    EXPECT_FALSE(CDR::needsRestart(ten, tenFive));
    // With either time unknown, no restart is asked for, so the user is not told to quit without a
    // reason.
    EXPECT_FALSE(CDR::needsRestart(ten, std::nullopt));
    EXPECT_FALSE(CDR::needsRestart(std::nullopt, nine));
}

TEST(ClaudeDesktopReach, RowCarriesTheStateForThePage) {
    // Compares the whole object, so an added or renamed field fails here.
    EXPECT_EQ(CDR::detectRow(State::blocked, "m"),
              (Json{{"surface", "claude-desktop"}, {"available", true}, {"on", false}, {"drift", false},
                    {"reach", "blocked"}, {"reachMessage", "m"}, {"fixable", true}}));
    // Only an app that is not installed makes the row unavailable; blocked above is still
    // available, though not on.
    const Json none = CDR::detectRow(State::notInstalled, "");
    EXPECT_EQ(none["available"], false);
    EXPECT_EQ(none["fixable"], false);
    EXPECT_EQ(CDR::detectRow(State::connected, "")["on"], true);
}

class ClaudeDesktopRead : public Scratch {};

TEST_F(ClaudeDesktopRead, ReadsConfirmAccessAbsenceDoesNot) {
    // One memory serves all the reads and keeps what it learns, so the reads that must not confirm
    // access come first.
    CDR::Memory memory;
    EXPECT_EQ(CDR::readConfig(root_ / "none.json", memory).kind, Read::Kind::absent);
    EXPECT_FALSE(memory.accessConfirmed());
    // A folder under the file's name makes the read fail without touching permissions, which would
    // not stop a test run as root.
    fs::create_directories(root_ / "folder.json");
    const Read folder = CDR::readConfig(root_ / "folder.json", memory);
    EXPECT_EQ(folder.kind, Read::Kind::failed);
    EXPECT_FALSE(memory.accessConfirmed());
    const Read data = CDR::readConfig(file("c.json", "{}"), memory);
    EXPECT_EQ(data.kind, Read::Kind::data);
    EXPECT_EQ(data.bytes, "{}");
    // Only bytes actually read prove that the file can be opened. Absence and failure left this
    // false.
    EXPECT_TRUE(memory.accessConfirmed());
    // Gives true the first time and false afterwards, so a caller can set up its watch just once.
    EXPECT_TRUE(memory.startWatching());
    EXPECT_FALSE(memory.startWatching());
}

}  // namespace
}  // namespace jev::surfaces::test
