/*
 * Turns the description of a setup page into a JSON payload of HTML pieces and gets that payload
 * into a web view. The welcome and terms pages are first put into the common SetupShellPage form;
 * onboardingPayload then builds the pieces, and payloadText makes them text that a script can
 * hold. That text is either passed to a shell already loaded, through window.jevRender, or filled
 * into a newly assembled document. Titles, leads, bodies and details are taken as ready HTML,
 * while display names, the site host, logs and messages are escaped here. A separate part brings a
 * playing film out of full screen before the next step runs.
 */
#include "pages/onboarding_shell.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/terms.h"
#include "app/text.h"
#include "pages/page_assembly.h"
#include "platform/scheduler.h"
#include "platform/web_view.h"

namespace jev::OnboardingShell {

namespace {

// The assistant's mark above the eyebrow: a hub and three joints, breathing.
constexpr const char* kGlyph =
    "<div class=\"jev-glyph breathing\" aria-hidden=\"true\"><svg viewBox=\"0 0 100 100\" fill=\"none\" "
    "aria-hidden=\"true\"><g stroke=\"currentColor\" stroke-linecap=\"round\" stroke-width=\"1.96\">"
    "<line x1=\"49\" y1=\"52\" x2=\"77\" y2=\"31\"/><line x1=\"49\" y1=\"52\" x2=\"22\" y2=\"62\"/>"
    "<line x1=\"49\" y1=\"52\" x2=\"62\" y2=\"80\"/></g>"
    "<circle cx=\"49\" cy=\"52\" r=\"10\" fill=\"currentColor\"/><circle cx=\"77\" cy=\"31\" r=\"5.5\" "
    "fill=\"currentColor\"/><circle cx=\"22\" cy=\"62\" r=\"4.5\" fill=\"currentColor\"/>"
    "<circle cx=\"62\" cy=\"80\" r=\"4\" fill=\"currentColor\"/></svg></div>";

// The info mark of the message box.
constexpr const char* kInfoIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" fill=\"none\" aria-hidden=\"true\">"
    "<circle cx=\"8\" cy=\"8\" r=\"7\" stroke=\"currentColor\" stroke-width=\"1.4\"/>"
    "<path d=\"M8 7.1v4.1\" stroke=\"currentColor\" stroke-width=\"1.5\" stroke-linecap=\"round\"/>"
    "<circle cx=\"8\" cy=\"4.6\" r=\"0.9\" fill=\"currentColor\"/></svg>";

// After a cut the search goes on at the same place, where the following text now stands. `what`
// must not be empty: an empty string is found at each position and erases nothing, so the loop
// would not end.
std::string removed(std::string text, const std::string& what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

// Steps 1 to 4: the step strip, or "" off the road and in the home form.
std::string scene(const SetupShellPage& page, const ShellContext& context) {
    if (!page.strip || page.home) return "";
    // Escaped before it goes into the labels, since these are written into the markup as they are.
    const std::string name = escapeHTML(context.displayName);
    std::vector<std::string> labels;
    int active = 0;
    int doneLimit = 0;
    // A page may light a step other than its own; without `lights` it lights its own.
    const SetupPage lit = page.lights.value_or(page.page);
    // A restore has its own list of labels. Where the current page has no place in that list, the
    // index falls back to the ordinary step of the lit page.
    if (context.restorePending || context.currentSetupPage == "restore-preview") {
        labels = restoreStepLabels(name);
        active = restoreStepIndex(context.currentSetupPage).value_or(setupStepIndex(lit));
        doneLimit = active;
    } else {
        labels = setupStepLabels(name);
        active = setupStepIndex(lit);
        // Keeps steps already passed marked as done when a page lights an earlier one: a page at
        // step 3 that lights step 1 gives active = 1 and doneLimit = 3, so steps 0 and 2 are
        // "done", 1 is "active" and 3 has no state. Steps count from 0 here and in data-step.
        doneLimit = std::max(active, setupStepIndex(page.page));
    }
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const int index = static_cast<int>(i);
        const char* state = index == active ? "active" : index < doneLimit ? "done" : "";
        if (i > 0) out += "\n";
        out += std::string("<span class=\"scene ") + state + "\" data-step=\"" + std::to_string(i) + "\">" + labels[i] +
               "</span>";
    }
    return out;
}

// The detail is HTML and goes in as it is. For install, areas and model it must be inline content,
// because a block element inside a <p> makes the HTML parser close the paragraph early.
std::string detailBlock(const SetupShellPage& page) {
    if (page.detail.empty()) return "";
    if (page.page == SetupPage::install || page.page == SetupPage::areas || page.page == SetupPage::model)
        return "<p class=\"note\">" + page.detail + "</p>";
    return "<div class=\"detail\">" + page.detail + "</div>";
}

// Unlike the detail, the log is plain text and is escaped. The <details> element has no "open"
// attribute, so the log starts folded.
std::string logBlock(const SetupShellPage& page) {
    if (page.log.empty()) return "";
    return "<details style=\"margin-top:16px\">\n  <summary style=\"cursor:pointer;color:#8b95af;font-size:12px;"
           "font-weight:500;user-select:none\">More info</summary>\n  <pre style=\"margin-top:10px\">" +
           escapeHTML(page.log) + "</pre>\n</details>";
}

// A back link that is set and not empty comes first, even on the welcome page; the link to the
// site takes the place there only without one. The URL and the title are written unescaped, so the
// page must supply them ready for HTML. The button form carries no data-nav attribute. With
// nothing to show, an empty span is returned, so the field still holds an element.
std::string backControl(const SetupShellPage& page, const ShellContext& context) {
    if (page.backURL && !page.backURL->empty()) {
        if (page.backIsButton)
            return "<a class=\"jev-btn secondary\" href=\"" + *page.backURL + "\">" + page.backTitle + "</a>";
        return "<a class=\"back\" href=\"" + *page.backURL + "\" data-nav=\"back\">" + page.backTitle + "</a>";
    }
    if (page.page == SetupPage::welcome)
        return "<a class=\"welcome-link\" href=\"jevdomo://site\">" + escapeHTML(context.siteHost) + "</a>";
    return "<span></span>";
}

// The live button needs both title and URL and wins over the disabled one. A title without a URL
// falls through to the disabled title, if there is one, and then to the empty span.
std::string primaryControl(const SetupShellPage& page) {
    if (page.primaryTitle && page.primaryURL)
        return "<a class=\"jev-btn primary\" href=\"" + *page.primaryURL + "\">" + *page.primaryTitle + "</a>";
    if (page.primaryDisabledTitle)
        return "<span class=\"jev-btn neutral is-disabled\"><i class=\"jev-orbit\"></i>" + *page.primaryDisabledTitle +
               "</span>";
    return "<span></span>";
}

std::string card(const SetupShellPage& page, const ShellContext& context) {
    std::string out;
    // An unset `glyph` means the mark shows on the welcome page alone; a set value decides for any
    // page, so false also removes it there. The home form takes its orb from the bundle, and only
    // when the mark is shown.
    if (page.glyph.value_or(page.page == SetupPage::welcome))
        out += page.home ? PageAssembly::bundledText(context.resourcesDir, "home-orb", "html") : std::string(kGlyph);
    out += "<div class=\"eyebrow\">" + page.eyebrow + "</div>";
    out += "<h1>" + page.title + "</h1>";
    if (!page.lead.empty()) out += "<p class=\"lead\">" + page.lead + "</p>";
    // A body of nothing but white space adds no empty block. The eyebrow and the heading above are
    // written even when empty.
    if (!isBlank(page.body)) out += "<div class=\"body\">" + page.body + "</div>";
    out += detailBlock(page);
    out += logBlock(page);
    return out;
}

}  // namespace

nlohmann::json onboardingPayload(const SetupShellPage& page, const ShellContext& context) {
    nlohmann::json payload;
    payload["shellClass"] = page.home ? std::string("shell open-shell woken home")
                                      : "shell open-shell page-" + rawValue(page.page) +
                                            (isFiveScreen(page.page) ? " ob5" : "");
    payload["scene"] = scene(page, context);
    payload["card"] = card(page, context);
    payload["back"] = backControl(page, context);
    payload["primary"] = primaryControl(page);
    // The page's script may come wrapped in its tags; the payload carries the bare JavaScript. An
    // opening tag with attributes does not match and would stay in.
    payload["wiring"] = removed(removed(page.script, "<script>"), "</script>");
    payload["energy"] = page.page == SetupPage::install ? 0.9 : 0.18;
    // Each field's value is JSON text. With exceptions turned off, parse returns a discarded value
    // for bad input, and that field is left out while the rest of the payload stands. Since this
    // loop runs last, a field named like a key set above, such as "card", replaces it.
    for (const auto& [key, text] : page.homeFields) {
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        if (!value.is_discarded()) payload[key] = std::move(value);
    }
    return payload;
}

// The result is pasted into a script, so it has to be valid JavaScript whatever the payload holds.
// A string that is not UTF-8 makes nlohmann's dump throw by default; a throw and a failed check
// both end as "{}", an empty object.
std::string payloadText(const nlohmann::json& payload) {
    try {
        const std::string text = jsonForScript(payload);
        return isValidUtf8(text) ? text : "{}";
    } catch (const std::exception&) {
        return "{}";
    }
}

// The message is plain text and is escaped here. The box carries "show" from the start, the class
// that validationScript adds to and removes from the boxes of the terms rows.
std::string onboardingMessageHTML(const std::string& message) {
    if (message.empty()) return "";
    return std::string("<p class=\"choice-error show full\" role=\"alert\">") + kInfoIcon + "<span>" +
           escapeHTML(message) + "</span></p>";
}

// The helpers share two layouts. In a .field, jevFieldError reuses the field's own message element
// or appends one, and sets the text through innerHTML, so msg must be ready HTML. In a .terms-row
// it fills the neighbouring .choice-error as plain text, and an empty msg keeps the text already
// there. It returns false in each case, so a submit handler can return its result. jevClearError
// takes the classes off again but leaves the message element for the next error. jevClearOnInput
// binds to the inputs present when it runs, so call it after the form is filled.
const std::string& validationScript() {
    // The raw string ends at the delimiter )JS followed by a quote, so quotes, parentheses and
    // backslashes in the script need no escaping.
    static const std::string script = R"JS(var JEV_INFO_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" aria-hidden="true"><circle cx="8" cy="8" r="7" stroke="currentColor" stroke-width="1.4"/><path d="M8 7.1v4.1" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="4.7" r="0.95" fill="currentColor"/></svg>';
function jevFieldError(el, msg) {
  if (!el) return false;
  var field = el.closest('.field');
  if (field) {
    var note = null;
    for (var i = 0; i < field.children.length; i++) {
      if (field.children[i].classList.contains('field-msg')) { note = field.children[i]; break; }
    }
    if (!note) {
      note = document.createElement('span');
      note.className = 'field-msg';
      field.appendChild(note);
    }
    note.innerHTML = JEV_INFO_SVG + '<span>' + msg + '</span>';
    field.classList.add('invalid');
    return false;
  }
  var row = el.closest('.terms-row');
  if (row) {
    row.classList.add('invalid');
    var box = row.parentElement ? row.parentElement.querySelector('.choice-error') : null;
    if (box) {
      if (msg) {
        var span = box.querySelector('span');
        if (span) span.textContent = msg;
      }
      box.classList.add('show');
    }
    row.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }
  return false;
}
function jevClearError(el) {
  if (!el) return;
  var field = el.closest('.field');
  if (field) { field.classList.remove('invalid'); return; }
  var row = el.closest('.terms-row');
  if (row) {
    row.classList.remove('invalid');
    var box = row.parentElement ? row.parentElement.querySelector('.choice-error') : null;
    if (box) box.classList.remove('show');
  }
}
function jevClearOnInput(form) {
  if (!form) return;
  var clear = function (e) { jevClearError(e.target); };
  form.querySelectorAll('.field > input, .field > textarea, .field .select-wrap select').forEach(function (el) {
    el.addEventListener('input', clear);
    el.addEventListener('change', clear);
  });
  form.querySelectorAll('.terms-row input[type="checkbox"]').forEach(function (el) {
    el.addEventListener('change', clear);
  });
}
)JS";
    return script;
}

// The fragments go in one after another, so a placeholder inside an inserted fragment is filled
// too if its turn comes later.
std::string document(const std::filesystem::path& resourcesDir, const nlohmann::json& payload) {
    std::string page = PageAssembly::bundledText(resourcesDir, "onboarding-shell", "html");
    PageAssembly::replaceAll(page, "__JEV_FIVE_SCREENS_CSS__",
                             PageAssembly::bundledText(resourcesDir, "five-screens", "html"));
    PageAssembly::replaceAll(page, "__JEV_SETUP_FIELDS__",
                             PageAssembly::bundledText(resourcesDir, "setup-fields", "html"));
    PageAssembly::replaceAll(page, "__JEV_READY_FRAGMENTS__",
                             PageAssembly::bundledText(resourcesDir, "ready-fragments", "html"));
    PageAssembly::replaceAll(page, "__JEV_GLIMMER_SKY__",
                             PageAssembly::bundledText(resourcesDir, "glimmer-sky", "html"));
    // Comes last, so that a name or text in the payload that spells one of the placeholders above
    // stays text.
    PageAssembly::replaceAll(page, "__JEV_BOOT_PAYLOAD__", payloadText(payload));
    return page;
}

RenderStep renderStep(const std::filesystem::path& resourcesDir, const std::optional<std::string>& probeAnswer,
                      const nlohmann::json& payload, bool reveal) {
    RenderStep step;
    // The answer "function" is taken to mean that window.jevRender exists in the loaded page,
    // which then gets a script instead of a new document. No answer, or any other one, leads to
    // the full document below.
    if (probeAnswer && *probeAnswer == "function") {
        step.rerender = true;
        // Runs before jevRender in the same script, so the attribute is gone when the new content
        // is drawn. The loaded page must have an element with the id "card": without it this
        // statement throws and the render call after it does not run.
        if (reveal) step.script = "document.getElementById('card').removeAttribute('data-ready');";
        step.script += "window.jevRender(" + payloadText(payload) + ");";
        return step;
    }
    step.document = document(resourcesDir, payload);
    return step;
}

// ---- Films ----

void FilmAsideOnce::run() {
    // The callback is taken out before it is called, so a second run, even one started from within
    // the callback, finds nothing to do. The explicit null is needed because a moved-from
    // std::function is in an unspecified state. There is no lock, so two threads must not call run
    // at the same time.
    auto then = std::move(then_);
    then_ = nullptr;
    if (then) then();
}

// The await and the return at the top level need an async function body around them, which is why
// this goes through callAsync. The catch keeps a refused exit from stopping the second part, which
// handles videos shown by WebKit's own full-screen player.
const char* const kLeaveFullScreenScript =
    "var el = document.fullscreenElement || document.webkitFullscreenElement;"
    "if (el) { try { await (document.exitFullscreen ? document.exitFullscreen() : document.webkitExitFullscreen()); }"
    " catch (e) {} }"
    "document.querySelectorAll('video').forEach(function (v) {"
    " if (v.webkitDisplayingFullscreen && v.webkitExitFullscreen) v.webkitExitFullscreen(); });"
    "return true;";

void stepFilmAside(WebView* view, Scheduler& scheduler, std::function<void()> then) {
    // Without a view there is no film to put aside, so the next step runs at once, before this
    // function returns.
    if (!view) {
        if (then) then();
        return;
    }
    // Both callbacks below share this object, and it lives until the last of them is dropped.
    auto once = std::make_shared<FilmAsideOnce>(std::move(then));
    // The result is ignored: a script that failed lets the next step run just as one that
    // succeeded.
    view->callAsync(kLeaveFullScreenScript, [once](const ScriptResult&) { once->run(); });
    // The fallback for a page that does not answer in time. It is not cancelled when the script
    // answers first; whichever comes second finds the callback already taken.
    scheduler.after(kFilmAsideFallbackSeconds, [once] { once->run(); });
}

// ---- Pages drawn through the shell ----

SetupShellPage welcomeShellPage(const WelcomePage& page) {
    // The body below is HTML, so the name is escaped before it is joined in.
    const std::string name = escapeHTML(page.displayName);
    SetupShellPage shell;
    shell.page = SetupPage::welcome;
    shell.glyph = false;  // the hero carries the mark
    shell.body =
        "<div class=\"welcome-hero\">"
        "<svg class=\"welcome-mark\" viewBox=\"0 0 100 100\" fill=\"currentColor\" aria-hidden=\"true\">"
        "<g stroke=\"currentColor\" stroke-width=\"3.4\" stroke-linecap=\"round\">"
        "<line x1=\"49\" y1=\"52\" x2=\"77\" y2=\"31\"/><line x1=\"49\" y1=\"52\" x2=\"22\" y2=\"62\"/>"
        "<line x1=\"49\" y1=\"52\" x2=\"62\" y2=\"80\"/></g><circle cx=\"49\" cy=\"52\" r=\"12\"/>"
        "<circle cx=\"77\" cy=\"31\" r=\"7.43\"/><circle cx=\"22\" cy=\"62\" r=\"6.08\"/>"
        "<circle cx=\"62\" cy=\"80\" r=\"5.4\"/></svg>"
        "<div class=\"wordmark\">" + name + "</div>"
        "</div>";
    shell.primaryTitle = "Get started";
    shell.primaryURL = "jevdomo://welcome";
    return shell;
}

// Without a change record the page falls back to the general texts and its own terms version, and
// the "why" and "scope" blocks become "", so that their placeholders vanish from the body.
SetupShellPage termsGateShellPage(const TermsGatePage& page, const std::string& bodyTemplate) {
    const std::optional<TermsChange>& change = page.change;
    const std::string version = change ? change->version : page.termsVersion;
    const std::string what = change ? change->what : TermsTexts::kFallbackWhat;
    const std::string decline = change ? change->ifYouDecline : TermsTexts::kFallbackDecline;
    const std::string whyBlock = change ? "<p><b>Why.</b> " + escapeHTML(change->why) + "</p>" : "";
    const std::string scopeBlock = change ? std::string("<section class=\"terms-part\"><h2>") +
                                                TermsTexts::kScopeHeading + "</h2><p>" + escapeHTML(change->scope) +
                                                "</p></section>"
                                          : "";

    std::string body = bodyTemplate;
    // The single texts are escaped as they go in. The two blocks are not, because they are markup
    // whose inner text was escaped when they were built.
    PageAssembly::replaceAll(body, "__JEV_TERMS_WHAT__", escapeHTML(what));
    PageAssembly::replaceAll(body, "__JEV_TERMS_WHY_BLOCK__", whyBlock);
    PageAssembly::replaceAll(body, "__JEV_TERMS_SCOPE_BLOCK__", scopeBlock);
    PageAssembly::replaceAll(body, "__JEV_TERMS_DECLINE__", escapeHTML(decline));
    PageAssembly::replaceAll(body, "__JEV_TERMS_VERSION__", escapeHTML(version));

    SetupShellPage shell;
    shell.page = SetupPage::ready;
    // Turning off the strip makes the scene "", so no setup step is lit although the page counts
    // as "ready".
    shell.strip = false;
    shell.glyph = false;
    shell.eyebrow = std::string(TermsTexts::kEyebrowPrefix) + escapeHTML(version);
    shell.title = TermsTexts::kHeadline;
    shell.lead = escapeHTML(page.displayName) + TermsTexts::kLeadTail;
    shell.body = body;
    shell.primaryTitle = TermsTexts::kAcceptTitle;
    shell.primaryURL = TermsTexts::kAcceptLink;
    // Declining takes the place of going back. With backIsButton it is drawn as a secondary button
    // beside the accept button.
    shell.backURL = TermsTexts::kQuitLink;
    shell.backTitle = TermsTexts::kQuitTitle;
    shell.backIsButton = true;
    return shell;
}

// The context has no resources directory: with `glyph` set to false the card reads nothing from
// the bundle.
nlohmann::json welcomePayload(const WelcomePage& page) {
    ShellContext context;
    context.currentSetupPage = "welcome";
    context.displayName = page.displayName;
    context.siteHost = page.siteHost;
    return onboardingPayload(welcomeShellPage(page), context);
}

// An empty context is enough: without the strip, the mark and the welcome page's site link, none
// of its fields reaches the payload. The display name is already in the lead.
nlohmann::json termsGatePayload(const TermsGatePage& page, const std::string& bodyTemplate) {
    return onboardingPayload(termsGateShellPage(page, bodyTemplate), ShellContext{});
}

// The directory goes unused, as the welcome page is built without bundled files; the parameter
// lets both overloads be called alike.
std::string payloadFor(const std::filesystem::path&, const WelcomePage& page) {
    return payloadText(welcomePayload(page));
}

std::string payloadFor(const std::filesystem::path& resourcesDir, const TermsGatePage& page) {
    return payloadText(termsGatePayload(page, PageAssembly::bundledText(resourcesDir, "terms-change-body", "html")));
}

}  // namespace jev::OnboardingShell
