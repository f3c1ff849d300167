// Folder and vault sources in themselves: telling a refused folder from a missing one, the card that names the
// refused ones, Obsidian's vault list and note counts, the folders the set-up choices connect, and where the
// folder panel starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <ios>

#include "history/obsidian_vaults.h"
#include "history/folder_sources.h"
#include "history/protected_access.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace jev {
namespace {

using Strings = std::vector<std::string>;

// Checks the folder and vault helpers one by one, mostly through tables of cases, with no app or
// server behind them. Errors from listing a folder are classified as denied or missing, and a
// survey sorts named folders by that result and words the refused ones. Vaults come from
// Obsidian's own list, get a capped note count, and turn into the folder, sentence and receipt
// that a connection uses. Files are staged in temporary folders where the disk matters; elsewhere
// the time, the home or the listing is passed in.
TEST(FolderSources, RawValuesOfFolderAccess) {
    const struct {
        const char* raw;
        std::optional<FolderAccess> access;
    } rows[] = {{"readable", FolderAccess::readable}, {"denied", FolderAccess::denied},
                {"missing", FolderAccess::missing},   {"Denied", std::nullopt},
                {"READABLE", std::nullopt},           {"", std::nullopt},
                {" denied", std::nullopt}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(folderAccessFromRaw(row.raw), row.access);
        if (row.access) {
            EXPECT_EQ(rawValue(*row.access), row.raw);
        }
    }
}

TEST(FolderSources, OnlyARefusalOfTheSystemIsDenied) {
    // Only EACCES and EPERM, in either the generic or the system category, mean that the system
    // refused. Every other error, and no error at all, falls to missing. The category counts as
    // well as the number: the stream error also has the value 1, as EPERM does on Linux.
    const struct {
        const char* what;
        std::error_code error;
        FolderAccess access;
    } rows[] = {
        {"EACCES", std::error_code(EACCES, std::generic_category()), FolderAccess::denied},
        {"EPERM", std::error_code(EPERM, std::system_category()), FolderAccess::denied},
        {"ENOENT", std::error_code(ENOENT, std::generic_category()), FolderAccess::missing},
        {"ENOTDIR", std::error_code(ENOTDIR, std::system_category()), FolderAccess::missing},
        {"EIO", std::error_code(EIO, std::generic_category()), FolderAccess::missing},
        // Same number as EPERM, but not the system's error.
        {"stream error 1", std::make_error_code(std::io_errc::stream), FolderAccess::missing},
        {"no error", std::error_code(), FolderAccess::missing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ProtectedAccess::classify(row.error), row.access);
    }
}

// A probe that fails as the system would for some folders.
void scriptedListing(const fs::path& path) {
    // Only the last part of the path decides, so "/a/refused" and "/b/refused" both fail. Any
    // other name returns normally, which the survey takes as readable.
    const std::string name = path.filename().string();
    if (name == "refused") throw fs::filesystem_error("list", path, std::error_code(EACCES, std::generic_category()));
    if (name == "absent") throw fs::filesystem_error("list", path, std::error_code(ENOENT, std::generic_category()));
    if (name == "odd") throw std::runtime_error("not a system error");
}

TEST(FolderSources, ASurveyKeepsTheOrderOfItsFolders) {
    const struct {
        const char* what;
        // The folders are pairs of a display name and a path, and the survey reports the names.
        // Its lists keep the order given here: Cursor comes before VS Code in the summary because
        // it was surveyed first.
        ProtectedAccess::Folders folders;
        Strings readable, denied, missing;
        std::string summary;
    } rows[] = {
        {"one of each", {{"Claude Code", "/h/ok"}, {"Cursor", "/h/refused"}, {"Codex", "/h/absent"}},
         {"Claude Code"}, {"Cursor"}, {"Codex"}, "Cursor"},
        {"two refused", {{"Cursor", "/a/refused"}, {"Codex", "/h/ok"}, {"VS Code", "/b/refused"}},
         {"Codex"}, {"Cursor", "VS Code"}, {}, "Cursor, VS Code"},
        {"a failure without a system error", {{"Antigravity", "/h/odd"}}, {}, {}, {"Antigravity"}, ""},
        {"nothing", {}, {}, {}, {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The listing is a parameter, so refusals can be acted out without changing permissions.
        // It reports failure by throwing, and an exception that carries no system error puts the
        // folder under missing instead of leaving the survey.
        const auto survey = ProtectedAccess::survey(row.folders, scriptedListing);
        EXPECT_EQ(survey.readable, row.readable);
        EXPECT_EQ(survey.denied, row.denied);
        EXPECT_EQ(survey.missing, row.missing);
        EXPECT_EQ(survey.hasRefusals(), !row.denied.empty());
        EXPECT_EQ(survey.deniedSummary(), row.summary);
    }
}

TEST(FolderSources, TheRealListingTellsAFolderFromWhatIsNotOne) {
    test::TempDir home{"listing"};
    fs::create_directories(home / "projects");
    // Listing a plain file fails with ENOTDIR, which counts as missing: something is there, but
    // not a folder that could be read or refused.
    home.write("notes.txt", "a file where a folder should be");
    const auto survey = ProtectedAccess::survey(
        {{"Claude Code", home / "projects"}, {"Cursor", home / "notes.txt"}, {"Codex", home / "gone"}});
    EXPECT_EQ(survey.readable, Strings{"Claude Code"});
    EXPECT_EQ(survey.missing, (Strings{"Cursor", "Codex"}));
    EXPECT_FALSE(survey.hasRefusals());
}

// The name is the last part of the path, so "/n/Work" gives Work, as a detected vault would have.
// Nothing is read from the disk, and the count is whatever the case needs.
ObsidianVault vault(const std::string& path, std::int64_t notes, bool capped = false) {
    ObsidianVault v;
    v.path = path;
    v.name = fs::path(path).filename().string();
    v.noteCount = notes;
    v.countCapped = capped;
    return v;
}

TEST(FolderSources, WhichFoldersTheSetUpChoicesConnect) {
    // The order matters: only the first vault is connected, so Work is taken, and Home and Old are
    // left out although they were found as well.
    const std::vector<ObsidianVault> three = {vault("/n/Work", 12), vault("/n/Home", 3), vault("/n/Old", 1)};
    const struct {
        const char* what;
        std::set<std::string> ids;
        std::vector<ObsidianVault> vaults;
        Strings paths;
    } rows[] = {
        {"no vault chosen", {"codex-history"}, three, {}},
        {"chosen but none found", {"obsidian-vault", "codex-history"}, {}, {}},
        {"three found, the first taken", {"obsidian-vault"}, three, {"/n/Work"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Strings paths;
        // Both halves are needed: the choice "obsidian-vault" among the ids and at least one
        // vault. Other ids, such as "codex-history", add no folder.
        for (const auto& folder : foldersToConnect(row.ids, row.vaults)) paths.push_back(folder.path);
        EXPECT_EQ(paths, row.paths);
    }
    // Pins all five fields at once: path, label, vault kind, the sentence shown on success and the
    // receipt, which is "obsidian:" and the path.
    const FolderToConnect work = vaultToConnect(three[0]);
    EXPECT_EQ(work, (FolderToConnect{"/n/Work", "Work", "obsidian",
                                     "Obsidian connected: Work, 12 notes, kept up to date.", "obsidian:/n/Work"}));
}

TEST(FolderSources, NoteCountsInTheCardAndTheConnectedLine) {
    // Exactly one note takes the singular, and zero takes the plural. A capped count shows as
    // "2000+" in the card, while the connected line gives the bare 2000.
    const struct {
        ObsidianVault vault;
        std::string detail;
        std::string connected;
    } rows[] = {
        {vault("/v/Diary", 1), "1 note in Diary", "Obsidian connected: Diary, 1 note, kept up to date."},
        {vault("/v/Empty", 0), "0 notes in Empty", "Obsidian connected: Empty, 0 notes, kept up to date."},
        {vault("/v/Work", 2000, true), "2000+ notes in Work", "Obsidian connected: Work, 2000 notes, kept up to date."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.vault.path);
        // The second argument is the name the card puts in its closing sentence, here Ada.
        EXPECT_EQ(ObsidianVaults::detail(row.vault, "Ada"),
                  row.detail + ", and the links between them. Read as your own notes, not client work. Ada keeps "
                               "watching: notes you write later join on their own.");
        EXPECT_EQ(vaultToConnect(row.vault).connectedLine, row.connected);
    }
}

TEST(FolderSources, NotesAreCountedUpToTheCap) {
    test::TempDir dir{"notes"};
    dir.write("one/a.md", "#");
    dir.write("one/.trash/b.md", "#");      // inside a hidden folder
    dir.write("one/.hidden.md", "#");       // hidden itself
    dir.write("one/sub/C.MD", "#");         // the extension in capitals
    dir.write("one/sub/d.markdown", "#");   // not ".md"
    // Two notes count: a.md, and C.MD because the extension is matched without regard to case. The
    // flag is false since the cap was not reached.
    EXPECT_EQ(ObsidianVaults::countNotes(dir / "one"), (ObsidianVaults::NoteCount{2, false}));
    // A folder that does not exist gives zero notes and no error, so the caller needs no check of
    // its own.
    EXPECT_EQ(ObsidianVaults::countNotes(dir / "absent"), (ObsidianVaults::NoteCount{0, false}));

    fs::create_directories(dir / "big");
    // Five files more than the cap. Counting ends at 2000 and sets the flag, which means "at least
    // this many" and not an exact total.
    for (int i = 0; i < 2005; ++i) std::ofstream(dir / "big" / ("n" + std::to_string(i) + ".md"));
    EXPECT_EQ(ObsidianVaults::countNotes(dir / "big"), (ObsidianVaults::NoteCount{2000, true}));
}

TEST(FolderSources, ObsidiansListGivesTheVaultsInDisplayOrder) {
    test::TempDir home{"vaults"};
    const fs::path list = home / ".config/obsidian/obsidian.json";
    home.write("beta/n.md", "#");
    home.write("Alpha/n.md", "#");
    home.write("Alpha/m.md", "#");
    home.write("gamma/x.md", "#");
    home.write("Zed/x.md", "#");
    home.write("plain-file", "not a folder");
    // Reads the list from the disk anew at each call, so every row below sees the file it has just
    // written.
    auto names = [&] {
        Strings out;
        for (const auto& v : ObsidianVaults::detected(home.path())) out.push_back(v.name);
        return out;
    };
    EXPECT_EQ(names(), Strings{});  // no list at all

    // A broken list gives no vaults rather than an error, and a bad entry is dropped without
    // losing the good ones beside it. The open vault comes first, so beta precedes Alpha; the
    // closed ones go by name without regard to case, where a plain byte order would put Zed before
    // beta.
    const struct {
        const char* what;
        std::string json;
        Strings names;
    } rows[] = {
        {"invalid JSON", "{\"vaults\": ", {}},
        {"not an object", "[1, 2]", {}},
        {"vaults not an object", R"({"vaults": [1]})", {}},
        {"the open vault first",
         R"({"vaults": {"a": {"path": ")" + (home / "Alpha").string() + R"(", "open": false}, "b": {"path": ")" +
             (home / "beta").string() + R"(", "open": true}}})",
         {"beta", "Alpha"}},
        {"closed vaults by name, letter case ignored",
         R"({"vaults": {"b": {"path": ")" + (home / "beta").string() + R"("}, "a": {"path": ")" +
             (home / "Alpha").string() + R"(", "open": "yes"}, "z": {"path": ")" + (home / "Zed").string() +
             R"("}, "g": {"path": ")" + (home / "gamma").string() + R"("}}})",
         {"Alpha", "beta", "gamma", "Zed"}},
        {"deleted folders, plain files and odd entries left out",
         R"({"vaults": {"x": {"path": ")" + (home / "deleted").string() + R"("}, "y": {"path": ")" +
             (home / "plain-file").string() + R"("}, "z": {"path": ""}, "w": 7, "v": {"path": 3}, "b": {"path": ")" +
             (home / "beta").string() + R"("}}})",
         {"beta"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row overwrites the same file, so the last row's list is still in place after the
        // loop.
        home.write(".config/obsidian/obsidian.json", row.json);
        EXPECT_EQ(names(), row.names);
    }
    // Uses the list the last row left behind, where beta is the only entry to survive. Its id is
    // the key in the "vaults" object, "b", not the folder's name.
    const auto found = ObsidianVaults::detected(home.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "b");
    EXPECT_EQ(found[0].path, (home / "beta").string());
    EXPECT_EQ(found[0].noteCount, 1);

    // Without Obsidian's own list, the Flatpak build's is read.
    fs::remove(list);
    // The first list is removed beforehand, so gamma can only have come from this second place.
    home.write(".var/app/md.obsidian.Obsidian/config/obsidian/obsidian.json",
               R"({"vaults": {"g": {"path": ")" + (home / "gamma").string() + R"("}}})");
    EXPECT_EQ(names(), Strings{"gamma"});
}

TEST(FolderSources, AVaultScanIsDueEveryFifteenMinutesAtMost) {
    using namespace std::chrono;
    // A fixed moment passed in as the present, so the limit can be tested to the second without a
    // real clock.
    const system_clock::time_point now{seconds(1'800'000'000)};
    const struct {
        const char* what;
        bool inFlight;
        std::optional<system_clock::time_point> landedAt;
        bool due;
    } rows[] = {
        {"never scanned", false, std::nullopt, true},
        {"one runs", true, std::nullopt, false},
        {"landed 899 s ago", false, now - seconds(899), false},
        {"landed 900 s ago", false, now - seconds(900), true},
        {"landed 900 s ago, one runs", true, now - seconds(900), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Fifteen minutes are 900 seconds, and the limit itself is due: 899 is too early, 900 is
        // not. A scan in flight wins over any age, so two never run at once by this rule.
        EXPECT_EQ(ObsidianVaults::scanDue(row.inFlight, row.landedAt, now), row.due);
    }
}

TEST(FolderSources, WhereTheFolderPanelStarts) {
    const fs::path home = "/home/ada";
    // The function takes the text of user-dirs.dirs and the home, and touches no disk. The value
    // must be in quotes and be absolute once $HOME is replaced, and nullopt means the text names
    // no usable folder.
    const struct {
        const char* what;
        std::string userDirs;
        std::optional<fs::path> documents;
    } rows[] = {
        {"the usual line", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
         fs::path("/home/ada/Documents")},
        {"an absolute folder", "XDG_DOCUMENTS_DIR=\"/data/docs\"", fs::path("/data/docs")},
        {"the home itself names none", "XDG_DOCUMENTS_DIR=\"$HOME/\"", std::nullopt},
        {"a relative path names none", "XDG_DOCUMENTS_DIR=\"docs\"", std::nullopt},
        {"no quotes", "XDG_DOCUMENTS_DIR=$HOME/Documents", std::nullopt},
        {"not named", "XDG_MUSIC_DIR=\"$HOME/Music\"", std::nullopt},
        {"the last line wins", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"", fs::path("/home/ada/B")},
        {"dot-dot segments resolved as text", "XDG_DOCUMENTS_DIR=\"$HOME/x/../../etc\"", fs::path("/home/etc")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Dot-dot parts are worked out on the text alone: "$HOME/x/../../etc" becomes
        // /home/ada/x/../../etc, where the first ".." drops x and the second drops ada, leaving
        // /home/etc.
        EXPECT_EQ(documentsFolderFrom(row.userDirs, home), row.documents);
    }
}

}  // namespace
}  // namespace jev
