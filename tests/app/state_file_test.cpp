// The runtime's .env, the support folders and the application's state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/features/models_api.h"
#include "app/features/setup_api.h"
#include "app/files.h"
#include "app/log.h"
#include "app/pretty_json.h"
#include "support/app_fixture.h"
#include "support/odd_files.h"
#include "support/owned_state_seam.h"

namespace fs = std::filesystem;
using jev::Json;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
// private regular file with st_mode 0100600 compares equal to 0600. A failed stat is recorded as a
// test failure but does not stop the function, which still returns a value.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The result of readFile is dereferenced unchecked, so pass only a file that exists and can be
// read. Text that is not JSON makes parse throw, which ends the calling test as failed.
Json readJson(const fs::path& p) { return Json::parse(*jev::readFile(p)); }

}  // namespace

TEST(EnvValue, ParsesLinesAsTheRuntimeWritesThem) {
    struct Case {
        const char* env;
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"K=\nK=later\n", "K", "later"},               // an empty value gives nothing; the later line wins
        {"K=\"\"\n", "K", ""},                         // only quotes: empty text, not absent
        {"K='inside'\n", "K", "inside"},
        {"K=\"inside\"\n", "K", "inside"},
        {"K==x\n", "K", "=x"},                         // further "=" belong to the value
        {"  K= spaced value  \n", "K", " spaced value"},  // the line is trimmed, the value keeps its inner space
        {"#K=commented\nK=real\n", "K", "real"},
        {"K =x\n", "K", std::nullopt},                 // a space before "=" makes another key
        {"==K=v\n", "K", "v"},                         // leading "=" signs are dropped
        {"K=first\nK=second\n", "K", "first"},
        {"OTHER=1\n", "K", std::nullopt},
        {"k=lower\n", "K", std::nullopt},              // keys are case-sensitive
        {"no equals sign\nK=v", "K", "v"},
        {"K=a=b=c\r\n", "K", "a=b=c\r"},               // only line feeds split lines
        {"", "K", std::nullopt},
        {"K=v\nOTHER=caf\xE9\n", "K", std::nullopt},  // not UTF-8: the whole file reads as unreadable
    };
    // Each row gets its own application and deploy folder, so nothing remembered from one .env can
    // answer for the next.
    for (const auto& c : cases) {
        AppFixture f;
        f.stageDeploy();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the application looks for it. stageDeploy must come first, because ofstream
        // does not create folders.
        std::ofstream(f.deploy() / ".env") << c.env;
        auto& app = f.make();
        // Without a deploy folder every lookup gives nullopt, and the rows that expect nullopt
        // would then pass without their text being parsed at all.
        app.supportFiles().setDeployDir(f.deploy());
        EXPECT_EQ(app.supportFiles().envValue(c.key), c.expected) << "env: " << c.env;
    }
}

TEST(EnvValue, AbsentWithoutDeployFolderOrFile) {
    AppFixture f;
    auto& app = f.make();
    EXPECT_EQ(app.supportFiles().envValue("JEV_DOMO_API_PORT"), std::nullopt);
    app.supportFiles().setDeployDir(f.deploy());  // the folder does not exist
    EXPECT_EQ(app.supportFiles().envValue("JEV_DOMO_API_PORT"), std::nullopt);
    // Neither level exists yet, so this one call creates the deploy folder and, inside it, a
    // folder named .env.
    fs::create_directories(f.deploy() / ".env");  // a folder where the file should be
    EXPECT_EQ(app.supportFiles().envValue("JEV_DOMO_API_PORT"), std::nullopt);
}

// The comparison is exact and case-sensitive, so "Native" selects docker just as "Docker" does.
// The last two rows differ because a bare "=" counts as no value, which leaves the native default,
// while a pair of quotes gives empty text, which is present but is not "native".
TEST(EnvValue, RuntimeModeIsNativeOnlyWhenAbsentOrExactlyNative) {
    struct Case {
        const char* env;
        const char* mode;
    } cases[] = {{"", "native"},
                 {"JEV_DOMO_RUNTIME=native\n", "native"},
                 {"JEV_DOMO_RUNTIME=Docker\n", "docker"},
                 {"JEV_DOMO_RUNTIME=Native\n", "docker"},
                 {"JEV_DOMO_RUNTIME=\n", "native"},
                 {"JEV_DOMO_RUNTIME=\"\"\n", "docker"}};
    for (const auto& c : cases) {
        AppFixture f;
        f.stageDeploy(c.env);
        auto& app = f.make();
        app.supportFiles().setDeployDir(f.deploy());
        EXPECT_EQ(app.supportFiles().domoRuntimeMode(), c.mode) << c.env;
    }
}

TEST(SupportFolders, BlankOverridesAreIgnored) {
    AppFixture f;
    auto& app = f.make();
    // The fixture has already pointed both folders at its own places, which the blocks below then
    // override one by one.
    EXPECT_EQ(app.supportFiles().applicationSupportURL(), f.support());
    EXPECT_EQ(app.supportFiles().operatorHomeURL(), f.home());
    {
        // The variables change after the application was made, so this passes only if the
        // environment is consulted on each call and not remembered from construction. The blank
        // override counts as unset, and the lookup moves on to XDG_DATA_HOME with the
        // application's folder name appended.
        ScopedEnv blank("JEV_DOMO_SUPPORT_DIR", std::string("  \t "));
        ScopedEnv data("XDG_DATA_HOME", (f.root / "data").string());
        EXPECT_EQ(app.supportFiles().applicationSupportURL(), f.root / "data" / "Jev Domo");
    }
    {
        ScopedEnv unset("JEV_DOMO_HOME_DIR", std::nullopt);
        ScopedEnv home("HOME", (f.root / "realhome").string());
        EXPECT_EQ(app.supportFiles().operatorHomeURL(), f.root / "realhome");
    }
    {
        // Trimming serves only to decide whether the override is blank. A value with any other
        // text in it is used as it stands, spaces included.
        ScopedEnv untrimmed("JEV_DOMO_SUPPORT_DIR", std::string(" /tmp/x "));
        EXPECT_EQ(app.supportFiles().applicationSupportURL(), fs::path(" /tmp/x "));
    }
}

TEST(StateFile, MergeKeepsMembersAndWritesPrivately) {
    AppFixture f;
    f.writeState(R"({"mcp_token":"tok","jev_name":"Ada"})");
    // The folder starts out open to others on purpose, so the 0700 found below must come from the
    // update itself.
    fs::permissions(f.deploy(), fs::perms(0755));
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    // One member is new and one is already in the file, while mcp_token is not passed at all. The
    // merge therefore has to add, overwrite and keep: the stage becomes "areas", "Ada" becomes
    // "Bea" and "tok" stays.
    app.updateStateFile(Json{{"onboarding_stage", "areas"}, {"jev_name", "Bea"}});

    const fs::path file = f.deploy() / ".jev-domo-state.json";
    Json state = readJson(file);
    EXPECT_EQ(state["mcp_token"], "tok");
    EXPECT_EQ(state["jev_name"], "Bea");
    EXPECT_EQ(state["onboarding_stage"], "areas");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(f.deploy()), 0700u);
    // Pretty-printed with sorted keys.
    EXPECT_EQ(*jev::readFile(file), jev::prettyJson(state));
    // A missing key would make find return npos, the largest value, and could satisfy this
    // comparison by accident. The member checks above rule that out.
    EXPECT_LT(jev::readFile(file)->find("\"jev_name\""), jev::readFile(file)->find("\"mcp_token\""));
}

// The first text is no JSON, the other two are valid JSON but not objects. All three can be read,
// so the merge starts from nothing and overwrites them, unlike a file whose reading fails, which
// the next test shows is left alone.
TEST(StateFile, DamagedFileIsReplacedByTheMergedMembers) {
    for (const char* damaged : {"not json at all", "[1,2,3]", "\"text\""}) {
        AppFixture f;
        f.writeState(damaged);
        auto& app = f.make();
        app.supportFiles().setDeployDir(f.deploy());
        app.updateStateFile(Json{{"onboarding_stage", "identity"}});
        const fs::path file = f.deploy() / ".jev-domo-state.json";
        EXPECT_EQ(readJson(file), (Json{{"onboarding_stage", "identity"}})) << damaged;
        EXPECT_EQ(modeOf(file), 0600u);
    }
}

TEST(StateFile, UnreadableFileIsNeverReplacedByAMerge) {
    AppFixture f;
    f.stageDeploy();
    // A folder in place of the file reads as an I/O error, not as a missing file (root can read anything).
    fs::create_directories(f.deploy() / ".jev-domo-state.json" / "inner");
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    jev::LogCapture log;
    app.updateStateFile(Json{{"jev_name", "Bea"}});
    // The nested folder would be gone if the update had cleared the way for a new file, so its
    // presence shows that the path was not touched.
    EXPECT_TRUE(fs::is_directory(f.deploy() / ".jev-domo-state.json" / "inner"));
    EXPECT_TRUE(log.contains("[state] could not read"));
}

// A state file and a .env that are well-formed but larger than such a file may be (4 MiB).
static void writeOversizedStateAndEnv(const fs::path& file) {
    // The padding alone fills the limit, so the text before it takes the file past it. Trailing
    // spaces leave the JSON valid, so size is the only ground for refusing the file.
    const std::string padding(jev::kSmallFileReadLimit, ' ');
    // A file maker receives nothing but the path, so the name decides which of the two contents to
    // write.
    if (file.filename() == ".env")
        std::ofstream(file) << "JEV_DOMO_API_PORT=8111\n" << padding;
    else
        std::ofstream(file) << R"({"mcp_token":"tok","jev_name":"Ada"})" << padding;
}

TEST(StateFile, ItemsThatAreNotRegularFilesOfSensibleSizeReadAsUnreadableWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears, so the guard is set up
    // before any item is made or read.
    jev::test::HangGuard guard;
    std::vector<jev::test::OddFileKind> kinds = jev::test::oddFileKinds();
    kinds.push_back({"regular file past 4 MiB", writeOversizedStateAndEnv});
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        AppFixture f;
        f.stageDeploy();
        auto& app = f.make();
        app.supportFiles().setDeployDir(f.deploy());
        const fs::path state = f.deploy() / ".jev-domo-state.json";
        kind.make(f.deploy() / ".env");
        kind.make(state);
        // Taken after the odd items are in place and compared at the end, so neither the reads nor
        // the refused merge may add, remove or alter anything under the root.
        const std::string before = jev::test::diskState(f.root.path());
        jev::LogCapture log;
        EXPECT_EQ(app.supportFiles().envValue("JEV_DOMO_API_PORT"), std::nullopt);
        EXPECT_EQ(app.readSavedMcpToken(), std::nullopt);
        // The oversized state file does hold the name "Ada", so an empty name shows that no part
        // of a refused file reaches the session.
        EXPECT_EQ(app.setup().session().jevName, "");
        app.updateStateFile(Json{{"jev_name", "Bea"}});
        EXPECT_TRUE(log.contains("[state] could not read " + state.string() + " (")) << kind.name;
        EXPECT_EQ(jev::test::diskState(f.root.path()), before);
    }
}

// The .env and the state file are the application's own: one that is there but cannot be read is named in the log
// with the reason, once however often it is asked for, and anew once it was read well in between. The line
// holds nothing of the files (the oversized ones hold a token and a port).
TEST(StateFile, AnOwnFileThatCannotBeReadIsNamedOnceInTheLog) {
    jev::test::HangGuard guard;
    // Pairs each kind of item with the piece of the log line that must give the reason for it.
    struct Kind {
        jev::test::OddFileKind make;
        const char* why;
    };
    std::vector<Kind> kinds;
    for (const auto& kind : jev::test::oddFileKinds()) {
        const std::string name = kind.name;
        // Folders and sockets are expected to show the system's own error text, while the size and
        // file type reasons are the application's wording. A kind added to oddFileKinds falls
        // through to "not a regular file" unless it gets a branch here. The limit is 4 * 1024 *
        // 1024 = 4194304.
        kinds.push_back({kind, name == "folder"              ? "Is a directory"
                               : name.find("sparse") == 0    ? "larger than the 4194304 bytes such a file may hold"
                               : name == "unix socket"       ? "No such device or address"
                                                             : "not a regular file"});
    }
    kinds.push_back({{"regular file past 4 MiB", writeOversizedStateAndEnv},
                     "larger than the 4194304 bytes such a file may hold"});
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.make.name);
        AppFixture f;
        f.stageDeploy();
        // A fresh application for each kind starts with no failures already reported, which the
        // count of exactly two below depends on.
        auto& app = f.make();
        app.supportFiles().setDeployDir(f.deploy());
        const fs::path env = f.deploy() / ".env";
        const fs::path state = f.deploy() / ".jev-domo-state.json";
        kind.make.make(env);
        kind.make.make(state);
        jev::LogCapture log;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(app.supportFiles().envValue("JEV_DOMO_API_PORT"), std::nullopt);
            EXPECT_EQ(app.readSavedMcpToken(), std::nullopt);
        }
        // Three rounds over two files make six failed reads but only two lines, one for each file.
        EXPECT_EQ(log.count("[files] could not read "), 2u);
        EXPECT_TRUE(log.contains("[files] could not read " + env.string() + ": " + kind.why));
        EXPECT_TRUE(log.contains("[files] could not read " + state.string() + ": " + kind.why));
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("mcp_token"), std::string::npos) << line;
    }
    // Mended, then broken again: named again.
    AppFixture f;
    f.stageDeploy("JEV_DOMO_API_PORT=8111\n");
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    const fs::path env = f.deploy() / ".env";
    jev::LogCapture log;
    jev::test::swapInFifo(env);
    app.supportFiles().envValue("JEV_DOMO_API_PORT");
    // The FIFO must go first: opening it for writing would wait for a reader, and the text would
    // never become a regular file.
    fs::remove(env);
    std::ofstream(env) << "JEV_DOMO_API_PORT=8112\n";
    // This good read is a needed step as well as a check. It ends the first failure, so the FIFO
    // put back below counts as a new one and the total reaches two.
    EXPECT_EQ(app.supportFiles().envValue("JEV_DOMO_API_PORT"), std::optional<std::string>("8112"));
    jev::test::swapInFifo(env);
    app.supportFiles().envValue("JEV_DOMO_API_PORT");
    EXPECT_EQ(log.count("[files] could not read " + env.string() + ": not a regular file"), 2u);
}

TEST(StateFile, MissingFileIsCreatedAndNoDeployFolderWritesNothing) {
    AppFixture f;
    auto& app = f.make();
    app.updateStateFile(Json{{"jev_name", "Bea"}});  // no deploy folder: nothing
    EXPECT_FALSE(fs::exists(f.deploy()));
    f.stageDeploy();
    app.supportFiles().setDeployDir(f.deploy());
    // The same call now creates the file. A missing file counts as empty, so the result holds just
    // the merged member.
    app.updateStateFile(Json{{"jev_name", "Bea"}});
    EXPECT_EQ(readJson(f.deploy() / ".jev-domo-state.json"), (Json{{"jev_name", "Bea"}}));
}

TEST(StateFile, ModeThatIsNotPrivateIsReported) {
    AppFixture f;
    f.stageDeploy();
    auto& app = f.make();
    const fs::path file = f.deploy() / ".jev-domo-state.json";
    jev::LogCapture log;
    // The replaced reader reports 0644 whatever the file really has, which reaches the warning
    // without having to spoil the real permissions. The mode is logged in octal without its
    // leading zero.
    app.supportFiles().setModeReaderForTesting([](const fs::path&) { return std::optional<unsigned>(0644); });
    EXPECT_FALSE(app.supportFiles().writeStateFilePrivately(Json{{"mcp_token", "t"}}, file));
    EXPECT_TRUE(log.contains("[state] " + file.string() + " holds the MCP token at mode 644, expected 600"));
    // A mode that cannot be determined is also answered with false, and is logged as -1.
    app.supportFiles().setModeReaderForTesting([](const fs::path&) { return std::optional<unsigned>(); });
    EXPECT_FALSE(app.supportFiles().writeStateFilePrivately(Json{{"mcp_token", "t"}}, file));
    EXPECT_TRUE(log.contains("at mode -1, expected 600"));
    // Passing nullptr brings back the real reader, and the same write then succeeds, so the two
    // refusals came from the reported mode alone.
    app.supportFiles().setModeReaderForTesting(nullptr);
    EXPECT_TRUE(app.supportFiles().writeStateFilePrivately(Json{{"mcp_token", "t"}}, file));
}

TEST(StateFile, WriteFailureIsLoggedAndAnsweredFalse) {
    AppFixture f;
    auto& app = f.make();
    // The parent folder is missing and the write does not create it, so it fails with a logged
    // reason and false instead of an exception.
    const fs::path file = f.root / "no-such-folder" / ".jev-domo-state.json";
    jev::LogCapture log;
    EXPECT_FALSE(app.supportFiles().writeStateFilePrivately(Json{{"a", 1}}, file));
    EXPECT_TRUE(log.contains("[state] could not write " + file.string() + ": "));
}

// The token decides whether the file counts at all. When it is missing, blank, not text or lost in
// a damaged file, the other members are ignored too, so "Ada" never reaches the session.
TEST(SavedToken, AbsentTokenChangesNothing) {
    for (const char* state : {R"({"jev_name":"Ada"})", R"({"mcp_token":"  \n","jev_name":"Ada"})",
                              R"({"mcp_token":5,"jev_name":"Ada"})", "garbage"}) {
        AppFixture f;
        f.writeState(state);
        auto& app = f.make();
        app.supportFiles().setDeployDir(f.deploy());
        // Starting from false makes it visible if the rejected file were to mark the setup as
        // complete.
        app.supportFiles().setOnboardingComplete(false);
        EXPECT_EQ(app.readSavedMcpToken(), std::nullopt) << state;
        EXPECT_EQ(app.setup().session().jevName, "") << state;
        EXPECT_FALSE(app.supportFiles().onboardingComplete());
    }
}

TEST(SavedToken, FillsFieldsByTheirRules) {
    AppFixture f;
    f.writeState(R"({
      "mcp_token": " tok ", "jev_name": "Ada", "operator_name": "", "operator_persona": " Designer ",
      "operator_persona_also": "designer,founder,nobody", "provider": "openai", "admin_email": "a@b.c",
      "pending_web_import_run_id": "run-1", "pending_web_import_total": 12,
      "model_check_seconds": 0, "birth_session_id": -3, "birth_question_id": "q7",
      "birth_question_text": "Why?", "birth_awaiting_soul": "yes",
      "terms_accepted_version": "2026-12-05", "onboarding_complete": "true"
    })");
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    // These two values are set before the file is read, so that the checks can tell a member that
    // was passed over from one that was applied.
    app.setup().setIdentity({.operatorName = "kept"});
    app.models().restoreSavedValues(std::nullopt, 42);
    EXPECT_EQ(app.readSavedMcpToken(), " tok ");  // returned as stored
    const auto& s = app.setup().session();
    EXPECT_EQ(s.jevName, "Ada");
    EXPECT_EQ(s.operatorName, "kept");  // empty text does not replace
    // The persona is trimmed and lower-cased: " Designer " becomes "designer".
    EXPECT_EQ(s.operatorPersona, "designer");
    // From "designer,founder,nobody" the first is dropped because it is already the main persona
    // and the last because it is not a known one, which leaves "founder".
    EXPECT_EQ(s.operatorPersonaAlso, "founder");
    EXPECT_EQ(app.models().choice().provider, "openai");
    EXPECT_EQ(s.adminAccountEmail, "a@b.c");
    EXPECT_EQ(s.pendingWebChatImportRunID, "run-1");
    // The file names a run but no provider for it, which reads as empty text.
    EXPECT_EQ(s.pendingWebChatImportProvider, "");
    EXPECT_EQ(s.pendingWebChatImportTotal, 12);
    EXPECT_EQ(app.models().choice().modelCheckSeconds, 42);  // 0 keeps the previous value
    // A negative id is not taken over, so the session id stays absent.
    EXPECT_EQ(s.birthState.sessionID, std::nullopt);
    EXPECT_EQ(s.birthState.currentQuestionID, "q7");
    EXPECT_EQ(s.birthQuestionText, "Why?");
    EXPECT_FALSE(s.birthState.awaitingSoul);  // not a boolean
    EXPECT_EQ(app.terms().acceptedVersion(), "2026-12-05");
    EXPECT_EQ(app.terms().acceptedAt(), "");
    EXPECT_TRUE(app.supportFiles().onboardingComplete());  // text is not a boolean: counts as complete
}

TEST(SavedToken, UnfinishedSetupRestoresItsStage) {
    AppFixture f;
    f.writeState(R"({"mcp_token":"tok","onboarding_complete":false,"onboarding_stage":"areas",
                     "birth_session_id":4,"pending_web_import_run_id":"  "})");
    auto& app = f.make();
    app.supportFiles().setDeployDir(f.deploy());
    // The preset total shows that a blank run id leaves the import fields as they were. With a
    // usable id, as in the test above, the stored total is taken.
    jev::test::presetSession(app.setup(), [](jev::SetupSession& s) { s.pendingWebChatImportTotal = 9; });
    EXPECT_EQ(app.readSavedMcpToken(), "tok");
    EXPECT_FALSE(app.supportFiles().onboardingComplete());
    EXPECT_EQ(app.setup().currentSetupPage(), "areas");
    EXPECT_EQ(app.setup().session().birthState.sessionID, 4);
    EXPECT_EQ(app.setup().session().pendingWebChatImportRunID, std::nullopt);  // a blank run id brings nothing
    EXPECT_EQ(app.setup().session().pendingWebChatImportTotal, 9);
}

TEST(ClearIdentity, ForgetsIdentityAndReseedsAccountAndModel) {
    AppFixture f;
    ScopedEnv email("JEV_DOMO_SEED_ACCOUNT_EMAIL", std::string(" seed@x.y "));
    ScopedEnv provider("JEV_DOMO_SEED_PROVIDER", std::string(""));
    ScopedEnv model("JEV_DOMO_SEED_MODEL", std::string("m1"));
    auto& app = f.make();
    jev::test::presetSession(app.setup(), [](jev::SetupSession& s) {
        s.jevName = "Ada";
        s.operatorName = "Op";
        s.operatorPersona = "designer";
        s.pendingWebChatImportRunID = "r";
        s.pendingWebChatImportTotal = 3;
        s.birthState.sessionID = 5;
        s.selectedSurfaceIDs = {"codex"};
        s.firstDreamRunning = true;
    });
    // The reference is taken before the clearing and read after it, so the session has to be reset
    // in place.
    const auto& s = app.setup().session();
    // The provider, the cookie and the install-id file live outside the setup session. Each is
    // given a value first, so that its reset below can be seen.
    app.models().chooseProvider("openai", "", "", "");
    app.session().setSessionCookieHeader("jev_session=abc");
    fs::create_directories(f.support());
    std::ofstream(f.support() / "install-id") << "x";

    app.clearOnboardingIdentity();

    EXPECT_EQ(s.jevName, "");
    EXPECT_EQ(s.operatorName, "");
    // Either an absent persona or an empty one counts as forgotten.
    EXPECT_EQ(s.operatorPersona.value_or(""), "");
    EXPECT_EQ(s.pendingWebChatImportRunID, std::nullopt);
    EXPECT_EQ(s.pendingWebChatImportTotal, 0);
    EXPECT_EQ(s.birthState.sessionID, std::nullopt);
    EXPECT_TRUE(s.selectedSurfaceIDs.empty());
    EXPECT_FALSE(s.firstDreamRunning);
    EXPECT_EQ(s.adminAccountEmail, " seed@x.y ");  // untrimmed
    EXPECT_EQ(app.models().choice().provider, "jev");
    EXPECT_EQ(app.models().choice().chosenModel, "m1");
    EXPECT_EQ(app.session().sessionCookieHeader(), std::nullopt);
    EXPECT_EQ(s.setupSummary, "Jev is running locally.");
    EXPECT_FALSE(fs::exists(f.support() / "install-id"));
}

TEST(BundledVersion, ReadsThePayloadVersionElseTheBuildVersion) {
    AppFixture f;
    auto& app = f.make();
    jev::test::TempDir res;
    ScopedEnv resources("JEV_DOMO_RESOURCES_DIR", res.path().string());
    res.write("jev-template/VERSION", "  2.3.4\n");
    EXPECT_EQ(app.supportFiles().bundledAppVersion(), "2.3.4");
    // The file is rewritten between two calls on the same application, so a remembered "2.3.4"
    // would fail here. Trimming leaves nothing of the new text, and the version built into the
    // program takes over.
    res.write("jev-template/VERSION", " \n");
    EXPECT_EQ(app.supportFiles().bundledAppVersion(), JEV_APP_VERSION);
}
