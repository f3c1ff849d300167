// The assistant's name and the persona choice of record, asked of the real runtime server once resident polling
// starts, with its answers scripted through the server's test switch; and how a persona reply is read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/main_loop.h"
#include "shell/shell.h"
#include "shell/status_item.h"
#include "bridge_fixture.h"
#include "neighbour_recorders.h"
#include "support/runtime_server.h"

using Json = nlohmann::json;

namespace {

// Joins the product's shell to a real runtime server, with only the set-up service replaced by a
// recorder. A test names a path, a scripted answer and the shell method that asks; the shell's
// request goes to the server, and what it makes of the answer ends up in `calls`. The recorder
// writes into that list, so `f` is declared last and destroyed first. The server's login cookie
// and deploy folder are set before anything is asked.
struct RecordsFixture {
    jev::test::RuntimeServer server;
    jev::test::Calls calls;
    std::unique_ptr<jev::test::BridgeFixture> f;

    explicit RecordsFixture(bool setupComplete) {
        f = std::make_unique<jev::test::BridgeFixture>("", [this](jev::JevDomoApp&, jev::Features& features) {
            features.setup = std::make_unique<jev::test::RecordingSetup>(calls);
        });
        f->app->supportFiles().setDeployDir(server.deployDir());
        f->app->session().setSessionCookieHeader(server.login());
        f->app->supportFiles().setOnboardingComplete(setupComplete);
    }
    // Scripts the answer of `path`, asks, and waits until the answer has been handled.
    void answer(const std::string& path, int status, const std::string& body, void (jev::Shell::*ask)()) {
        server.control(Json{{"faults", Json::array({Json{{"path", path}, {"status", status}, {"body", body}}})}});
        // Counted after the answer is scripted and before the question, so only a request that
        // arrives later can end the first wait.
        const std::size_t before = server.requests().size();
        (f->shell->*ask)();
        jev::pumpMainUntil([&] { return server.requests().size() > before; });
        // The condition never holds, so the loop runs for the full 300 ms. The server having seen
        // the request does not mean the shell has handled the answer, and a case that expects no
        // call needs time in which a wrong one could show.
        jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    }
};

}  // namespace

namespace {

// One scripted answer of the runtime and what the set-up service was asked to do with it.
struct AnswerCase {
    int status;
    std::string body;
    std::vector<std::string> calls;
};

// Taking the question as a member pointer lets one loop serve both the name and the persona. All
// cases share one fixture, so the list is cleared before each.
void expectAnswers(RecordsFixture& r, const std::string& path, void (jev::Shell::*ask)(),
                   const std::vector<AnswerCase>& cases) {
    for (const auto& c : cases) {
        r.calls.clear();
        r.answer(path, c.status, c.body, ask);
        EXPECT_EQ(r.calls, c.calls) << path << " " << c.status << " " << c.body;
    }
}

}  // namespace

TEST(RecordsOfRecord, NameOfRecordIsAdoptedOnlyWhenItSaysSomething) {
    RecordsFixture r(true);
    // The name is trimmed, so "  Nova \n" is adopted as "Nova". Blank, missing and non-text names
    // make no call, and the 500 is ignored although its body holds a usable name.
    expectAnswers(r, "/jev-config", &jev::Shell::refreshNameOfRecord,
                  {
                      {200, R"({"display_name":"  Nova \n"})", {"adoptRenamedJev Nova"}},
                      {200, R"({"display_name":" \t\n "})", {}},
                      {200, R"({"other":"x"})", {}},
                      {200, R"({"display_name":7})", {}},
                      {500, R"({"display_name":"Later"})", {}},
                  });
}

TEST(RecordsOfRecord, PersonaOfRecordAdoptsOrAsksOnceSetUpIsComplete) {
    RecordsFixture r(true);
    // A stored false is a choice and is adopted like true; only null or a missing key leads to the
    // question. The 503 does neither, so a failed answer is not mistaken for a choice not yet
    // made.
    expectAnswers(r, "/jev-config/persona", &jev::Shell::refreshPersonaOfRecord,
                  {
                      {200, R"({"enabled":false})", {"adoptPersonaChoice false false"}},
                      {200, R"({"enabled":true})", {"adoptPersonaChoice true false"}},
                      {200, R"({"enabled":null})", {"askPersonaOnce"}},
                      {200, R"({})", {"askPersonaOnce"}},
                      {503, R"({"enabled":true})", {}},
                  });
}

TEST(RecordsOfRecord, NoPersonaRequestBeforeSetUpIsComplete) {
    RecordsFixture r(false);
    r.f->shell->refreshPersonaOfRecord();
    jev::pumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
    // The whole request log is searched as text, so requests for other paths do not matter here.
    EXPECT_EQ(r.server.requests().dump().find("/jev-config/persona"), std::string::npos);
    EXPECT_TRUE(r.calls.empty());
}

TEST(PersonaOfRecord, AdoptsAValueAndAsksOnNullOrMissing) {
    using nlohmann::json;
    // An empty `adopt` means "ask", which keeps it apart from an adopted false. The array case
    // shows that a reply that is no object also counts as having no value, instead of throwing.
    const struct {
        json reply;
        std::optional<json> adopt;
    } cases[] = {
        {json{{"enabled", false}}, json(false)},
        {json{{"enabled", true}, {"other", 1}}, json(true)},
        {json{{"enabled", nullptr}}, std::nullopt},
        {json{{"persona", true}}, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(jev::personaOfRecord(c.reply), c.adopt) << c.reply.dump();
}
