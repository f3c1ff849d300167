// One copy of the guidance under any of our names, the stranded TOML heal, and hook groups.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fileguard/guidance_dedup.h"

namespace jev::fileguard::test {
namespace {

namespace gd = jev::GuidanceDedup;
using nlohmann::json;

// Checks how guidance blocks are merged into one, how orphaned TOML server tables are cut out, and
// how hook groups are read and merged. The larger tests run a table of named cases through one
// GuidanceDedup call and compare the whole result, so one stray blank line fails a case. Small
// builders produce the marker lines and hook groups for inputs and expected values alike.
// Ownership follows names and script paths, and what belongs to others must come through
// unchanged.
std::string hashStart(const std::string& name) { return "# JEV DOMO MANAGED START " + name; }
std::string hashEnd(const std::string& name) { return "# JEV DOMO MANAGED END " + name; }
// No newline follows the end line, so each case spells out the line breaks around a block.
std::string blk(const std::string& name, const std::string& body) {
    return hashStart(name) + "\n" + body + "\n" + hashEnd(name);
}
std::string mdBlock(const std::string& name, const std::string& body) {
    return "<!-- JEV DOMO MANAGED START " + name + " -->\n" + body + "\n<!-- JEV DOMO MANAGED END " + name + " -->";
}

// Folds a returned text and a thrown Unsafe into one string, so one expected column holds both;
// other exceptions pass through and fail the test.
template <typename Fn>
std::string outcome(Fn&& fn) {
    try {
        return fn();
    } catch (const ManagedText::Unsafe& unsafe) {
        return "Unsafe: " + unsafe.message();
    }
}
std::string unsafe(const char* sentence) { return std::string("Unsafe: ") + sentence; }

// All three names share the prefix jev-domo-, so the prefix alone cannot decide ownership: M is
// passed as the current name, R in the retired list, and O in neither.
const std::string M = "jev-domo-jev";    // the current name
const std::string R = "jev-domo-old";    // a retired name
const std::string O = "jev-domo-other";  // another install
const std::string NEW = blk(M, "url = \"new\"");

TEST(GuidanceDedupConsolidate, OneCopyAtThePlaceOfTheFirst) {
    // Two cases put this exact text into the file; it must come out as plain text and not be
    // swapped for the block.
    const std::string placeholder(gd::blockPlaceholder);
    struct Case {
        const char* what;
        std::string original;
        std::string expected;
        std::string block = NEW;
    };
    // With R, middle, M and tail, the new block takes R's place and M goes with one of its blank
    // lines, so middle and tail stay one blank line apart. In the CRLF Markdown case the old end
    // line goes together with its carriage return, hence the bare newline before the untouched
    // CRLF blank line. Nested blocks are refused whichever install owns the outer one.
    const std::vector<Case> cases = {
        {"current block only: replaced in place, blank lines kept", "top\n\n" + blk(M, "old") + "\n\nbottom\n",
         "top\n\n" + NEW + "\n\nbottom\n"},
        {"retired copy on top, current further down: the lower copy and the blank line before it go",
         blk(R, "a") + "\n\nmiddle\n\n" + blk(M, "b") + "\n\ntail\n", NEW + "\n\nmiddle\n\ntail\n"},
        {"adjacent copies without a blank line collapse", "x\n" + blk(R, "a") + "\n" + blk(M, "b") + "\ny\n",
         "x\n" + NEW + "\ny\n"},
        {"copies separated by one blank line collapse without a double blank line",
         blk(M, "a") + "\n\n" + blk(R, "b") + "\n\n" + blk(O, "theirs") + "\n",
         NEW + "\n\n" + blk(O, "theirs") + "\n"},
        {"another install's block stays where it stands", blk(O, "theirs") + "\n\nmid\n\n" + blk(M, "old") + "\n",
         blk(O, "theirs") + "\n\nmid\n\n" + NEW + "\n"},
        {"a name that only begins with ours is another install's",
         blk(M + "x", "theirs") + "\n\n" + blk(M, "old") + "\n", blk(M + "x", "theirs") + "\n\n" + NEW + "\n"},
        {"unprefixed and nameless blocks are ours",
         blk("legacy", "a") + "\n\n# JEV DOMO MANAGED START\nz\n# JEV DOMO MANAGED END\n", NEW + "\n"},
        {"no block of ours: appended after one blank line, text trimmed", "\n\ntext\n\n\n", "text\n\n" + NEW + "\n"},
        {"only another install's block: ours appended", blk(O, "theirs") + "\n",
         blk(O, "theirs") + "\n\n" + NEW + "\n"},
        {"empty file", "", NEW + "\n"},
        {"CRLF Markdown file: replaced in place, the lines around keep their ends",
         "top\r\n\r\n<!-- JEV DOMO MANAGED START " + M + " -->\r\nold\r\n<!-- JEV DOMO MANAGED END " + M +
             " -->\r\n\r\nafter\r\n",
         "top\r\n\r\n" + mdBlock(M, "new") + "\n\r\nafter\r\n", mdBlock(M, "new")},
        {"CRLF comment line: the name carries the carriage return, so that block is left alone",
         "x\r\n" + hashStart(M) + "\r\nold\r\n" + hashEnd(M) + "\r\n",
         "x\r\n" + hashStart(M) + "\r\nold\r\n" + hashEnd(M) + "\n\n" + NEW + "\n"},
        {"a file line that reads like the placeholder is only text", placeholder + "\n" + blk(M, "old") + "\n",
         placeholder + "\n" + NEW + "\n"},
        {"the placeholder inside a line is only text", "a" + placeholder + "b\n" + blk(M, "old") + "\n",
         "a" + placeholder + "b\n" + NEW + "\n"},
        {"start word without end word", blk(M, "a") + "\n" + hashStart(R) + "\n", unsafe(gd::kConsolidateIncomplete)},
        {"end line with no start", hashEnd(R) + "\n" + hashStart(M) + "\n", unsafe(gd::kConsolidateEndBeforeStart)},
        {"a line with both words never closes", hashStart(M) + " " + hashEnd(M) + "\n",
         unsafe(gd::kConsolidateUnclosed)},
        {"a block inside our block", hashStart(M) + "\n" + blk(R, "x") + "\n" + hashEnd(M) + "\n",
         unsafe(gd::kConsolidateEndBeforeStart)},
        {"our block inside another install's block", hashStart(O) + "\n" + blk(M, "x") + "\n" + hashEnd(O) + "\n",
         unsafe(gd::kConsolidateEndBeforeStart)},
    };
    for (const auto& c : cases) {
        // The block is handed over with white space around it while the expected texts hold it
        // bare, so the cases that write it also check the trimming. No input contains
        // legacy-unused: a listed name may be absent.
        EXPECT_EQ(outcome([&] { return gd::consolidatedBlock(c.original, M, {R, "legacy-unused"}, "\n " + c.block + "\n\n"); }),
                  c.expected)
            << c.what;
    }
}

TEST(GuidanceDedupHeal, StrandedServerTablesGo) {
    // The server name is what follows jev-domo- in the marker: an orphaned end line of
    // jev-domo-assistant condemns the tables under mcp_servers.assistant.
    const std::set<std::string> markers = {"jev-domo-jev", "jev-domo-assistant"};
    struct Case {
        const char* what;
        std::string original;
        std::string expected;
    };
    // Removal runs from the jev header to the header of other. The command, the env sub-table, the
    // end line and the blank lines among them go, but the comment stays and so lands right above
    // [mcp_servers.other].
    const std::string codex =
        "model = \"o3\"\n\n[mcp_servers.jev]\ncommand = \"/x/launcher\"\n# kept comment\n[mcp_servers.jev.env]\n"
        "KEY = \"v\"\n\n# JEV DOMO MANAGED END jev-domo-jev\n\n[mcp_servers.other]\ncommand = \"y\"\n";
    // A table goes when an end line has no open start and its name is in the set. Without such a
    // line the text comes back byte for byte, outer blank lines included, which is why those cases
    // repeat the input. For jevx the end line goes but the table stays, since server names are
    // compared whole.
    const std::vector<Case> cases = {
        {"server table, sub-table and lines under them go; comments stay; the next table ends it", codex,
         "model = \"o3\"\n\n# kept comment\n[mcp_servers.other]\ncommand = \"y\"\n"},
        {"quoted names, double brackets and a trailing comment",
         "[mcp_servers.\"assistant\"] # ours\nurl = 1\n[[mcp_servers.\"assistant\".tools]]\nx = 2\n"
         "# JEV DOMO MANAGED END jev-domo-assistant\n[profile]\nname = \"p\"\n",
         "[profile]\nname = \"p\"\n"},
        {"a server whose name only starts with the stranded one stays",
         "[mcp_servers.jevx]\nurl = 1\n# JEV DOMO MANAGED END jev-domo-jev\n", "[mcp_servers.jevx]\nurl = 1\n"},
        {"a bare mcp_servers table ends the removal",
         "[mcp_servers.jev]\na = 1\n[mcp_servers]\nb = 2\n# JEV DOMO MANAGED END jev-domo-jev\n",
         "[mcp_servers]\nb = 2\n"},
        {"every line stranded", "\n[mcp_servers.jev]\ncommand = \"x\"\n\n# JEV DOMO MANAGED END jev-domo-jev\n", ""},
        {"a stray end line of another name stays, and the text is unchanged",
         "\n\nx = 1\n# JEV DOMO MANAGED END jev-domo-foreign\n[mcp_servers.foreign]\n\n",
         "\n\nx = 1\n# JEV DOMO MANAGED END jev-domo-foreign\n[mcp_servers.foreign]\n\n"},
        {"an end line that closes a block is not stray",
         "# JEV DOMO MANAGED START jev-domo-jev\n[mcp_servers.jev]\n# JEV DOMO MANAGED END jev-domo-jev\n \n",
         "# JEV DOMO MANAGED START jev-domo-jev\n[mcp_servers.jev]\n# JEV DOMO MANAGED END jev-domo-jev\n \n"},
        {"CRLF end line: the name carries the carriage return and matches no marker",
         "[mcp_servers.jev]\r\n# JEV DOMO MANAGED END jev-domo-jev\r\n",
         "[mcp_servers.jev]\r\n# JEV DOMO MANAGED END jev-domo-jev\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(gd::healingStrandedTOML(c.original, markers), c.expected) << c.what;
}

TEST(GuidanceDedupHeal, TableHeaders) {
    struct Case {
        const char* line;
        bool header;
    };
    // A comma or an equals sign in the brackets rules a line out, so an array row such as [a,b] is
    // no header. Bracket counts need not agree: [[a] passes, while [a]]] fails. After the closing
    // bracket a comment is accepted, other text is not.
    const std::vector<Case> cases = {
        {"[a]", true},           {"[[a.b]]", true},     {"  [a.\"b c\"]  # note", true}, {"\t[a]\t", true},
        {"[a=b]", false},        {"[a,b]", false},      {"[]", false},                   {"a = [1]", false},
        {"[a] x", false},        {"# [a]", false},      {"[[a]", true},                  {"[a]]]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gd::isTomlTableHeader(c.line), c.header) << c.line;
}

// The folder name holds a space, so a shell needs the script path in quotes, as ourCommand writes
// it.
const std::string kHooks = "/home/u/.local/share/Jev Domo/hooks";
std::string ourCommand(const std::string& script, const std::string& server) {
    return "'" + kHooks + "/" + script + "' '" + server + "'";
}
// The matcher key is left out when empty because the merge test compares whole JSON values, where
// an extra key would make two groups differ.
json group(const std::vector<std::string>& commands, const std::string& matcher = "") {
    json hooks = json::array();
    for (const auto& command : commands) hooks.push_back({{"type", "command"}, {"command", command}});
    json out = {{"hooks", hooks}};
    if (!matcher.empty()) out["matcher"] = matcher;
    return out;
}

TEST(GuidanceDedupHooks, Commands) {
    struct Case {
        const char* what;
        json group;
        std::vector<std::string> expected;
    };
    // A hooks list made of objects is used even when it is empty, and the group's own command c is
    // then ignored. One non-object makes the list unusable, and the answer falls back to c. An
    // entry whose command is a number is skipped without spoiling the list.
    const std::vector<Case> cases = {
        {"not an object", json::array({"a"}), {}},
        {"a string", "cmd", {}},
        {"hooks list wins over the group's own command",
         {{"hooks", {{{"command", "a"}}, {{"command", "b"}}}}, {"command", "c"}},
         {"a", "b"}},
        {"hooks entries without a string command are skipped",
         {{"hooks", {{{"type", "x"}}, {{"command", 5}}, {{"command", "a"}}}}},
         {"a"}},
        {"hooks list with a non-object: the group's own command", {{"hooks", {{{"command", "a"}}, "x"}}, {"command", "c"}},
         {"c"}},
        {"flat format", {{"command", "c"}}, {"c"}},
        {"hooks of another type", {{"hooks", "x"}}, {}},
        {"an empty hooks list", {{"hooks", json::array()}, {"command", "c"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(gd::commands(c.group), c.expected) << c.what;
    EXPECT_TRUE(gd::isOurs(group({"x", ourCommand("jev-onboard-inject.sh", "jev")}), kHooks));
    EXPECT_FALSE(gd::isOurs(group({"x"}), kHooks));
    EXPECT_FALSE(gd::isOurs(group({"x"}), ""));
    // Recall is recognised by the script's name in a folder that is not ours, so this test needs
    // no hooks folder as isOurs does.
    EXPECT_TRUE(gd::isRecall(group({"/elsewhere/jev-recall-first.sh"})));
    EXPECT_FALSE(gd::isRecall(json{{"command", 1}}));
}

TEST(GuidanceDedupHooks, MergedGroupsKeepTheOperatorsAhead) {
    const json user = group({"echo mine"}, "Bash");
    const json userFlat = {{"command", "notify-send hi"}};
    const json oldOnboard = group({ourCommand("jev-onboard-inject.sh", "old")});
    const json oldRecall = group({ourCommand("jev-recall-first.sh", "old")});
    // In the wrapped forms our script path stands inside a longer command, so the group counts as
    // the operator's although it runs our script.
    const json wrapped = group({"bash -c \"" + ourCommand("jev-recall-first.sh", "jev") + " | tee /tmp/log\""});
    const json wrapped2 = group({"nice " + ourCommand("jev-recall-first.sh", "jev")});
    const json onboard = group({ourCommand("jev-onboard-inject.sh", "jev")});
    const json recall = group({ourCommand("jev-recall-first.sh", "jev")});
    const json ours = json::array({recall, onboard});
    struct Case {
        const char* what;
        json existing;
        json expected;
    };
    // For user, wrapped, oldOnboard the old onboard group goes, the wrapped recall stays second,
    // and of ours just onboard is added; adding recall too would run it twice. With wrapped, user,
    // wrapped2 the second wrapper is dropped, which again leaves one recall.
    const std::vector<Case> cases = {
        {"no existing groups", json::array(), ours},
        {"existing not a list", json::object(), ours},
        {"the operator's groups stay ahead of ours", json::array({user, userFlat}),
         json::array({user, userFlat, recall, onboard})},
        {"our previous groups are replaced", json::array({oldOnboard, user, oldRecall}),
         json::array({user, recall, onboard})},
        {"a wrapped recall group stays at its place and ours brings no recall",
         json::array({user, wrapped, oldOnboard}), json::array({user, wrapped, onboard})},
        {"only the first wrapped recall group stays", json::array({wrapped, user, wrapped2}),
         json::array({wrapped, user, onboard})},
    };
    for (const auto& c : cases) EXPECT_EQ(gd::mergedGroups(c.existing, ours, kHooks), c.expected) << c.what;
}

TEST(GuidanceDedupHooks, ServerNamesInHooks) {
    // A name is taken when our quoted script path is followed by a quoted word that is not empty;
    // the tab before old-name and the flag after it do no harm. Another folder, an open quote or a
    // bare word gives nothing. The 5 in Mixed spoils that event's whole list, so mixed is missing
    // from the result although its group is well formed.
    const json hooks = {
        {"SessionStart", {group({ourCommand("jev-onboard-inject.sh", "jev")})}},
        {"UserPromptSubmit",
         {group({"'" + kHooks + "/jev-recall-first.sh' \t 'old-name' --fast"}),
          group({"'/elsewhere/jev-recall-first.sh' 'not-ours'"}),
          group({"'" + kHooks + "/jev-recall-first.sh' 'unclosed"}),
          group({"'" + kHooks + "/jev-recall-first.sh' ''"}),
          group({"'" + kHooks + "/jev-recall-first.sh' unquoted"})}},
        {"Flat", {{{"command", ourCommand("jev-recall-first.sh", "flat")}}}},
        {"Mixed", {group({ourCommand("jev-recall-first.sh", "mixed")}), 5}},
        {"NotAList", "x"},
    };
    EXPECT_EQ(gd::serverNamesInHooks(hooks, kHooks), (std::set<std::string>{"jev", "old-name", "flat"}));
    EXPECT_TRUE(gd::serverNamesInHooks(json::array(), kHooks).empty());
}

}  // namespace
}  // namespace jev::fileguard::test
