#include "pages/restore/restore_pages.h"

#include <nlohmann/json.hpp>

#include "app/escape.h"
#include "app/platform_words.h"
#include "pages/onboarding_shell.h"
#include "pages/page_assembly.h"
#include "restore/restore_decisions.h"
#include "pages/setup/setup_page_text.h"

namespace jev::Pages {

namespace {

// Escapes run by run, so the only markup that can come out is the bold element added here.
std::string lineHTML(const TextLine& line) {
    std::string out;
    for (const auto& run : line) out += run.bold ? "<b>" + escapeHTML(run.text) + "</b>" : escapeHTML(run.text);
    return out;
}

// The preview's own layout: the file row, the ticked list and the notes, in the design tokens.
constexpr const char* kPreviewStyle = R"(<style>
  .rp-file { display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-3) var(--jev-space-4);
    border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-3); background: var(--jev-surface-raised); }
  .rp-dot { width: 8px; height: 8px; border-radius: 50%; flex: none; background: var(--jev-text-tertiary); }
  .rp-dot.live { background: var(--jev-accent-primary); }
  .rp-dot.warn { background: rgb(var(--jev-amber-300)); }
  .rp-file-text { flex: 1; min-width: 0; }
  .rp-file-name { font: var(--jev-type-body-sm); color: var(--jev-text-primary); overflow-wrap: anywhere; }
  .rp-file-meta { font: var(--jev-type-caption); color: var(--jev-text-secondary); margin-top: 2px; }
  .rp-other { font: var(--jev-type-caption); color: var(--jev-accent-primary); text-decoration: none; white-space: nowrap; }
  .rp-checks { list-style: none; margin: var(--jev-space-4) 0; padding: 0; display: grid; gap: var(--jev-space-2); }
  .rp-checks li { font: var(--jev-type-body-sm); color: var(--jev-text-secondary); }
  .rp-checks li::before { content: "\2713"; color: var(--jev-accent-primary); margin-right: var(--jev-space-2); }
  .rp-checks b, .rp-note b { color: var(--jev-text-primary); font-weight: 600; }
  .rp-note { font: var(--jev-type-body-sm); color: var(--jev-text-secondary); margin: var(--jev-space-3) 0 0;
    padding: var(--jev-space-3) var(--jev-space-4); border-left: 2px solid var(--jev-border-default); }
  .rp-note.amber { border-left-color: rgb(var(--jev-amber-300)); }
</style>)";

// Both eye drawings sit in the reveal button at once, and aria-pressed decides which one shows.
// The page script therefore only flips that attribute and never swaps markup.
constexpr const char* kPasswordStyle = R"(<style>
  #restorePasswordForm .rp-field { display: flex; align-items: center; gap: var(--jev-space-2); }
  #restorePasswordForm .rp-field input { flex: 1; }
  .ob5-reveal { border: 0; background: none; padding: var(--jev-space-1); cursor: pointer; color: var(--jev-text-secondary); }
  .ob5-reveal svg { width: 18px; height: 18px; }
  .ob5-reveal .shut { display: none; }
  .ob5-reveal[aria-pressed="true"] .open { display: none; }
  .ob5-reveal[aria-pressed="true"] .shut { display: inline; }
  .ob5-quiet { font: var(--jev-type-caption); color: var(--jev-text-tertiary); margin-top: var(--jev-space-4); }
  .choice-error.full.show { display: flex; }
</style>)";

// The password page's script: the primary button and the form's Return both post the password as typed; an
// empty field only takes the focus back.
constexpr const char* kPasswordScript = R"(<script>
(function () {
  var form = document.getElementById('restorePasswordForm');
  if (!form) return;
  var field = form.querySelector('[name="backupPassword"]');
    var button = document.querySelector('#primary a, #footer a.jev-btn.primary') ||
    document.querySelector('a[href="jevdomo://restore-unlock"]');
  function send(event) {
    if (event) event.preventDefault();
    var value = field ? field.value : '';
    if (!value) { if (field) field.focus(); return; }
    window.webkit.messageHandlers.jev.postMessage({ action: 'restorePassword', password: value });
  }
  form.addEventListener('submit', send);
  if (button) button.addEventListener('click', send);
  var reveal = form.querySelector('.ob5-reveal');
  if (reveal && field) reveal.addEventListener('click', function () {
    var shown = field.type === 'password';
    field.type = shown ? 'text' : 'password';
    reveal.setAttribute('aria-pressed', shown ? 'true' : 'false');
    reveal.setAttribute('aria-label', shown ? 'Hide password' : 'Show password');
    field.focus();
  });
})();
</script>)";

// The classes "open" and "shut" on the two drawings are what kPasswordStyle selects by. They are
// hidden from screen readers because the button carries its own aria-label.
constexpr const char* kEyeOpen =
    R"(<svg class="open" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true"><path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/></svg>)";
constexpr const char* kEyeShut =
    R"(<svg class="shut" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true"><path d="M3 3l18 18"/><path d="M10.6 5.1A10.8 10.8 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-3.2 4.1M6.6 6.6A17.4 17.4 0 0 0 2 12s3.6 7 10 7a10 10 0 0 0 4.4-1"/></svg>)";

}  // namespace

SetupShellPage restorePreviewPage(const RestorePreviewView& view) {
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.title = "This looks like " + escapeHTML(view.label) + ".";
    page.eyebrow = "Restore";
    page.lead = escapeHTML(view.lead);
    // The dot value becomes a class name: kPreviewStyle colours "live" and "warn", and anything
    // else keeps the neutral grey of the base rule.
    std::string body = "<div class=\"rp-file\"><span class=\"rp-dot " + escapeHTML(view.dot) +
                       "\"></span><div class=\"rp-file-text\"><div class=\"rp-file-name\">" + escapeHTML(view.name) +
                       "</div><div class=\"rp-file-meta\">" + escapeHTML(view.meta) +
                       "</div></div><a class=\"rp-other\" href=\"jevdomo://restore-jev\">Choose another\u2026</a></div>";
    body += "<ul class=\"rp-checks\">";
    for (const auto& check : view.checks) body += "<li>" + lineHTML(check) + "</li>";
    body += "</ul>";
    for (const auto& note : view.notes)
        body += std::string("<p class=\"rp-note") + (note.amber ? " amber" : "") + "\">" + lineHTML(note.line) + "</p>";
    // A loaded shell is redrawn from fragments, so rules that belong to this page alone have to
    // travel inside its body.
    body += kPreviewStyle;
    page.body = body;
    page.primaryTitle = escapeHTML(view.primaryTitle);
    page.primaryURL = view.primaryURL;
    page.backURL = "jevdomo://restore-cancel";
    page.backTitle = "Cancel";
    page.glyph = false;
    return page;
}

// Writes one button for each backup, with the path in data-path so that a script can tell which
// one was picked. The selected state goes out twice, as the "sel" class for the look and as
// aria-pressed for assistive technology, and the two must agree. Nothing here limits the selection
// to one row; the view has to mark the right one. An empty list gives an empty string.
std::string restoreBackupRows(const RestoreBackupView& view) {
    std::string rows;
    for (const auto& row : view.rows) {
        rows += std::string("<button type=\"button\" class=\"ob5-pick") + (row.selected ? " sel" : "") +
                "\" data-path=\"" + escapeHTML(row.path.string()) + "\" aria-pressed=\"" +
                (row.selected ? "true" : "false") + "\"><span class=\"ob5-radio\" aria-hidden=\"true\"></span>" +
                "<span class=\"ob5-pick-text\"><b>" + escapeHTML(row.title) + "</b><small>" + escapeHTML(row.meta) +
                "</small></span></button>";
    }
    return rows;
}

SetupShellPage restoreBackupPage(const RestoreBackupView& view) {
    std::string body = setupResource("restore-backup-body");
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.title = "Which Jev is coming back?";
    // The rows are finished markup, already escaped piece by piece, so they go in as they are;
    // escaping them again would show their tags as text. The other three values are plain text and
    // are escaped on this step.
    fill(body, {{"__JEV_BACKUP_ROWS__", restoreBackupRows(view)},
                {"__JEV_BACKUP_CHECKED__", escapeHTML(view.checked)},
                {"__JEV_BACKUP_HOLDS__", escapeHTML(view.holds)},
                {"__JEV_BACKUP_DOT__", escapeHTML(view.dot)}});
    page.body = std::move(body);
    page.primaryTitle = escapeHTML(view.primaryTitle);
    page.primaryURL = view.primaryURL;
    page.backURL = "jevdomo://restore-cancel";
    page.backTitle = "Back";
    page.glyph = false;
    page.script = setupResource("restore-backup-script");
    return page;
}

SetupShellPage restorePasswordPage(const RestorePasswordView& view) {
    // Escaped once and then reused in the lead, the placeholder attribute and the closing
    // paragraph. Escaping it again at any of those places would turn an ampersand into visible
    // entity text.
    const std::string label = escapeHTML(view.label);
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.title = "This backup is sealed.";
    page.eyebrow = "Restore";
    page.lead = "Type the password " + label + " had when it was made.";
    // The script finds its elements by the form's id, the field's name and the ob5-reveal class,
    // so a rename here needs the same rename in kPasswordScript. Without the form the script
    // returns at once and nothing gets posted. The field is written without a value, so it comes
    // up empty after a wrong try as well.
    std::string body =
        "<form id=\"restorePasswordForm\" class=\"ob5-form ob5-form-one\" autocomplete=\"off\" novalidate>"
        "<div class=\"field\"><label for=\"backupPassword\">Password or recovery key</label><div class=\"rp-field\">"
        "<input id=\"backupPassword\" name=\"backupPassword\" type=\"password\" data-reveal autofocus "
        "autocomplete=\"current-password\" placeholder=\"The password " +
        label + " had then\"><button type=\"button\" class=\"ob5-reveal\" aria-label=\"Show password\" aria-pressed=\"false\">" +
        kEyeOpen + kEyeShut + "</button></div></div></form>";
    if (view.wrong)
        body += "<p class=\"choice-error full show\"><span>That is not the password this backup was made with, or its "
                "recovery key. If you have changed your password since, try the one you had then.</span></p>";
    // The two sentences from the view are joined on directly after a full stop, so each must bring
    // its own leading space. In return, an empty one leaves no gap behind.
    body += "<p class=\"ob5-quiet\">" + label +
            "'s backups are sealed with the password you sign in with, as it was on the day each one was written." +
            escapeHTML(view.writtenSentence) + escapeHTML(view.keySentence) +
            " Nobody else has a copy of either, so neither can be reset from here.</p>";
    body += kPasswordStyle;
    page.body = body;
    page.primaryTitle = "Open the backup";
    // The script takes over the click on this button and posts the password instead of following
    // the link. This address is also the last selector the script tries when looking for the
    // button, so the two must stay the same.
    page.primaryURL = "jevdomo://restore-unlock";
    page.backURL = "jevdomo://restore-cancel";
    page.backTitle = "Cancel";
    page.glyph = false;
    page.script = kPasswordScript;
    return page;
}

SetupShellPage restoreAccountPage(const RestoreAccountView& view) {
    SetupShellPage page;
    page.page = SetupPage::identity;
    page.title = escapeHTML(view.title);
    page.lead = "Backups never carry passwords. Choose a new one.";
    std::string body = setupResource("restore-account-body");
    // The message box comes from onboardingMessageHTML, which does its own escaping, so it is not
    // escaped here. HTML counts readonly and checked by their presence alone, whatever their
    // value, which is why the off state writes no word at all rather than "false".
    fill(body, {{"__JEV_MESSAGE_HTML__", OnboardingShell::onboardingMessageHTML(view.message)},
                {"__JEV_ADMIN_ACCOUNT_EMAIL__", escapeHTML(view.email)},
                {"__JEV_EMAIL_READONLY__", view.emailReadonly ? "readonly" : ""},
                {"__JEV_ADMIN_ACCOUNT_PASSWORD__", ""},
                {"__JEV_TERMS_CHECKED__", view.termsChecked ? "checked" : ""}});
    page.body = std::move(body);
    std::string script = setupResource("restore-account-script");
    fill(script, {{OnboardingShell::kValidationPlaceholder, OnboardingShell::validationScript()}});
    page.script = std::move(script);
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://restore-account";
    // Back leads to the same address as "Choose another" on the preview page, not to
    // restore-cancel as on the pages before it.
    page.backURL = "jevdomo://restore-jev";
    page.backTitle = "Back";
    return page;
}

SetupShellPage useWithRestoredPage(const UseWithRestoredView& view) {
    // This escaped form is for the title only. The script further down takes view.name itself,
    // because a JSON string does not undo HTML entities and R&D would reach the script as R&amp;D.
    const std::string name = escapeHTML(view.name);
    // Each row starts switched on, which is what the lead relies on when it asks the reader to
    // switch off what is no longer used.
    Json rows = Json::array();
    for (const auto& row : view.rows)
        rows.push_back({{"surface", row.surface}, {"label", row.label}, {"meta", "Connected before"}, {"on", true}});
    // Set before the try so that a failure still leaves valid script text. The nlohmann serialiser
    // throws on a string that is not UTF-8; the page then opens with an empty list instead of
    // failing altogether.
    std::string rowsJSON = "[]";
    try {
        rowsJSON = jsonForScript(rows);
    } catch (const std::exception&) {
    }
    SetupShellPage page;
    page.page = SetupPage::sources;
    page.title = name + " was here before.";
    // An empty list gets a different sentence, since there would be nothing to switch off.
    page.lead = view.rows.empty() ? "None of the tools it knew are on " + PlatformWords::kThisComputer +
                                        ". Connect one later from the Lantern."
                                  : std::string("Switch off anything you have moved on from.");
    page.body = PageAssembly::fillPlaceholders(setupResource("restore-tools-body"),
                                               {{"__JEV_MODEL_WORDS__", escapeHTML(view.modelWords)}});
    // One pass, so that a name spelling a placeholder stays text; the name goes in as one JSON string literal.
    page.script = PageAssembly::fillPlaceholders(setupResource("restore-tools-script"),
                                                 {{"__JEV_RESTORE_ROWS__", rowsJSON}, {"__JEV_NAME__", jsonStringLiteral(view.name)}});
    page.primaryTitle = "Continue";
    page.primaryURL = "jevdomo://use-with-restored";
    page.backURL = "jevdomo://api-key";
    page.backTitle = "Back";
    return page;
}

// Cuts the key at its hyphens and wraps each group in its own element, with a possible line break
// between groups. "AB-CD" becomes the group "AB-", a break point and the group "CD". Each hyphen
// stays with the group before it, so the text read in order is still the exact key.
std::string recoveryKeyHTML(const std::string& key) {
    std::string html;
    std::size_t from = 0;
    while (true) {
        const auto hyphen = key.find('-', from);
        const bool last = hyphen == std::string::npos;
        // `from` is 0 only in the first round, since later it is at least one past a hyphen; no
        // break point is therefore written before the first group.
        if (from) html += "<wbr>";
        // After a trailing hyphen `from` equals the key's length, which substr accepts, so the
        // last group is simply empty. A key without hyphens comes out as one group.
        html += "<span class=\"rk-group\">" + escapeHTML(key.substr(from, last ? std::string::npos : hyphen - from)) +
                (last ? "" : "-") + "</span>";
        if (last) break;
        from = hyphen + 1;
    }
    return html;
}

SetupShellPage recoveryKeyPage(const RecoveryKeyView& view) {
    const std::string name = escapeHTML(view.name);
    SetupShellPage page;
    page.page = SetupPage::indexing;
    // `lights` is set apart from `page` because the two name different steps here; the other
    // builders leave it alone.
    page.lights = SetupPage::recoveryKey;
    page.title = "Your recovery key";
    page.eyebrow = "Backups";
    page.lead = name + "'s backups are sealed with your password. This key opens them too.";
    // Both values are ready HTML by now: the name was escaped above and recoveryKeyHTML escapes
    // each group. Filling them in one pass keeps a name that spells the key's placeholder from
    // pulling the key into a second place.
    page.body = PageAssembly::fillPlaceholders(setupResource("recovery-key-body"),
                                               {{"__JEV_NAME__", name}, {"__JEV_RECOVERY_KEY__", recoveryKeyHTML(view.key)}});
    page.script = setupResource("recovery-key-script");
    page.primaryTitle = "I've saved it";
    page.primaryURL = "jevdomo://recovery-key-saved";
    page.backTitle = "Back";
    page.glyph = false;
    return page;
}

SetupShellPage restoredPage(const RestoredPageView& view) {
    const std::string name = escapeHTML(view.name);
    std::string body = "<div class=\"stack\">\n  ";
    // Shown only when the restored assistant gave the app no key. It prepares the reader for the
    // sign-in and says which email and password will work.
    if (!view.keyMinted)
        body += "<div class=\"jev-note\" data-accent=\"amber\">\n  <b>" + name +
                " could not give this app its own key.</b> Everything restored, but\n  opening " + name +
                " will ask you to sign in. Use the email and password you chose\n  two screens ago; they are the ones "
                "this " + name + " now knows.\n</div>";
    body += "\n  ";
    if (!view.surfacesFailed.empty()) {
        std::string failures;
        // The texts are joined with one space, so "A." and "B." read "A. B.", and are escaped once
        // afterwards as a whole.
        for (const auto& f : view.surfacesFailed) failures += (failures.empty() ? "" : " ") + f;
        body += "<div class=\"jev-note\" data-accent=\"amber\">\n  <b>One thing did not reconnect.</b> " +
                escapeHTML(failures) + "\n  You can add it again from Surfaces in Settings.\n</div>";
    }
    // This piece has to be added on every path, because it closes the stack element opened in the
    // first one. Each of the two notes between them opens and closes itself, so either can be left
    // out.
    body += "\n  <div class=\"jev-note\" data-accent=\"emerald\">\n    <b>Everything you told " + name +
            " is back.</b> Its memories, its name, your settings,\n    and the way it speaks to you.\n  </div>\n"
            "  <p class=\"muted\" style=\"font-size:13px;line-height:1.6;margin:0\">\n    Two things are left, and "
            "neither of them blocks you. " + name + " needs the keys a backup\n    never carries, and it is tracking "
            "down the conversations it used to read. You can open it now\n    and do both later; anything it cannot "
            "find by itself will be waiting in Data sources.\n  </p>\n</div>\n<style>\n  .stack { display:flex; "
            "flex-direction:column; gap:14px; }\n</style>";
    SetupShellPage page;
    page.page = SetupPage::welcome;
    page.title = "I am " + name + ".";
    page.eyebrow = "Restored";
    page.lead = "Hello again.";
    page.body = std::move(body);
    page.primaryTitle = "Open " + name;
    page.primaryURL = "jevdomo://view-memories";
    return page;
}

SetupShellPage helloAgainPage(const HelloAgainView& view) {
    const std::string name = escapeHTML(view.name);
    // A count below 1 drops the number, so the page never greets anyone with zero memories.
    const std::string memoryWords = view.memoryCount < 1
                                        ? std::string("<b>My memories</b>, my name and your settings.")
                                        : "<b>" + formatCount(view.memoryCount) + " memories</b>, my name and your settings.";
    std::string rows = "<div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"live\"></span><span "
                       "class=\"ob5-rt\">" + memoryWords + "</span></div>";
    if (!view.toolNames.empty()) {
        // Starts from the last name and puts the others in front of it: A, B and C give the head
        // "A, B" and then "A, B and C". A single name stays as it is. Reading back() relies on the
        // check for an empty list just above.
        std::string words = view.toolNames.back();
        if (view.toolNames.size() > 1) {
            std::string head;
            for (std::size_t i = 0; i + 1 < view.toolNames.size(); ++i) head += (i ? ", " : "") + view.toolNames[i];
            words = head + " and " + words;
        }
        // One failed surface is enough to turn the whole row to attention, and the row does not
        // say which tool it was.
        const bool failed = !view.surfacesFailed.empty();
        // Failure is tested first, so the choice between singular and plural is only made when
        // everything reconnected. One tool reads "is connected. Restart it once.", two or more
        // take the plural.
        const std::string ending = failed ? "could not all be reconnected. Try again from the Lantern."
                                   : view.toolNames.size() == 1 ? "is connected. Restart it once."
                                                                : "are connected. Restart them once.";
        // Escaping the joined list once is enough, since the commas and the "and" contain nothing
        // that escaping would change.
        rows += "<div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"" +
                std::string(failed ? "attention" : "live") + "\"></span><span class=\"ob5-rt\"><b>" + escapeHTML(words) +
                "</b> " + ending + "</span></div>";
    }
    // Independent of the tools row above: a missing key is reported even when no tool names were
    // passed.
    if (!view.keyMinted)
        rows += "<div class=\"ob5-row\"><span class=\"jev-dot sm\" data-state=\"attention\"></span><span "
                "class=\"ob5-rt\"><b>Your AI tools need reconnecting.</b> The Lantern's Connected tools does it in a "
                "click.</span></div>";
    // Without a name the greeting ends after "again", so no comma is left hanging.
    const std::string who = view.operatorName.empty() ? "Hello again." : "Hello again, " + escapeHTML(view.operatorName) + ".";
    SetupShellPage page;
    page.page = SetupPage::ready;
    page.title = "I am " + name + ".";
    // The name was escaped when `who` was built and the rows when they were added, so this step
    // only joins finished markup. The memories row comes first and is always there, so the card is
    // never empty.
    page.body = "<p class=\"ob5-voice\">" + who + " Everything you told me is back.</p><div class=\"jev-card "
                "ob5-hello-card\">" + rows + "</div>";
    page.primaryTitle = "Open " + name;
    page.primaryURL = "jevdomo://view-memories";
    page.glyph = false;
    return page;
}

}  // namespace jev::Pages
