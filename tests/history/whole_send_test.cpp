// The one reader of transcripts sent whole: what it refuses, the working folder it finds, and the keys each road
// puts into the body.
#include "history/whole_send.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "history_home.h"
#include "support/odd_files.h"
#include "platform/crypto.h"
#include "platform/life_token.h"
#include "platform/main_loop.h"

namespace jev {
namespace {

namespace fs = std::filesystem;
using test::HistoryHome;
using WholeSend::Refusal;

TEST(WholeSend, RefusesWhatCannotBeSentAndNeverReadsAnOversizedChatGptExport) {
    HistoryHome home;
    const fs::path folder = home.home() / "Downloads/folder.jsonl";
    fs::create_directories(folder);
    const fs::path huge = home.home() / "Downloads/conversations.json";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, WholeSend::chatgptFileLimit() + 1), 0);  // sparse: nothing to read cheaply
        ::close(fd);
    }
    struct Case {
        const char* name;
        ImportCandidate candidate;
        std::variant<std::string, Refusal> expected;
    };
    const std::vector<Case> cases = {
        {"missing", {"codex", "codex-history", home.home() / "none.jsonl"}, Refusal::unreadable},
        {"a folder", {"codex", "codex-history", folder}, Refusal::unreadable},
        {"not UTF-8", {"codex", "codex-history", home.file("a.jsonl", "{\"a\":\"\xff\"}\n")}, Refusal::notUtf8},
        {"blank", {"codex", "codex-history", home.file("b.jsonl", " \n\t\r\n\xe2\x80\xa8")}, Refusal::blank},
        {"export one byte over", {"chatgpt", "chatgpt-export", huge}, Refusal::tooLarge},
        {"text", {"codex", "codex-history", home.file("c.jsonl", "{\"é\":1}\n")}, std::string("{\"é\":1}\n")},
        {"small export", {"chatgpt", "chatgpt-export", home.file("Desktop/conversations.json", "[]")}, std::string("[]")},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeSend::readTranscript(c.candidate), c.expected) << c.name;
}

// A fifo without a writer, a link to /dev/zero, a folder or a socket where a transcript was found is refused as
// unreadable at once. (A sparse file is a regular file: whole transcripts have no size ceiling.)
TEST(WholeSend, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    test::HangGuard guard;
    for (const auto& kind : test::oddFileKinds()) {
        if (std::string(kind.name).find("sparse") != std::string::npos) continue;
        SCOPED_TRACE(kind.name);
        HistoryHome home;
        const fs::path file = home.home() / ".claude/projects/p/s.jsonl";
        fs::create_directories(file.parent_path());
        kind.make(file);
        EXPECT_EQ(WholeSend::readTranscript({"claude-code", "claude-code-history", file}),
                  (std::variant<std::string, Refusal>(Refusal::unreadable)));
    }
}

TEST(WholeSend, TheWorkingFolderIsRebuiltFromTheProjectNameElseTakenFromTheText) {
    HistoryHome home;
    const fs::path base = home.home() / "src";
    fs::create_directories(base / "my-app");
    fs::create_directories(base / "plain" / "deep");
    auto project = [](const fs::path& p) {
        std::string name = p.string();
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    };
    const std::string text = "not json\n{\"cwd\":\"\"}\n{\"x\":1}\n{\"cwd\":\"/tmp/p\"}\n";
    struct Case {
        const char* name;
        fs::path file;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a dash inside a folder name", home.home() / ".claude/projects" / project(base / "my-app") / "s.jsonl", (base / "my-app").string()},
        {"cursor", home.home() / ".cursor/projects" / project(base / "plain" / "deep") / "t/s.jsonl", (base / "plain" / "deep").string()},
        {"a project that does not exist", home.home() / ".claude/projects" / project(base / "gone") / "s.jsonl", "/tmp/p"},
        {"not a project folder", home.home() / ".codex/sessions/s.jsonl", "/tmp/p"},
        {"the project folder itself is the file's name", home.home() / ".claude/projects/-tmp", "/tmp/p"},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeSend::workingFolder(c.file, text), c.expected) << c.name;
    EXPECT_EQ(WholeSend::workingFolder(home.home() / "x.jsonl", "{\"a\":1}\n"), std::nullopt);
}

TEST(WholeSend, EachRoadPutsItsOwnKeysIntoTheBody) {
    HistoryHome home;
    // A line that is not JSON, with every kind of character the body must escape or keep.
    const std::string content = "{\"cwd\":\"/tmp/w\"}\nraw \x01\x1f\b\f\r\t\"\\ /é\x7f\xe2\x80\xa8 line\n";
    const fs::path file = home.file(".codex/sessions/rollout-2026-01-01T00-00-00-0a1b2c3d-0000-4000-8000-00000000000a.jsonl",
                                    content, 1'800'000'000);
    const ImportCandidate candidate{"codex", "codex-history", file};
    struct Case {
        WholeSend::Sender sender;
        std::set<std::string> keys;
    };
    const std::set<std::string> common = {"surface", "external_id", "transcript_path", "transcript", "title", "scope", "last_message_at"};
    auto with = [&](std::set<std::string> more) {
        more.insert(common.begin(), common.end());
        return more;
    };
    const bool born = WholeSend::encodeBody(candidate, WholeSend::Sender::importMore, content)->find("started_at") != std::string::npos;
    auto maybeBorn = [&](std::set<std::string> keys) {
        if (born) keys.insert("started_at");
        return keys;
    };
    const std::vector<Case> cases = {
        {WholeSend::Sender::sweep, maybeBorn(with({"cwd", "file_bytes", "file_sha256"}))},
        {WholeSend::Sender::setup, with({"project"})},
        {WholeSend::Sender::importMore, maybeBorn(with({"project"}))},
    };
    for (const auto& c : cases) {
        const std::string encoded = *WholeSend::encodeBody(candidate, c.sender, content);
        EXPECT_LT(encoded.capacity() - encoded.size(), 64u);  // sized once, not regrown
        const auto body = nlohmann::json::parse(encoded);
        std::set<std::string> keys;
        for (const auto& [k, v] : body.items()) keys.insert(k);
        EXPECT_EQ(keys, c.keys) << static_cast<int>(c.sender);
        EXPECT_EQ(body["external_id"], "0a1b2c3d-0000-4000-8000-00000000000a");
        EXPECT_EQ(body["title"], file.stem().string());
        EXPECT_EQ(body["transcript"], content);
        // The transcript's text is exactly the one the JSON library writes.
        EXPECT_NE(encoded.find(",\"transcript\":" + nlohmann::json(content).dump() + "}"), std::string::npos);
        EXPECT_EQ(body["last_message_at"], "2027-01-15T08:00:00Z");
        if (c.sender == WholeSend::Sender::sweep) {
            EXPECT_EQ(body["file_sha256"], crypto::sha256Hex(content));
            EXPECT_EQ(body["cwd"], "/tmp/w");
        }
        if (c.sender != WholeSend::Sender::sweep) {
            EXPECT_EQ(body["project"], "jev");
        }
    }
}

// Bodies prepared ahead: files of 1,000 bytes under a budget of 2,500 bytes, so that at most two are held besides
// one larger than the budget.
struct AheadRun {
    HistoryHome home;
    std::vector<ImportCandidate> files;
    LifeToken owner;

    explicit AheadRun(const std::vector<std::string>& contents) {
        for (std::size_t i = 0; i < contents.size(); ++i)
            files.push_back({"codex", "codex-history", home.file("t" + std::to_string(i) + ".jsonl", contents[i])});
    }
    std::shared_ptr<WholeSend::BodiesAhead> make(std::vector<bool> ahead) {
        return WholeSend::bodiesAhead(files, std::move(ahead), WholeSend::Sender::sweep, owner.weak(), 2500);
    }
    // Takes file `index` and waits for its body; fails when it is handed over within the call.
    std::optional<WholeSend::Prepared> take(WholeSend::BodiesAhead& bodies, std::size_t index) {
        std::optional<WholeSend::Prepared> got;
        bodies.take(index, [&](WholeSend::Prepared p) { got = std::move(p); });
        EXPECT_FALSE(got.has_value()) << "handed over within take(" << index << ")";
        pumpMainUntil([&] { return got.has_value(); }, std::chrono::seconds(10));
        return got;
    }
    std::string transcriptOf(const WholeSend::Prepared& p) {
        const auto* body = std::get_if<std::shared_ptr<const std::string>>(&p);
        return body ? nlohmann::json::parse(**body)["transcript"].get<std::string>() : "";
    }
};

std::string lineOf(std::size_t bytes, char c) { return std::string(bytes - 1, c) + "\n"; }

TEST(WholeSendAhead, HandsEveryBodyInTurnWithinTheBudgetAndDropsWhatIsPassedOver) {
    AheadRun run({lineOf(1000, 'a'), lineOf(1000, 'b'), lineOf(1000, 'c'), " \n", lineOf(4000, 'e'), lineOf(1000, 'f'),
                  lineOf(1000, 'g')});
    auto bodies = run.make(std::vector<bool>(run.files.size(), true));
    // Before anything is taken, preparing ahead stops at the budget.
    pumpMainUntil([&] { return bodies->heldBytes() >= 2000; }, std::chrono::seconds(10));
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(bodies->heldBytes(), 2000u);

    struct Step {
        std::size_t index;
        std::optional<WholeSend::Refusal> refusal;
    };
    // File 1 is passed over (as a tool stopped mid-run is); the blank file 3 is refused; file 4 is larger than the
    // whole budget and still comes.
    for (const Step& step : std::vector<Step>{{0, {}}, {2, {}}, {3, WholeSend::Refusal::blank}, {4, {}}, {5, {}}, {6, {}}}) {
        const auto got = run.take(*bodies, step.index);
        ASSERT_TRUE(got.has_value()) << step.index;
        if (step.refusal) {
            EXPECT_EQ(std::get<WholeSend::Refusal>(*got), *step.refusal);
        } else {
            const auto expected = WholeSend::prepare(run.files[step.index], WholeSend::Sender::sweep);
            EXPECT_TRUE(**std::get_if<std::shared_ptr<const std::string>>(&*got) ==
                        **std::get_if<std::shared_ptr<const std::string>>(&expected))
                << step.index;
        }
        EXPECT_LE(bodies->heldBytes(), std::max<std::uint64_t>(2500, fs::file_size(run.files[step.index].url)));
    }
}

TEST(WholeSendAhead, AFileThatMayGoAnotherWayIsReadOnlyWhenTakenOrAllowedAndNothingComesOnceTheOwnerIsGone) {
    AheadRun run({lineOf(100, 'a'), lineOf(100, 'b')});
    auto bodies = run.make({false, true});
    pumpMainUntil([&] { return bodies->heldBytes() == 100; }, std::chrono::seconds(10));
    // The file that may go another way changes after the run began: the body taken is the file as it is now.
    std::ofstream(run.files[0].url, std::ios::app) << "more\n";
    const auto first = run.take(*bodies, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(run.transcriptOf(*first), lineOf(100, 'a') + "more\n");

    // A file found to go whole after all is prepared ahead from then on.
    auto later = run.make({false, false});
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(later->heldBytes(), 0u);
    later->allow(1);
    EXPECT_GT(later->heldBytes(), 0u);

    bool called = false;
    auto gone = std::make_unique<LifeToken>();
    auto orphan = WholeSend::bodiesAhead(run.files, {true, true}, WholeSend::Sender::sweep, gone->weak());
    orphan->take(1, [&](WholeSend::Prepared) { called = true; });
    gone.reset();
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace jev
