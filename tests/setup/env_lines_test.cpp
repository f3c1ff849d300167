// The one .env line rewriter: which lines count, how the file ends, what is refused, and the file's mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/env_lines.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

// Checks the .env rewriter at two levels. rewrittenEnvText takes text and key and value pairs and
// gives the new text back, so the first two tests compare strings alone. rewriteEnvLine and
// rewriteEnvLines apply the same kind of change to a file and return nullopt on success or a
// message on failure. The last two tests therefore work in a temporary folder, where they check
// the bytes, the mode and that a refused call leaves everything as it was.
TEST(EnvLines, OneKeyIsSetByTheLineRules) {
    struct Row {
        const char* why;
        std::string before, after;
    } rows[] = {
        {"only the key's line changes, the final line feed stays", "A=1\nCOMPOSE_PROJECT_NAME=old\n",
         "A=1\nCOMPOSE_PROJECT_NAME=new\n"},
        {"trailing empty lines go before the appended line", "A=1\n\n\n\n", "A=1\nCOMPOSE_PROJECT_NAME=new\n"},
        {"an empty file", "", "COMPOSE_PROJECT_NAME=new\n"},
        {"no final line feed", "A=1", "A=1\nCOMPOSE_PROJECT_NAME=new\n"},
        {"every line of the key is replaced", "COMPOSE_PROJECT_NAME=a\nB=2\nCOMPOSE_PROJECT_NAME=b\n",
         "COMPOSE_PROJECT_NAME=new\nB=2\nCOMPOSE_PROJECT_NAME=new\n"},
        {"a longer key that starts with the key is another key", "COMPOSE_PROJECT_NAME_OLD=x\n",
         "COMPOSE_PROJECT_NAME_OLD=x\nCOMPOSE_PROJECT_NAME=new\n"},
        {"blanks, export and comments are not the key's lines",
         " COMPOSE_PROJECT_NAME=a\nexport COMPOSE_PROJECT_NAME=b\n#COMPOSE_PROJECT_NAME=c\n",
         " COMPOSE_PROJECT_NAME=a\nexport COMPOSE_PROJECT_NAME=b\n#COMPOSE_PROJECT_NAME=c\nCOMPOSE_PROJECT_NAME=new\n"},
        {"a key without = is not the key's line", "COMPOSE_PROJECT_NAME\n",
         "COMPOSE_PROJECT_NAME\nCOMPOSE_PROJECT_NAME=new\n"},
        {"CRLF lines keep their carriage returns; the replaced line loses its own",
         "A=1\r\nCOMPOSE_PROJECT_NAME=old\r\nB=2\r\n", "A=1\r\nCOMPOSE_PROJECT_NAME=new\nB=2\r\n"},
        {"a lone CR is part of a line, not an empty one", "A=1\n\r\n", "A=1\n\r\nCOMPOSE_PROJECT_NAME=new\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(rewrittenEnvText(r.before, {{"COMPOSE_PROJECT_NAME", "new"}}), r.after);
    }
}

TEST(EnvLines, SeveralKeysAreSetInOrderAndValuesAreWrittenAsGiven) {
    // The first key is found and replaced where it stands, the second is not there and goes to the
    // end. The input lacks a final line feed, so one has to be added before the appended line.
    EXPECT_EQ(rewrittenEnvText("JEV_DOMO_RUNTIME=docker\nJEV_DOMO_RUNTIME_X=1",
                               {{"JEV_DOMO_RUNTIME", "native"}, {"JEV_MIGRATE_FROM_DOCKER", "1"}}),
              "JEV_DOMO_RUNTIME=native\nJEV_DOMO_RUNTIME_X=1\nJEV_MIGRATE_FROM_DOCKER=1\n");
    // Quotes, $, = and # go through with no quoting or escaping added.
    EXPECT_EQ(rewrittenEnvText("", {{"JEV_DISPLAY_NAME", "\"Ada\" $HOME a=b #x"}}),
              "JEV_DISPLAY_NAME=\"Ada\" $HOME a=b #x\n");
}

TEST(EnvLines, TheFileIsReplacedPrivatelyAndAMissingOneIsNotCreated) {
    test::TempDir dir("envlines");
    const fs::path env = dir.path() / ".env";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // rewriter reads it. The mode is then set to 0644, so the 0600 expected below can only come
    // from the rewrite.
    std::ofstream(env) << "JEV_UI_TOKEN=t\n";
    ::chmod(env.c_str(), 0644);
    EXPECT_EQ(rewriteEnvLine(env, "JEV_OPERATOR_NAME", "Sam"), std::nullopt);
    EXPECT_EQ(test::readText(env), "JEV_UI_TOKEN=t\nJEV_OPERATOR_NAME=Sam\n");
    struct stat st {};
    ASSERT_EQ(::stat(env.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << ".env holds the runtime's secrets";

    const fs::path missing = dir.path() / "none" / ".env";
    EXPECT_NE(rewriteEnvLine(missing, "A", "1"), std::nullopt);
    EXPECT_FALSE(fs::exists(missing));
    // Here the folder exists and only the file is missing, so an ordinary open for writing would
    // have created it.
    EXPECT_NE(rewriteEnvLine(dir.path() / ".env2", "A", "1"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / ".env2"));
}

TEST(EnvLines, AValueThatWouldBreakTheLineIsRefusedAndNothingIsWritten) {
    test::TempDir dir("envlines");
    const fs::path env = dir.path() / ".env";
    const std::string before = "JEV_DISPLAY_NAME=Ada\nJEV_ADMIN_PASSWORD=secret\n";
    std::ofstream(env) << before;
    // A line feed would start a second setting, here a new admin password. The last value needs
    // its length given, since a plain literal would end at the NUL: three letters, the NUL and B
    // make 5.
    for (const std::string value : {std::string("Ada\nJEV_ADMIN_PASSWORD=x"), std::string("Ada\rB"),
                                    std::string("Ada\0B", 5)}) {
        // The good pair comes first on purpose: a rewriter that saved pair by pair would have
        // added JEV_OPERATOR_NAME before it met the bad value.
        const auto failure = rewriteEnvLines(env, {{"JEV_OPERATOR_NAME", "Sam"}, {"JEV_DISPLAY_NAME", value}});
        ASSERT_NE(failure, std::nullopt);
        EXPECT_NE(failure->find("JEV_DISPLAY_NAME"), std::string::npos) << *failure;
        EXPECT_EQ(test::readText(env), before) << "not even the other key is written";
    }
    EXPECT_TRUE(envValueFits("Ada Lovelace \t=#"));
}

}  // namespace
}  // namespace jev
