// The two runs of a restore script, with small scripts of the test's own: what counts as a describe answer, what
// the script's environment holds, how the password reaches it, and a flood on standard error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process_runner.h"
#include "restore/backup_archives.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using jev::test::ScopedEnv;
using jev::test::TempDir;

namespace jev {
namespace {

// Runs real bash scripts through the system's process runner. The archive only has to exist as a
// path, since the scripts never open it.
class ScriptRuns : public ::testing::Test {
protected:
    TempDir root{"jevrestorescript"};
    fs::path archive = root.write("jev-backup-nova-20250102-030405.zip", "not read by these scripts");

    // Each call overwrites the same restore.sh, so a script must be run before the next one is
    // written.
    fs::path script(const std::string& body) { return root.write("restore.sh", "#!/bin/bash\n" + body + "\n"); }
    // Returns the raw text of the run; parseDescribe then decides whether it is an answer.
    std::string describe(const std::string& body, const std::optional<std::string>& password = std::nullopt) {
        return describeArchiveProcess(systemProcessRunner(), script(body), archive, root.path(), password);
    }
};

TEST_F(ScriptRuns, OnlyAZeroExitGivesItsStandardOutput) {
    struct Case {
        std::string body;
        std::optional<std::string> answer;  // none: no describe answer
    };
    // An answer needs both a zero exit and standard output that is one JSON object. Trailing words
    // spoil the JSON, an array is no object, the byte 0xff is not valid UTF-8, and a script ended
    // by a signal has no zero exit. Noise on standard error does no harm.
    const std::vector<Case> cases = {
        {R"(echo '{"jev":"Nova"}')", "Nova"},
        {R"(echo '{"jev":"Nova"}'; echo 'trailing words')", std::nullopt},
        {R"(echo '{"jev":"Nova"}'; exit 1)", std::nullopt},
        {R"(echo '[{"jev":"Nova"}]')", std::nullopt},
        {R"(echo 'noise on stderr' >&2; echo '{"jev":"Nova"}')", "Nova"},
        {R"(printf '\xff{}')", std::nullopt},
        {R"(kill -TERM $$)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseDescribe(describe(c.body));
        // This must be an ASSERT: the lines below read c.answer whenever something was parsed.
        ASSERT_EQ(parsed.has_value(), c.answer.has_value()) << c.body;
        if (parsed) {
            EXPECT_EQ(answerText(*parsed, "jev"), *c.answer);
        }
    }
}

TEST_F(ScriptRuns, TheArgumentsAndTheWorkingFolderAreTheScriptsOwn) {
    const std::string out = describe(R"(printf '{"args":["%s","%s"],"cwd":"%s","n":%d}' "$1" "$2" "$PWD" "$#")");
    const auto answer = parseDescribe(out);
    ASSERT_TRUE(answer) << out;
    EXPECT_EQ((*answer)["args"], Json::array({archive.string(), "--describe"}));
    EXPECT_EQ((*answer)["n"], 2);
    EXPECT_EQ((*answer)["cwd"], fs::canonical(root.path()).string());
}

// The password is read from the descriptor the script inherits; an inherited JEV_BACKUP_PASSWORD is never seen.
TEST_F(ScriptRuns, ThePasswordComesThroughADescriptorAndNeverThroughTheEnvironment) {
    ScopedEnv inherited("JEV_BACKUP_PASSWORD", std::string("from whoever started the app"));
    // The form ${NAME-unset} gives "unset" only for an absent variable, so an empty one would be
    // noticed. The last check counts matches in the script's own /proc environment; grep exits 1
    // on a count of 0, hence the "|| true".
    const std::string body = R"SH(
seen="${JEV_BACKUP_PASSWORD-unset}"
typed=""
if [ -n "${JEV_BACKUP_PASSWORD_FD:-}" ]; then typed="$(cat <&"$JEV_BACKUP_PASSWORD_FD")"; fi
environ="$(tr '\0' '\n' </proc/$$/environ | grep -c 'spaces kept' || true)"
printf '{"seen":"%s","typed":"%s","fd":"%s","environ":%d}' "$seen" "$typed" "${JEV_BACKUP_PASSWORD_FD-}" "$environ")SH";

    const auto none = parseDescribe(describe(body));
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)["seen"], "unset");
    EXPECT_EQ((*none)["typed"], "");
    EXPECT_EQ((*none)["fd"], "");

    const auto given = parseDescribe(describe(body, std::string("  spaces kept  ")));
    ASSERT_TRUE(given);
    EXPECT_EQ((*given)["seen"], "unset");
    EXPECT_EQ((*given)["typed"], "  spaces kept  ");
    // Descriptor 0 is standard input, so the password is piped in and the environment names only
    // the descriptor.
    EXPECT_EQ((*given)["fd"], "0");
    EXPECT_EQ((*given)["environ"], 0) << "the password is in the script's /proc environ";
}

// 10485760 bytes is far more than a pipe holds. If standard error were not read while the script
// runs, the script would block on writing and never reach its echo.
TEST_F(ScriptRuns, TenMegabytesOnStandardErrorDoNotHoldTheRunUp) {
    const std::string out =
        describe(R"(head -c 10485760 /dev/zero | tr '\0' 'e' >&2; echo '{"jev":"Flood"}')");
    const auto answer = parseDescribe(out);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answerText(*answer, "jev"), "Flood");
}

TEST_F(ScriptRuns, ARestoreRunReportsItsExitAndItsLastNonBlankLine) {
    struct Case {
        std::string body;
        RestoreRunAnswer expected;
    };
    // Unlike a describe, a restore run also takes its text from standard error: "Restored Nova."
    // is written there, and the blank lines after it are passed over. The last case shows that the
    // second argument is --yes.
    const std::vector<Case> cases = {
        {"echo Stopping; echo 'Restored Nova.' >&2; printf '\\n  \\n\\n'", {true, "Restored Nova."}},
        {"echo 'Nothing was restored: it is damaged.'; exit 3", {false, "Nothing was restored: it is damaged."}},
        {"exit 0", {true, ""}},
        {"[ \"$2\" = --yes ] && echo 'asked to restore' || echo \"asked: $2\"", {true, "asked to restore"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runRestoreProcess(systemProcessRunner(), script(c.body), archive, root.path(), std::nullopt), c.expected)
            << c.body;
    // A working folder that does not exist must come back as a failed answer with a reason, not as
    // an exception or an empty text.
    const RestoreRunAnswer gone =
        runRestoreProcess(systemProcessRunner(), script("true"), archive, root.path() / "no-such-folder", std::nullopt);
    EXPECT_FALSE(gone.ok);
    EXPECT_FALSE(gone.detail.empty());
}

}  // namespace
}  // namespace jev
