/*
 * Renders the sources and tools found on the computer, as cards to choose from and as rows on the
 * scanning page. optionCard gathers a logo and an info control, then picks one of two forms: a
 * download card for a missing tool with a known link, or the filled template for the rest.
 * optionCards joins the cards for one group, and sourceGroupsHTML uses it for the import sources
 * under two headings. The group name, "surfaces" or "imports", selects the info text and becomes
 * the option's name in the template, so callers must pass it exactly.
 */
#include "pages/setup/option_cards.h"

#include "app/escape.h"
#include "app/paths.h"
#include "app/platform_words.h"
#include "pages/page_assembly.h"
#include "pages/setup/setup_page_text.h"
#include "pages/surface_logos.h"
#include "surfaces/source_registry.h"
#include "surfaces/tool_names.h"

namespace jev::Pages {

namespace {

// The search resumes after the inserted name, not at its start. A name that itself contains
// "{jev}" is therefore inserted once and left alone, where a search from the same place would
// never end.
std::string replaceJev(std::string text, const std::string& name) {
    const std::string token = "{jev}";
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + name.size()))
        text.replace(at, token.size(), name);
    return text;
}

// The icon draws in currentColor, so it takes the colour of the text around it. It is hidden from
// screen readers because the control around it carries the label.
const char* const kInfoIcon =
    "<svg width=\"13\" height=\"13\" viewBox=\"0 0 16 16\" fill=\"none\" aria-hidden=\"true\">"
    "<circle cx=\"8\" cy=\"8\" r=\"7\" stroke=\"currentColor\" stroke-width=\"1.2\"/>"
    "<circle cx=\"8\" cy=\"4.8\" r=\"0.95\" fill=\"currentColor\"/>"
    "<rect x=\"7.2\" y=\"6.9\" width=\"1.6\" height=\"4.8\" rx=\"0.8\" fill=\"currentColor\"/></svg>";

// Collects up to three lines, in the order info, detail, path, and returns nothing when all are
// empty, so that no dot opens an empty tooltip. The lines are plain text until the loop below
// escapes them.
std::string infoControl(const SourceOption& option, const std::string& group, const std::string& jev) {
    std::vector<std::string> lines;
    if (auto info = optionInfo(option, group, jev); info && !info->empty()) lines.push_back(*info);
    if (!option.detail.empty()) lines.push_back(option.detail);
    if (!option.path.empty()) lines.push_back(option.path);
    if (lines.empty()) return "";
    // This id ties the dot to its tooltip through aria-describedby, so option ids need to be
    // unique among the cards on a page.
    const std::string tip = "option-info-" + escapeHTML(option.id);
    // The card around the dot may be a label, and a click on it would toggle the option. The
    // handler cancels the default action and stops the event, so reading the tooltip does not
    // change the choice.
    std::string html = "<span class=\"info-dot jev-info jev-info-dock\" tabindex=\"0\" role=\"button\" aria-label=\"About " +
                       escapeHTML(option.title) + "\" aria-describedby=\"" + tip +
                       "\" onclick=\"event.preventDefault();event.stopPropagation();\">"
                       "<span class=\"jev-tooltip rich jev-info-popover\" role=\"tooltip\" id=\"" + tip + "\">";
    for (const std::string& line : lines) html += "<span class=\"line\">" + escapeHTML(line) + "</span>";
    return html + "</span>" + kInfoIcon + "</span>";
}

// The option's id may name a history source instead of a tool, so the source-to-surface map is
// passed along to find which tool's logo to draw.
std::string logoFor(const SourceOption& option, const std::string& group) {
    return JevSurfaceLogos::svg(optionLogoSurface(option.id, group, historySourceToSurface()));
}

}  // namespace

OptionCardTemplates bundledOptionCardTemplates() {
    return {setupResource("surface-option"), setupResource("telepathy-option")};
}

const std::map<std::string, std::string>& toolDownloadLinks() {
    // The map is built on the first call and lives until the program ends, so the returned
    // reference and iterators into it stay valid.
    static const std::map<std::string, std::string> links = {
        {"codex", "https://github.com/openai/codex"},
        {"claude-code", "https://docs.anthropic.com/en/docs/claude-code/setup"},
        {"cursor", "https://cursor.com/downloads"},
        {"vscode", "https://code.visualstudio.com/download"},
        {"gemini", "https://github.com/google-gemini/gemini-cli"},
        {"qwen", "https://github.com/QwenLM/qwen-code"},
        {"ollama", "https://ollama.com/download/linux"},
        {"claude-desktop", "https://claude.ai/download"},
        {"anythingllm", "https://anythingllm.com/desktop"},
        {"codewhale", "https://github.com/CodeWhale-AI/codewhale"},
        {"antigravity", "https://antigravity.google/download"},
        {"opencode", "https://opencode.ai/download"},
        {"dsh", "https://github.com/deepseek-ai/dsh"},
    };
    return links;
}

std::optional<std::string> toolDownloadLink(const std::string& surface) {
    // This table is asked first, so an entry here overrides the homepage in the registry. A tool
    // with an empty homepage counts as having no link, which makes optionCard fall back to a
    // disabled card.
    if (auto it = toolDownloadLinks().find(surface); it != toolDownloadLinks().end()) return it->second;
    if (const auto* tool = SourceRegistry::tool(surface); tool && !tool->homepage.empty()) return tool->homepage;
    return std::nullopt;
}

// Says in plain text what connecting a tool changes or where an import reads from. The texts
// written here come first and the registry answers for other ids. The result is not escaped,
// because infoControl does that, and an unknown group or id gives none. These texts name the files
// a connection touches, so they must change along with the code that writes those files.
std::optional<std::string> optionInfo(const SourceOption& option, const std::string& group, const std::string& jev) {
    const std::string name = shownName(jev);
    const std::string& id = option.id;
    if (group == "surfaces") {
        if (id == "codex")
            return "Adds " + name + "'s MCP server to ~/.codex/config.toml, a guidance note to ~/.codex/AGENTS.md, and capture hooks to ~/.codex/hooks.json.";
        if (id == "claude-code")
            return std::string(
                "Adds a Jev guidance block to ~/.claude/CLAUDE.md, session hooks to ~/.claude/settings.json, and registers "
                "the MCP server (via the Claude CLI, or ~/.claude.json). Also registers it with the Claude desktop app, "
                "which is what lets your Jev's cards render, so it appears in Claude's chat there too.");
        if (id == "cursor")
            return "Adds " + name + "'s MCP server to ~/.cursor/mcp.json and its session hooks to ~/.cursor/hooks.json.";
        if (id == "vscode")
            return "Adds " + name +
                   "'s MCP server and a guidance note for Copilot, in VS Code's default profile and in ~/.copilot, which "
                   "Copilot sessions and the Copilot CLI read, so Copilot wakes " + name + " without being asked. VS Code stable only.";
        if (id == "gemini") return "Adds " + name + "'s MCP server and its session hooks to ~/.gemini/settings.json.";
        if (id == "qwen") return "Adds " + name + "'s MCP server and its session hooks to ~/.qwen/settings.json.";
        if (id == "anythingllm") return "Adds " + name + "'s MCP server to AnythingLLM's mcp_servers.json.";
        if (id == "codewhale")
            return "Adds " + name + "'s MCP server to ~/.codewhale/mcp.json and a guidance note to ~/.codewhale/AGENTS.md.";
        if (id == "antigravity")
            return "Adds " + name + "'s MCP server to ~/.gemini/config/mcp_config.json and a guidance note to ~/.gemini/GEMINI.md.";
        if (id == "opencode")
            return "Adds " + name + "'s MCP server to ~/.config/opencode/opencode.json (under the mcp map) and a guidance note to ~/.config/opencode/AGENTS.md.";
        if (id == "dsh")
            return "Adds " + name + "'s MCP server to ~/.dsh/cordis.patch.yml as a @deepseek-ai/dsh-mcp-client plugin instance.";
        // Registry texts hold "{jev}" where the name belongs, so they pass through replaceJev,
        // while the texts above add the name directly.
        if (const auto* spec = SourceRegistry::mcpSpec(id)) return replaceJev(spec->amends, name);
        return std::nullopt;
    }
    if (group == "imports") {
        if (id == "codex-history")
            return std::string("Imports your Codex conversations from ~/.codex/sessions (and ~/.codex/archived_sessions on older builds).");
        if (id == "claude-code-history") return std::string("Imports your Claude Code project transcripts from ~/.claude/projects.");
        if (id == "cursor-history") return std::string("Imports your Cursor agent transcripts from ~/.cursor/projects.");
        if (id == "antigravity-history")
            return std::string("Imports your Antigravity conversations from ~/.gemini/antigravity/brain.");
        if (id == "codewhale-history")
            return std::string("Imports your CodeWhale conversation history from ~/.codewhale/state.db.");
        if (id == "opencode-history")
            return std::string("Imports your OpenCode sessions from ~/.local/share/opencode/opencode.db.");
        // A source the registry does not know falls through to the final return, and its card then
        // shows its detail and path alone.
        if (const auto* tool = SourceRegistry::toolForSource(id)) return replaceJev(tool->importsFrom, name);
    }
    return std::nullopt;
}

std::string optionCard(const SourceOption& option, const std::string& group, const OptionCardContext& context,
                       const OptionCardTemplates& templates) {
    const std::string logo = logoFor(option, group);
    const std::string info = infoControl(option, group, context.jev);
    // A missing tool with a link gets a card with no input, so it cannot be chosen. Without a link
    // it carries on to the ordinary template, where it is marked unavailable and disabled.
    if (!option.available) {
        if (auto link = toolDownloadLink(option.id)) {
            // The link is placed as it stands in both the href and a quoted script string, so the
            // link table and the registry must hold plain addresses without quotes. The click is
            // cancelled and the address is posted to the app's message handler, which keeps the
            // page itself from navigating. The catch covers a page shown where that handler does
            // not exist.
            return "<div class=\"jev-surface-card jev-option unavailable\">\n  <span class=\"lockup\"><span class=\"jev-tile sm\">" + logo +
                   "</span><span class=\"name\"><span class=\"label\">" + escapeHTML(option.title) + "</span>" + info +
                   "</span></span>\n  <a class=\"action\" href=\"" + *link +
                   "\" onclick=\"event.preventDefault();event.stopPropagation();try{window.webkit.messageHandlers.jev."
                   "postMessage({action:'openURL',url:'" + *link + "'})}catch(e){}\">Get it &#8599;</a>\n</div>";
        }
    }
    // Each piece brings its own leading space so that they can be appended in turn: an unavailable
    // option selected by default gets " unavailable is-on".
    std::string state = option.available ? "" : " unavailable";
    if (option.defaultSelected) state += " is-on";
    // The extra row needs four things at once: set-up complete, the surfaces group, the
    // claude-code option and a persona choice of true, where an unset choice counts as false. The
    // row has a control of its own, and HTML does not allow a label inside a label, so the card's
    // outer tag then becomes a div and the label moves to the toggle.
    const bool telepathy = context.onboardingComplete && group == "surfaces" && option.id == "claude-code" &&
                           context.personaChoice.value_or(false);
    std::string row;
    if (telepathy) {
        // An unset draft leaves the box unchecked. The filled row is finished HTML, so it goes
        // into the card below without further escaping.
        row = PageAssembly::fillPlaceholders(
            templates.telepathyOption, {{"__JEV_TELEPATHY_CHECKED__", context.telepathyDraft.value_or(false) ? "checked" : ""},
                                        {"__JEV_NAME__", escapeHTML(shownName(context.jev))}});
        state += " with-options";
    }
    // One pass over the template, so that a title or an id spelling a placeholder stays text.
    return PageAssembly::fillPlaceholders(
        templates.surfaceOption,
        {{"__JEV_OPTION_TAG__", telepathy ? "div" : "label"},
         {"__JEV_TOGGLE_TAG__", telepathy ? "label" : "span"},
         {"__JEV_OPTION_STATE__", state},
         {"__JEV_OPTION_LOGO__", logo},
         {"__JEV_OPTION_TITLE__", escapeHTML(option.title)},
         {"__JEV_OPTION_COUNT__", option.count >= 1 ? "<span class=\"jev-badge quiet\">" + std::to_string(option.count) + "</span>" : ""},
         {"__JEV_OPTION_INFO__", info},
         {"__JEV_OPTION_NAME__", escapeHTML(group)},
         {"__JEV_OPTION_ID__", escapeHTML(option.id)},
         {"__JEV_OPTION_CHECKED__", option.defaultSelected ? "checked" : ""},
         {"__JEV_OPTION_DISABLED__", option.available ? "" : "disabled"},
         {"__JEV_OPTION_TELEPATHY__", row}});
}

std::string optionCards(const std::vector<SourceOption>& options, const std::string& group,
                        const OptionCardContext& context, const OptionCardTemplates& templates) {
    // An empty list gives a line of text in place of cards. sourceGroupsHTML drops its empty
    // groups before calling here, so that line does not appear under its headings.
    if (options.empty()) return "<div class=\"summary-row\">Nothing found yet.</div>";
    std::string html;
    for (const SourceOption& option : options) {
        if (!html.empty()) html += "\n";
        html += optionCard(option, group, context, templates);
    }
    return html;
}

std::string sourceGroupsHTML(const std::vector<SourceOption>& sources, const OptionCardContext& context,
                             const OptionCardTemplates& templates) {
    std::vector<SourceOption> coding, notes;
    // The vault is the one source treated as notes, and any other id counts as a coding tool. Both
    // lists keep the order in which the sources came.
    for (const SourceOption& option : sources) (option.id == "obsidian-vault" ? notes : coding).push_back(option);
    const auto group = [&](const std::string& heading, const std::vector<SourceOption>& options) -> std::string {
        // An empty group returns nothing, heading included. With no sources at all the whole
        // result is therefore an empty string.
        if (options.empty()) return "";
        return "<section class=\"choice-section single\">\n  <h2>" + heading + "</h2>\n  <div class=\"jev-surface-grid\">\n" +
               optionCards(options, "imports", context, templates) + "\n  </div>\n</section>";
    };
    const std::string& here = PlatformWords::kThisComputer;
    return group("From coding tools on " + here, coding) + group("From notes on " + here, notes);
}

// A missing option is muted and "not found", whatever its count. An available one reads
// "available" with a count below 1. Above that, a count of 12 gives "12 available" for the kind
// "Source" and "detected" for another kind. The kind is compared exactly and is also the label
// shown in the row.
std::string scanRow(const SourceOption& option, const std::string& kind) {
    std::string klass = "muted", status = "not found";
    if (option.available) {
        klass = "ok";
        if (option.count < 1) status = "available";
        else status = kind == "Source" ? std::to_string(option.count) + " available" : "detected";
    }
    return "<div class=\"scan-row " + klass + "\"><span class=\"scan-kind\">" + escapeHTML(kind) +
           "</span><span class=\"scan-main\"><b>" + escapeHTML(option.title) + "</b><span>" + escapeHTML(option.detail) +
           "</span></span><span class=\"scan-path\">" + escapeHTML(option.path) + "</span><span class=\"scan-status\">" +
           escapeHTML(status) + "</span></div>";
}

SetupShellPage detectingPage(const DetectingView& view, const std::string& permissionNotice) {
    const std::string name = escapeHTML(shownName(view.jev));
    const std::string& here = PlatformWords::kThisComputer;
    std::string rows;
    // Sources are listed before tools. The newline is added when a row already exists, so the list
    // has no blank first line and the test for an empty list below still works.
    for (const SourceOption& option : view.sources) rows += (rows.empty() ? "" : "\n") + scanRow(option, "Source");
    for (const SourceOption& option : view.surfaces) rows += (rows.empty() ? "" : "\n") + scanRow(option, "Tool");
    // Until something is found, one neutral row stands in, so the page does not show an empty
    // list.
    if (rows.empty())
        rows = "<div class=\"scan-row\"><span class=\"scan-kind\">Scan</span><b>Looking around " + here +
               "</b><span>Checking for local history and coding surfaces.</span></div>";
    const std::string progress =
        view.ready ? "" : "<div class=\"scan-progress\"><span class=\"jev-dot sm\" data-state=\"live\"></span><span>Inventory "
                          "only. Nothing has been imported or connected yet.</span></div>";

    SetupShellPage page;
    page.page = SetupPage::areas;
    page.eyebrow = "Detecting";
    page.title = "Scanning " + here + ".";
    // The rows are escaped by scanRow, so they join the body directly. The notice is a template in
    // which the name alone is filled.
    page.body = "<div class=\"scan-list\">" + rows + "</div>" + progress +
                PageAssembly::fillPlaceholders(permissionNotice, {{"__JEV_NAME__", name}});
    page.backTitle = "Back";
    page.backIsButton = false;
    page.strip = true;
    // The ready flag decides whether the operator can go on. When it is set, the page gets a
    // button and its address. Otherwise it gets just a disabled title and a line saying why the
    // choices are locked, with no address to follow.
    if (view.ready) {
        page.lead = "Nothing has been imported yet. You choose your areas, sources, and tools over the next few screens.";
        page.primaryTitle = "Continue";
        page.primaryURL = "jevdomo://areas";
        page.detail = "Next, organise your memory into areas, then choose your sources and where to use " + name + ".";
    } else {
        page.lead = "This is only a scan. Nothing has been imported or connected yet while " + name + " finishes local setup.";
        page.primaryDisabledTitle = "Starting " + name + "...";
        page.detail = "Choices unlock after the local Jev API is ready.";
    }
    return page;
}

// Uses the bundled permission notice. The two-argument form lets a caller supply its own text.
SetupShellPage detectingPage(const DetectingView& view) { return detectingPage(view, setupResource("permission-notice")); }

}  // namespace jev::Pages
