// No text the program can show speaks of another desktop's things ("this Mac", "macOS", "Finder", "the Dock",
// "the menu bar", "System Settings", "/Applications", "Full Disk Access", "Privacy & Security"). The texts are
// looked at where they end up: the set-up pages as the wizard draws them, the runtime's and the trouble pages as
// the shell draws them, the tray and main menus, the notices and messages of the services, the bundle's files
// and the runtime's web UI as a real server serves it. A second net reads every string literal of the program's
// sources, so that a text no rendering above reaches is still looked at; the few literals that are not shown
// texts are listed there, each with its reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/features/setup_api.h"
#include "app/features/shell_api.h"
#include "app/jev_domo_app.h"
#include "app/launch.h"
#include "app/paths.h"
#include "app/terms.h"
#include "history/calendar_reader.h"
#include "history/webchat_export.h"
#include "pages/runtime_pages.h"
#include "platform/headless/headless.h"
#include "platform/main_loop.h"
#include "runtime/install_run.h"
#include "runtime/stop_reset_uninstall.h"
#include "setup/drawn_wizard.h"
#include "runtime/setup_trouble_words.h"
#include "shell/status_menu.h"
#include "support/foreign_words.h"
#include "support/runtime_server.h"
#include "surfaces/claude_desktop_reach.h"
#include "surfaces/cli_launch.h"
#include "surfaces/key_tidy.h"
#include "updates/update_policy.h"
#include "updates/update_progress.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace jev {
namespace {

using test::foreignWordsIn;

// The texts one test gathered, each under the place it was shown.
class Shown {
public:
    void add(const std::string& where, const std::string& text) {
        // A place that yielded nothing would make the scan pass without looking.
        EXPECT_FALSE(text.empty()) << where << " gave no text";
        // The expectation above does not stop the test, so the entry is stored all the same and
        // the remaining places are still gathered and scanned.
        texts_.emplace_back(where, text);
    }
    // Scans only once everything is gathered and reports each hit as a failure of its own, so one
    // run names all the places that need rewording.
    void expectLinuxWords() const {
        for (const auto& [where, text] : texts_)
            for (const auto& hit : foreignWordsIn(text)) ADD_FAILURE() << where << ": " << hit;
    }

private:
    // A list and not a map, because the same place name is added more than once: the stop page,
    // for instance, is gathered for four kinds under one label.
    std::vector<std::pair<std::string, std::string>> texts_;
};

// Checks the scanner itself first. If foreignWordsIn stopped finding anything, the other tests
// would pass without noticing. The true rows vary the form (a possessive, a hyphen, HTML tags, an
// entity); the false rows hold look-alikes such as "docked" and "FinderLink", where the word is
// only part of a longer one.
TEST(ShownWords, TheScanFindsEachForeignWordAndSparesItsNeighbours) {
    const struct {
        const char* text;
        bool foreign;
    } rows[] = {
        {"Not on this Mac", true},
        {"this Mac's disk", true},
        {"If macOS asks", true},
        {"Show it in the Finder.", true},
        {"Keep the Dock icon", true},
        {"the menu-bar whale", true},
        {"Click the menu bar icon", true},
        {"Open System Settings", true},
        {"in <code>/Applications</code>", true},
        {"give it Full Disk Access", true},
        {"Open Privacy &amp; Security", true},
        {"System Settings, Privacy and Security", true},
        {"Docker Desktop", false},
        {"this machine", false},
        {"Emacs", false},
        {"FinderLink", false},
        {"docked", false},
        {"Not on this computer", false},
        {"Click Jev's icon in the tray", false},
        {"~/.local/share/applications", false},
    };
    // Only whether there is a hit is compared, not how many, so a row may match more than one
    // word: "System Settings, Privacy and Security" counts the same as a row with a single hit.
    for (const auto& r : rows) EXPECT_EQ(!foreignWordsIn(r.text).empty(), r.foreign) << r.text;
}

// ---- The pages as the wizard and the shell draw them --------------------------------------------------------

// The product's wizard with what it detected and what failed given by the test.
class ScannedWizard final : public test::DrawnWizard {
public:
    using DrawnWizard::DrawnWizard;
    // Filled by the test before the failures page is loaded; onboardingSurfaceFailures hands it to
    // the wizard as tool id and error text.
    std::map<std::string, std::string> failures;
    // Nothing is ever detected, so the pages come out the same whatever tools are installed on the
    // machine that runs the test. It also gives the "use-with" page its nothing-found form.
    std::vector<SourceOption> detectedSurfaces() override { return {}; }
    std::vector<SourceOption> detectedSources() override { return {}; }
    void detectSetupEnvironment(bool, bool) override {}
    std::map<std::string, std::string> onboardingSurfaceFailures() override { return failures; }
};

// Reads what the wizard and the web view record in steps. The counters and the last document
// remember how far earlier calls got, so each page's text is filed under its own name.
struct DrawingApp : test::WizardApp<ScannedWizard> {
    HeadlessWebView* web = view();
    std::size_t drawnSeen = 0;
    std::size_t scriptsSeen = 0;
    std::string htmlSeen;

    // What was drawn since the last call: the set-up shell payloads, the scripts given to the page and a newly
    // loaded document.
    std::string drawnSince() {
        // Work that a page load queued on the main loop has to run before the recordings are read,
        // or its text would be credited to the next page.
        pumpMainPending();
        std::string out;
        for (; drawnSeen < wizard->drawn.size(); ++drawnSeen) out += wizard->drawn[drawnSeen].dump() + "\n";
        // The loops carry on from the kept positions and do not clear the recordings. With 3
        // scripts seen and 5 recorded, this adds the scripts at index 3 and 4 and leaves the
        // counter at 5.
        for (; web && scriptsSeen < web->scripts().size(); ++scriptsSeen) out += web->scripts()[scriptsSeen] + "\n";
        // The document is remembered and appended in one expression, and only when it differs from
        // the last one. A page that draws nothing new in any of the three places gives an empty
        // string, which Shown::add reports as a failure.
        if (web && web->html() != htmlSeen) out += htmlSeen = web->html();
        return out;
    }
};

TEST(ShownWords, SetupPagesAsTheWizardDrawsThem) {
    DrawingApp a;
    // Stops the test here, because drawnSince passes over a missing web view quietly and would
    // then look only at the wizard's payloads.
    ASSERT_NE(a.web, nullptr);
    a.app->supportFiles().setMcpToken("tok");
    Shown shown;
    // Every tool trouble's row on the failures page, with and without a rollback that also failed.
    a.wizard->failures = {{"claude-code", "Error: EACCES: permission denied, open '/home/op/.claude.json'"},
                          {"cursor", "The local rollback also needs attention: no such file or directory"},
                          {"codex", "codex mcp add failed"},
                          {"gemini", "the change did not persist"},
                          {"vscode", "mcp.json is malformed"},
                          {"windsurf", "HTTP 401"},
                          {"zed", "connection refused"},
                          {"qwen", "the entry did not read back"},
                          {"cline", "a bundled hook cannot resolve"},
                          {"kiro", "already has an MCP server named jev"},
                          {"aider", "something nobody foresaw"}};
    // Kept as functions and not called here, so that each page is loaded right before its text is
    // collected.
    const std::vector<std::pair<std::string, std::function<void()>>> pages = {
        {"welcome", [&] { a.wizard->loadWelcomePage("A message"); }},
        {"unfinished set-up", [&] { a.wizard->loadUnfinishedSetupPage(); }},
        {"use-with, nothing found", [&] { a.wizard->loadUseWithPage(""); }},
        {"installing", [&] { a.wizard->loadInstallingPage(); }},
        {"getting ready", [&] { a.wizard->loadGettingReadyPage(); }},
        {"telegram", [&] { a.wizard->loadTelegramPage(false); }},
        {"tool failures", [&] { a.wizard->loadSurfaceConnectionFailuresPage(); }},
        {"tools", [&] { a.wizard->loadSurfacesPage(""); }},
    };
    for (const auto& [name, load] : pages) {
        load();
        // Has to follow its load directly: drawnSince returns everything since the previous call.
        // The first entry therefore also takes in whatever was drawn while the app was being set
        // up.
        shown.add(name, a.drawnSince());
    }
    shown.expectLinuxWords();
}

// Every trouble the trouble words can explain, as the runtime hands it to the shell.
std::vector<SetupTroubleWords::Trouble> everyTrouble(const std::string& jev) {
    namespace STW = SetupTroubleWords;
    std::vector<STW::Trouble> out;
    // Each marker is put in front of a made-up detail, for example "JEV_NATIVE_PORT_TAKEN:
    // details", and tried as a first install and as an update, 22 calls in all. A call that yields
    // no trouble adds nothing.
    for (const char* marker :
         {"JEV_NATIVE_PACK_DOWNLOAD_OFFLINE", "JEV_NATIVE_PACK_DOWNLOAD_STALLED", "JEV_NATIVE_PACK_DOWNLOAD_REFUSED",
          "JEV_NATIVE_PACK_DOWNLOAD_NO_SPACE", "JEV_NATIVE_PACK_DOWNLOAD_FAILED", "JEV_NATIVE_PACK_CHECKSUM_MISMATCH",
          "JEV_NATIVE_PACK_WRONG_ARCH", "JEV_NATIVE_PORT_TAKEN", "JEV_NATIVE_PG_START_FAILED",
          "JEV_NATIVE_MCP_MISSING", "JEV_SOMETHING_ELSE"})
        for (bool updating : {false, true})
            if (auto t = STW::installTrouble(std::string(marker) + ": details\n", jev, updating)) out.push_back(*t);
    // The result is dereferenced at once, so both sets of arguments must be ones for which
    // preflight reports a trouble.
    out.push_back(*STW::preflight(jev, 900'000'000, true));
    out.push_back(*STW::preflight(jev, std::nullopt, false));
    out.push_back(STW::unpack("no space left", jev));
    out.push_back(STW::unpack("broken archive", jev));
    out.push_back(STW::firstSetupTrouble("timed out", jev));
    out.push_back(STW::firstSetupTrouble("HTTP 500", jev));
    out.push_back(STW::noAnswer(jev));
    // Every move, so that every button label is drawn.
    STW::Trouble all = STW::noAnswer(jev);
    // Replaces the moves on a copy of an ordinary trouble. The list is written by hand, so a move
    // added to the enum has to be added here too, or its label goes unchecked.
    all.moves = {STW::Move::tryAgain, STW::Move::checkAgain, STW::Move::wifi,     STW::Move::storage,
                 STW::Move::privacy,  STW::Move::site,       STW::Move::writeToUs};
    out.push_back(all);
    return out;
}

TEST(ShownWords, TroubleAndRuntimePagesAsTheShellDrawsThem) {
    DrawingApp a;
    ASSERT_NE(a.web, nullptr);
    Shown shown;
    const std::string jev = "Nova";
    // Views are collected first and shown later in one loop, so another page needs only one more
    // entry here.
    std::vector<std::pair<std::string, RuntimePage>> views;
    for (const auto& trouble : everyTrouble(jev))
        views.emplace_back("trouble " + trouble.kind,
                           setupTroubleView(trouble, "log tail", "jevdomo://start", true, jev, "jevdomo://soul"));
    // Eight kinds, each for the native runtime and the other one, make 16 views. The label names
    // only the kind, so a failure message does not say which of the two it came from.
    for (const char* kind : {"docker-waiting", "docker-needed", "explained", "daemon-down", "download-timed-out",
                             "port-busy", "disk-full", "other"})
        for (bool native : {true, false}) {
            InstallFailureView view;
            view.kind = kind;
            view.jev = jev;
            view.native = native;
            // The explanation and the output are filled in for all kinds, so whichever page uses
            // them has something to draw.
            view.explained = "The script's own sentence.";
            view.output = "output";
            views.emplace_back(std::string("install failure ") + kind, view);
        }
    views.emplace_back("different account", DifferentAccountView{"401", "install output"});
    views.emplace_back("migration offer", MigrationOfferView{jev});
    for (auto kind : {StopPageView::Kind::stopped, StopPageView::Kind::resetting, StopPageView::Kind::uninstalling,
                      StopPageView::Kind::clearing})
        views.emplace_back("stop page", StopPageView{kind, jev, false, "output"});
    for (const auto& [name, view] : views) {
        a.app->shell().showPage(Pages::runtimePage(view));
        // Collected before the next page is shown, because the web view's document is read as it
        // stands at the moment of the call.
        shown.add(name, a.drawnSince());
    }
    // The terms gate with its built-in words and with the bundle's description of the change.
    a.app->shell().showPage(TermsGatePage{std::nullopt, jev, "2"});
    shown.add("terms gate, built-in words", a.drawnSince());
    // Same page and version as above, but with the change information looked up in the resources
    // folder in place of nullopt, so both sources of wording are drawn.
    a.app->shell().showPage(TermsGatePage{termsChangeInfo(resourcesDir(), "2"), jev, "2"});
    shown.add("terms gate, bundled change", a.drawnSince());
    a.app->shell().showPage(WelcomePage{jev, "jev.test"});
    shown.add("first welcome", a.drawnSince());
    shown.expectLinuxWords();
}

// ---- Menus, notices and messages ----------------------------------------------------------------------------

void addMenu(Shown& shown, const std::string& where, const std::vector<MenuItem>& items) {
    // Every row adds four line ends even when its fields are empty. The emptiness check in
    // Shown::add therefore fails only for a menu without rows, not for a row without words.
    std::string text;
    // A std::function and not auto, since the lambda has to call itself by name to go down into
    // submenus of any depth.
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& rows) {
        for (const auto& row : rows) {
            text += row.title + "\n" + row.tooltip + "\n" + row.badge + "\n" + row.submenuTitle + "\n";
            walk(row.submenu);
        }
    };
    walk(items);
    shown.add(where, text);
}

TEST(ShownWords, MenusNoticesAndMessages) {
    Shown shown;
    const std::string jev = "Nova";
    // Six states, each before and after set-up, give 12 tray menus.
    for (JevState state : {JevState::starting, JevState::importing, JevState::dreaming, JevState::stopped,
                           JevState::healthy, JevState::unknown})
        for (bool onboarded : {false, true}) {
            StatusMenuState s;
            s.jevName = jev;
            s.jevState = state;
            // The token and the finished set-up are switched together, so the menu is built for a
            // fresh machine and for one that is ready, with no mixed state.
            s.hasToken = s.onboardingComplete = onboarded;
            // The optional conditions are all switched on, so that rows depending on them are in
            // the menu and get scanned.
            s.loginItemNeedsApproval = s.askAnywhereEnabled = s.capturePaused = s.revealPowerRows = true;
            s.dreamHealth = DreamHealth{4, 3.0};
            s.unfinishedGuidanceTitle = UpdatePolicy::unfinishedGuidanceTitle({"Cursor"});
            // Dereferenced directly, so the tool list given here must be one for which a tooltip
            // exists; it is the same list as for the title.
            s.unfinishedGuidanceTooltip = *UpdatePolicy::unfinishedGuidanceTooltip(jev, {"Cursor"});
            s.activityUnread = 2;
            s.playbooksEnabled = true;
            addMenu(shown, std::string("tray menu, ") + jevStateName(state), StatusMenu::build(s).items);
        }
    addMenu(shown, "main menu", Launch::mainMenu().items);

    // Each state is worded with and without a restart, 12 messages. The states are listed by hand,
    // so a new one must be added here to be looked at.
    for (auto state : {ClaudeDesktopReachState::connected, ClaudeDesktopReachState::missing,
                       ClaudeDesktopReachState::launcherMissing, ClaudeDesktopReachState::blocked,
                       ClaudeDesktopReachState::unreadable, ClaudeDesktopReachState::nameTaken})
        for (bool restart : {false, true})
            shown.add("Claude app reach " + ClaudeDesktopReach::rawValue(state),
                      ClaudeDesktopReach::message(state, jev, restart));
    // One of the details itself contains "macOS", so the scan fails if the words simply repeat the
    // stored detail. The empty detail must still give some words, because Shown::add rejects an
    // empty text.
    for (const char* detail : {"token gone", "Permission denied", "Operation not permitted",
                               "Guidance and hooks are up to date; macOS did not allow access", "entry in the Claude app",
                               "odd", ""})
        shown.add("reconnect failure", UpdatePolicy::reconnectFailureWords(detail, jev, std::string("VS Code")));
    for (const std::vector<std::string>& labels :
         std::vector<std::vector<std::string>>{{"Cursor"}, {"Cursor", "Codex"}})
        shown.add("key tidy notice",
                  KeyTidy::notificationTitle(jev, labels) + "\n" + KeyTidy::notificationBody(jev, labels));
    // These texts share one entry, so the emptiness check cannot notice a single missing one; the
    // line ends alone make the entry non-empty.
    shown.add("stop texts", StopTexts::resetConfirmTitle(jev) + "\n" + StopTexts::resetConfirmText() + "\n" +
                                StopTexts::uninstallConfirmText(jev) + "\n" + StopTexts::purgeFailedNotice(jev) +
                                "\n" + StopTexts::purgeFailedTitle(jev) + "\n" +
                                StopTexts::purgeFailedText(jev, "/tmp/support") + "\n" +
                                StopTexts::supportLeftTitle(jev) + "\n" + StopTexts::supportLeftText(jev, "/tmp/s"));
    shown.add("calendar refused", calendarRefusalPayload(jev).dump());
    using WebChatExportSelection::Refusal;
    for (const Refusal& refusal :
         {Refusal::unsafeMember("a/../b"), Refusal::tooManyMembers(9), Refusal::memberTooLarge(900),
          Refusal::totalTooLarge(900), Refusal::payloadTooLarge(900), Refusal::fileTooLarge(900),
          Refusal::notAnExport(), Refusal::nothingChosen(), Refusal::noRoom(), Refusal::unreadable()})
        shown.add(std::string("web chat export ") + refusal.what(), refusal.message(jev));
    shown.add("tool launch, command missing",
              CLILaunch::script("/home/op", "codex", std::nullopt, "", "hello", std::string("npm i -g codex")));
    // Runs over the program's own list, so a step added there is covered without a change here.
    for (const auto& step : UpdateProgress::steps) shown.add("install step", step.title + "\n" + step.detail);
    shown.expectLinuxWords();
}

// ---- The bundle's files and the runtime's web UI --------------------------------------------------------------

bool looksLikeText(const std::string& bytes) { return bytes.find('\0') == std::string::npos; }

TEST(ShownWords, TheBundleAndTheRuntimesWebUi) {
    Shown shown;
    // Every text file the build puts in the bundle: page templates, the terms description, the launcher entry,
    // the hooks the AI tools run and the runtime's scripts.
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(JEV_TEST_RESOURCES_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = test::readText(entry.path());
        // A file with a zero byte counts as binary and is passed over. Empty files have to be
        // skipped as well, since Shown::add would report them as a place that gave no text.
        if (bytes.empty() || !looksLikeText(bytes)) continue;
        shown.add(fs::relative(entry.path(), JEV_TEST_RESOURCES_DIR).string(), bytes);
        ++files;
    }
    // Counts the text files that were really scanned, so a nearly empty folder cannot pass: 20
    // files fail, 21 are enough.
    EXPECT_GT(files, 20) << "the bundle was not where the build puts it";

    test::RuntimeServer server;
    const std::string token = "uit=" + server.uiToken();
    // The first path goes without the token and the others with it, so the page shown to a browser
    // that is not signed in is scanned too.
    for (const std::string& path : {std::string("/ui/"), "/ui/?" + token, "/ui/?compact=1&" + token,
                                   "/ui/static/dreaming.html?" + token}) {
        const test::HttpReply reply = server.request("GET", path);
        // 401 is accepted because its body is also a text somebody can see. Any other status
        // fails, with the connection error in the message.
        EXPECT_TRUE(reply.status == 200 || reply.status == 401) << path << " " << reply.status << reply.error;
        // The label is cut at the question mark, which keeps the token out of failure messages:
        // "/ui/?compact=1&uit=..." becomes "/ui/". Without a question mark, find gives npos and
        // substr keeps the whole path.
        shown.add("runtime web UI " + path.substr(0, path.find('?')), reply.body);
    }
    shown.expectLinuxWords();
}

// ---- The second net: every string literal of the program's sources ------------------------------------------

struct Literal {
    std::string file;  // relative to the source folder
    // The line where the first of the joined pieces starts, counted from 1.
    int line = 0;
    // Kept as spelled in the source: escapes are not decoded, so a backslash and the character
    // after it both stay in the text.
    std::string text;  // adjacent literals joined, as the compiler joins them
};

// The string literals of one C++ source, comments and character literals skipped. A quote after a digit is a
// digit separator (1'000), not a character literal.
std::vector<Literal> literalsOf(const std::string& file, const std::string& src) {
    std::vector<Literal> out;
    bool joinable = false;  // only white space and comments since the last literal ended
    int line = 1;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::size_t i = 0;
    auto add = [&](int at, std::string text) {
        if (joinable && !out.empty())
            out.back().text += text;
        else
            out.push_back({file, at, std::move(text)});
        joinable = true;
    };
    while (i < src.size()) {
        const char c = src[i];
        // Counts only the line ends this loop steps on itself. Block comments and raw strings are
        // jumped over whole and add their own.
        if (c == '\n') ++line;
        if (src.compare(i, 2, "//") == 0) {
            // Stops on the line end, not after it, so the next round counts it. joinable is left
            // alone, because a comment between two literals does not keep the compiler from
            // joining them.
            i = src.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (src.compare(i, 2, "/*") == 0) {
            const std::size_t end = src.find("*/", i + 2);
            // A comment that is never closed runs to the end of the source, which ends the loop.
            const std::size_t stop = end == std::string::npos ? src.size() : end + 2;
            line += static_cast<int>(std::count(src.begin() + static_cast<long>(i), src.begin() + static_cast<long>(stop), '\n'));
            i = stop;
            continue;
        }
        // An R before a quote starts a raw string only at the beginning of a word or after an
        // encoding prefix. In a name such as FOOR directly before a quote, the R belongs to the
        // name and the quote opens an ordinary literal.
        const bool raw = c == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
                         (i == 0 || !isWord(src[i - 1]) || src.compare(i - 2, 2, "u8") == 0 || src[i - 1] == 'L' ||
                          src[i - 1] == 'u' || src[i - 1] == 'U');
        if (raw) {
            const std::size_t open = src.find('(', i + 2);
            // Rebuilds the closing mark from the delimiter between the quote and the bracket. For
            // R"X(raw "Dock")X" the delimiter is X and the mark is )X", so the quotes around Dock
            // do not end the text.
            const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = src.find(close, open);
            // Taken before the text's own line ends are counted, so that a raw string of many
            // lines is reported where it starts.
            const int at = line;
            const std::string text = src.substr(open + 1, end - open - 1);
            line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            add(at, text);
            i = end + close.size();
            continue;
        }
        if (c == '"') {
            std::string text;
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '"') {
                // Copies the backslash here and the character after it on the next line, so an
                // escaped quote is never taken for the end of the literal.
                if (src[j] == '\\' && j + 1 < src.size()) text += src[j++];
                text += src[j++];
            }
            add(line, text);
            i = j + 1;
            continue;
        }
        if (c == '\'' && (i == 0 || !std::isdigit(static_cast<unsigned char>(src[i - 1])))) {
            // Steps over the whole character literal, two places at a time for an escape.
            // Otherwise the quote inside '"' would open a string and turn the rest of the source
            // inside out.
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
            i = j + 1;
            joinable = false;
            continue;
        }
        // Any other visible character ends the joining. The comma in f("one", "two") is what keeps
        // the two arguments apart, while spaces and line ends leave joinable as it was.
        if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
        ++i;
    }
    return out;
}

TEST(ShownWords, TheLiteralReaderJoinsAdjacentLiteralsAndSkipsComments) {
    // Five source lines, each with a trap: quotes inside both kinds of comment, a literal
    // continued past a comment and a line end, digit separators next to a quote character, a raw
    // string with quotes in it, and an escaped quote.
    const std::string src =
        "// \"this Mac\" in a comment\n"
        "/* \"and \" \"here\" */ const char* a = \"Not on \" /* x */\n"
        "    \"this Mac\";\n"
        "int n = 1'000'000; char q = '\"'; auto r = R\"X(raw \"Dock\")X\";\n"
        "f(\"one\", \"two\\\"s\");\n";
    std::vector<std::string> texts;
    // The line number is put in front of the text, so one comparison checks the count, the order,
    // the place and the wording.
    for (const auto& l : literalsOf("x.cpp", src)) texts.push_back(std::to_string(l.line) + ":" + l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"2:Not on this Mac", "4:raw \"Dock\"", "5:one", "5:two\\\"s"}));
}

// The literals with a foreign word that are no shown text, each with its reason. A literal matches an entry when
// it is in that file and contains the fragment.
struct Allowed {
    // Compared for equality with the path relative to the source root, so moving or renaming the
    // file means changing the entry.
    const char* file;
    // Searched for as an exact, case-sensitive part of the literal.
    const char* fragment;
    const char* reason;
};
// File and fragment must both match, which is why the same folder appears twice, once for each
// source that holds it. An entry that excuses nothing makes the test below fail.
constexpr Allowed kAllowed[] = {
    {"src/runtime/script_runner.cpp", "/Applications/Docker.app/Contents/Resources/bin",
     "a folder put on the runtime scripts' search path, never shown; it does not exist here and is passed over"},
    {"src/surfaces/cli_launch.cpp", "/Applications/Docker.app/Contents/Resources/bin",
     "a folder put on the search path of a tool's launch script, never shown"},
    {"src/ask/ask_finder_link.cpp", "Jev Finder Link",
     "the fixed name of the folder where the file manager's extension finds its token, never shown"},
    {"src/updates/update_policy.cpp", "macos",
     "a word matched in the details that earlier builds stored in the tools' receipts (a stored file), not a text"},
};

TEST(ShownWords, NoStringLiteralOfTheProgramSpeaksOfAnotherDesktop) {
    const fs::path root = JEV_TEST_SOURCE_DIR;
    // Entries are told apart by their address in kAllowed, so the loops over that table have to
    // take them by reference; a copy would have another address.
    std::set<const Allowed*> used;
    int literals = 0;
    // The tests folder is left out, since files like this one are full of the very words being
    // looked for.
    for (const char* folder : {"src", "payload"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string file = fs::relative(entry.path(), root).string();
            for (const Literal& literal : literalsOf(file, test::readText(entry.path()))) {
                ++literals;
                const auto hits = foreignWordsIn(literal.text);
                if (hits.empty()) continue;
                const Allowed* allowed = nullptr;
                for (const Allowed& a : kAllowed)
                    if (file == a.file && literal.text.find(a.fragment) != std::string::npos) allowed = &a;
                // A matching entry excuses the whole literal. Otherwise the failure gives the line
                // where the literal starts and only its first hit, so a text with several may need
                // another run.
                if (allowed)
                    used.insert(allowed);
                else
                    ADD_FAILURE() << file << ":" << literal.line << ": " << hits.front();
            }
        }
    }
    // Guards against a scan that passes because it read almost nothing, for instance when the
    // folders are there but hold few sources.
    EXPECT_GT(literals, 5000) << "the sources were not where the build says";
    // Keeps the list from outliving its reasons: once a literal is gone or reworded, its entry
    // must go too, or it could later excuse a text that is shown.
    for (const Allowed& a : kAllowed)
        EXPECT_TRUE(used.count(&a)) << "no literal needs the exception any more: " << a.file << " " << a.fragment;
}

}  // namespace
}  // namespace jev
