// What a page asks of the operator, answered through the platform's dialogs (scripted in the headless backend):
// alert, confirm and prompt, file inputs, downloads through a save panel, the attachment rule of responses, and
// the work that waits for a drawn holding page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/features/setup_api.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "platform/web_view.h"
#include "platform/windows.h"
#include "shell/page_dialogs.h"
#include "shell/shell.h"
#include "support/app_fixture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using jev::test::AppFixture;
using jev::test::ScopedEnv;

namespace {

// Starts the whole app with its main window shown, so that each test can raise a page dialog from
// the view and inspect what the headless platform recorded.
struct DialogFixture : AppFixture {
    // Members are initialised before the constructor body runs, so the resources folder is already
    // set in the environment when make() builds the app.
    ScopedEnv resources{"JEV_DOMO_RESOURCES_DIR", std::string(JEV_TEST_RESOURCES_DIR)};
    jev::Shell* shell = nullptr;

    // The order matters: make() has to fill app before the shell can be taken from it. The cast is
    // to a reference, so a shell of another type throws std::bad_cast here instead of leaving a
    // null pointer for later.
    DialogFixture() {
        make();
        shell = &dynamic_cast<jev::Shell&>(app->shell());
        app->supportFiles().setMcpToken("tok");
        shell->showWindow();
    }
    // Looks the view up on each call instead of storing it. It dereferences webView() without a
    // check, so the shell must have a view by then; the constructor shows the window first.
    jev::HeadlessWebView& view() { return dynamic_cast<jev::HeadlessWebView&>(*shell->webView()); }
    jev::HeadlessAlerts& alerts() { return jev::headless<jev::HeadlessAlerts>(platform->alerts); }
    jev::HeadlessFilePanels& panels() { return jev::headless<jev::HeadlessFilePanels>(platform->filePanels); }

    // Raises a dialog as the page would and waits on the main loop for its answer. Any scripted
    // button must be queued before this call, because the dialog runs to its end inside it.
    jev::ScriptDialogAnswer ask(jev::ScriptDialogKind kind, const std::string& message, const std::string& defaultText = {}) {
        std::optional<jev::ScriptDialogAnswer> got;
        int answers = 0;
        view().runScriptDialog({kind, message, defaultText, view().currentURI()}, [&](const jev::ScriptDialogAnswer& a) {
            got = a;
            ++answers;
        });
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value. If no answer arrives, the test is marked failed and a default answer is
        // returned.
        EXPECT_TRUE(jev::pumpMainUntil([&] { return got.has_value(); }));
        // One more pass after the first answer gives a second callback the chance to arrive, so
        // the count below catches a dialog that answers twice.
        jev::pumpMainPending();
        EXPECT_EQ(answers, 1);
        return got.value_or(jev::ScriptDialogAnswer{});
    }
};

// The base of the application's own pages, which the window's navigation policy lets load.
std::string ownPage() { return "file://" + std::string(JEV_TEST_RESOURCES_DIR) + "/"; }

// With http false the address and headers stay the same and only the isHTTP flag changes, so a
// differing decision can come only from that flag.
jev::NavigationResponse httpResponse(std::vector<std::pair<std::string, std::string>> headers, bool http = true) {
    jev::NavigationResponse r;
    r.uri = "http://127.0.0.1:8111/export";
    r.isHTTP = http;
    r.headers = std::move(headers);
    return r;
}

}  // namespace

TEST(PageDialogRules, AttachmentsBecomeDownloadsAndEverythingElseIsShown) {
    using jev::NavigationDecision;
    // Header name and value match in any letter case, and a file name after "attachment" does not
    // matter. The last row carries a plain attachment header but is not HTTP, so it is shown.
    const struct {
        jev::NavigationResponse response;
        NavigationDecision expected;
    } cases[] = {
        {httpResponse({{"Content-Disposition", "Attachment; filename=\"Memories.JSON\""}}), NavigationDecision::download},
        {httpResponse({{"content-disposition", "attachment"}}), NavigationDecision::download},
        {httpResponse({{"Content-Type", "application/json"}, {"CONTENT-DISPOSITION", "ATTACHMENT"}}), NavigationDecision::download},
        {httpResponse({{"Content-Disposition", "inline; filename=\"a.json\""}}), NavigationDecision::allow},
        {httpResponse({{"Content-Type", "application/json"}}), NavigationDecision::allow},
        {httpResponse({{"Content-Disposition", "attachment"}}, false), NavigationDecision::allow},
    };
    for (const auto& c : cases) {
        // Only labels a failure. back() needs at least one header in each row, and the row with
        // two headers puts the disposition last so that it is the one printed.
        const auto& [name, value] = c.response.headers.back();
        EXPECT_EQ(jev::PageDialogRules::responseDecision(c.response), c.expected) << name << ": " << value;
    }
}

// Only a truly empty name is replaced: a single space counts as a name and passes through
// untrimmed.
TEST(PageDialogRules, DownloadNameFallsBackOnlyWhenEmpty) {
    EXPECT_EQ(jev::PageDialogRules::downloadName(""), "jev-export.json");
    EXPECT_EQ(jev::PageDialogRules::downloadName(" "), " ");
    EXPECT_EQ(jev::PageDialogRules::downloadName("Jev memories (2).json"), "Jev memories (2).json");
}

TEST(PageDialogs, TheShellsViewTurnsAttachmentsIntoDownloads) {
    DialogFixture f;
    // Goes through the view instead of calling the rule directly, so it fails if the shell does
    // not connect the rule to its view.
    EXPECT_EQ(f.view().respond(httpResponse({{"Content-Disposition", "attachment; filename=x.json"}})),
              jev::NavigationDecision::download);
    EXPECT_EQ(f.view().respond(httpResponse({{"Content-Disposition", "inline"}})), jev::NavigationDecision::allow);
}

TEST(PageDialogs, AlertConfirmAndPromptAnswerThePage) {
    DialogFixture f;
    // A name made only of whitespace counts as no name, so the title checked below falls back to
    // "Jev".
    f.app->setup().setIdentity({.jevName = " \n "});

    // alert: one "OK", titled with the assistant's name, attached to the main window.
    f.ask(jev::ScriptDialogKind::alert, "Saved.");
    // ASSERT, because back() on an empty list would be undefined behaviour.
    ASSERT_EQ(f.alerts().shown().size(), 1u);
    const jev::AlertSpec& alert = f.alerts().shown().back();
    EXPECT_EQ(alert.title, "Jev");
    EXPECT_EQ(alert.text, "Saved.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(alert.parent, f.shell->window());

    // The text tells an empty reply from no reply: OK on an emptied prompt gives "", while Cancel
    // gives no text even though "typed" was entered. A confirm carries no text whichever way it
    // ends.
    const struct {
        jev::ScriptDialogKind kind;
        std::string defaultText;
        std::optional<std::string> button;  // none: the dialog is closed another way
        std::string typed;
        bool confirmed;
        std::optional<std::string> text;
    } cases[] = {
        {jev::ScriptDialogKind::confirm, "", "OK", "", true, std::nullopt},
        {jev::ScriptDialogKind::confirm, "", "Cancel", "", false, std::nullopt},
        {jev::ScriptDialogKind::confirm, "", std::nullopt, "", false, std::nullopt},
        {jev::ScriptDialogKind::prompt, "draft", "OK", "typed words", true, "typed words"},
        {jev::ScriptDialogKind::prompt, "draft", "OK", "", true, ""},
        {jev::ScriptDialogKind::prompt, "draft", "Cancel", "typed", false, std::nullopt},
        {jev::ScriptDialogKind::prompt, "", std::nullopt, "", false, std::nullopt},
    };
    // Changed while the shell is already running: the next dialogs must use the new name, with its
    // surrounding spaces trimmed to "Nova".
    f.app->setup().setIdentity({.jevName = "  Nova "});
    for (const auto& c : cases) {
        // Queued before ask(), which runs the dialog. A row without a button queues nothing.
        if (c.button) f.script.answerAlert(*c.button, c.typed);
        const jev::ScriptDialogAnswer answer = f.ask(c.kind, "Sure?", c.defaultText);
        const jev::AlertSpec& spec = f.alerts().shown().back();
        const std::string label = std::string(c.kind == jev::ScriptDialogKind::prompt ? "prompt " : "confirm ") +
                                  c.button.value_or("(closed)") + " [" + c.typed + "]";
        EXPECT_EQ(spec.title, "Nova") << label;
        EXPECT_EQ(spec.buttons, (std::vector<std::string>{"OK", "Cancel"})) << label;
        EXPECT_EQ(spec.textField.has_value(), c.kind == jev::ScriptDialogKind::prompt) << label;
        // A confirm has no text field, and reading through an empty optional would be undefined,
        // so the field is checked only where it exists.
        if (spec.textField) {
            EXPECT_EQ(spec.textField->initial, c.defaultText) << label;
            EXPECT_EQ(spec.textField->width, 260) << label;
        }
        EXPECT_EQ(answer.confirmed, c.confirmed) << label;
        EXPECT_EQ(answer.text, c.text) << label;
    }
}

TEST(PageDialogs, FileInputsOpenAPanelForOneOrSeveralFiles) {
    DialogFixture f;
    for (bool multiple : {false, true}) {
        const std::vector<fs::path> chosen = multiple ? std::vector<fs::path>{"/tmp/a.txt", "/tmp/b.txt"}
                                                      : std::vector<fs::path>{"/tmp/a.txt"};
        f.script.answerFilePanel(chosen);
        std::optional<std::vector<fs::path>> got;
        jev::FileChooserRequest request;
        request.multiple = multiple;
        // Given on purpose, to show that the page's accepted types do not turn into panel filters.
        request.mimeTypes = {"image/png"};
        f.view().chooseFiles(request, [&](const std::vector<fs::path>& files) { got = files; });
        ASSERT_TRUE(jev::pumpMainUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, chosen);
        const jev::FilePanelSpec& spec = f.panels().shown().back();
        EXPECT_EQ(spec.multiple, multiple);
        EXPECT_TRUE(spec.filters.empty()) << "no file types are imposed";
        EXPECT_EQ(spec.parent, f.shell->window());
    }
    // A cancelled panel leaves the input empty.
    f.script.answerFilePanel({});
    // The optional separates "not answered yet" from "answered with no files", which a bare vector
    // could not do.
    std::optional<std::vector<fs::path>> got;
    f.view().chooseFiles({}, [&](const std::vector<fs::path>& files) { got = files; });
    ASSERT_TRUE(jev::pumpMainUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got->empty());
}

TEST(PageDialogs, DownloadsAreSavedWhereTheSavePanelSays) {
    DialogFixture f;
    // The first row has no suggested name, so the panel proposes the default one. In the second
    // the operator saves under another name, and the path from the panel wins over the suggestion.
    const struct {
        std::string suggested;
        std::vector<fs::path> answer;  // empty: cancelled
        std::string proposed;
    } cases[] = {
        {"", {"/tmp/out/jev-export.json"}, "jev-export.json"},
        {"memories 2026.json", {"/tmp/out/kept.json"}, "memories 2026.json"},
        {"x.json", {}, "x.json"},
    };
    for (const auto& c : cases) {
        f.script.answerFilePanel(c.answer);
        // Two layers: the outer optional says that the callback has run, the inner one whether a
        // destination was chosen. A cancel therefore sets the outer and leaves the inner empty.
        std::optional<std::optional<fs::path>> got;
        f.view().startDownload({"http://127.0.0.1:8111/export", c.suggested},
                               [&](const std::optional<fs::path>& to) { got = to; });
        ASSERT_TRUE(jev::pumpMainUntil([&] { return got.has_value(); }));
        if (c.answer.empty())
            EXPECT_EQ(*got, std::nullopt) << "a cancelled save panel cancels the download";
        else
            EXPECT_EQ(*got, c.answer.front());
        const jev::FilePanelSpec& spec = f.panels().shown().back();
        EXPECT_EQ(spec.suggestedName, c.proposed);
        EXPECT_TRUE(spec.canCreateFolders);
        EXPECT_EQ(spec.parent, nullptr) << "not a sheet";
        EXPECT_TRUE(spec.activateFirst);
    }
    EXPECT_TRUE(f.script.recorder.contains("app.activate ignoringOtherApps"));
}

TEST(HoldPainted, RunsOnceAQuarterSecondAfterALoadOrAtTheFallback) {
    DialogFixture f;
    int runs = 0;
    // Nothing pending: a finished load changes nothing.
    const std::size_t timers = f.scheduler.pendingCount();
    // Loaded while no work is waiting, so the number of scheduled timers must stay as it was.
    f.view().loadHTML("<p>hold</p>", ownPage());
    jev::pumpMainPending();
    EXPECT_EQ(f.scheduler.pendingCount(), timers);

    // Traced from here: the first load is at 0 s, so its step is due at 0.25 s; the second is at
    // 0.1 s, due at 0.35 s. The clock then stops at 0.3 s, where only the first step can have run.
    f.shell->whenHoldPainted([&] { ++runs; });
    f.view().loadHTML("<p>one</p>", ownPage());
    jev::pumpMainPending();
    f.scheduler.advance(0.1);
    f.view().loadHTML("<p>two</p>", ownPage());
    jev::pumpMainPending();
    f.scheduler.advance(0.2);
    EXPECT_EQ(runs, 1) << "the first load's step ran it";
    // Moves the clock to 2.3 s, past both the second load's step and the 1.5 s fallback. Work that
    // was not cleared after its first run would be counted again here.
    f.scheduler.advance(2);
    EXPECT_EQ(runs, 1) << "the second load and the fallback find nothing pending";

    // Without a load, the fallback runs it at 1.5 s.
    f.shell->whenHoldPainted([&] { ++runs; });
    // Stops just short of the fallback, so the next 0.1 s is what triggers the run.
    f.scheduler.advance(1.4);
    EXPECT_EQ(runs, 1);
    f.scheduler.advance(0.1);
    EXPECT_EQ(runs, 2);
}
