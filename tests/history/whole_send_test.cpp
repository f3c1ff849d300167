// The one reader of transcripts sent whole: what it refuses, the working folder it finds, and the keys each road
// puts into the body.
#include "history/whole_send.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "history_home.h"
#include "platform/crypto.h"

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
        EXPECT_EQ(body["last_message_at"], "2027-01-15T08:00:00Z");
        if (c.sender == WholeSend::Sender::sweep) {
            EXPECT_EQ(body["file_sha256"], crypto::sha256Hex(content));
            EXPECT_EQ(body["cwd"], "/tmp/w");
        }
        if (c.sender != WholeSend::Sender::sweep) EXPECT_EQ(body["project"], "jev");
    }
}

}  // namespace
}  // namespace jev
