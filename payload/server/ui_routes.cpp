#include "ui_routes.h"

#include <httplib.h>

#include <string>

#include "auth.h"
#include "setup_finish_routes.h"
#include "ui_memories_view.h"
#include "ui_memory_routes.h"
#include "ui_sheet.h"
#include "ui_tools_view.h"

namespace jev::runtime {
namespace {

// What every page shares: the bridge to the application (main frame only; a page without the bridge, such as
// a browser tab, posts nothing) and a record of the application's calls for tests.
constexpr const char* kCommonScript = R"JS(
window.__jevCalls = [];
window.__jevPageId = String(Math.random()).slice(2);
function jevPost(message) {
  try {
    if (window.top === window && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.jev)
      window.webkit.messageHandlers.jev.postMessage(message);
  } catch (e) {}
}
var jevParams = new URLSearchParams(location.search);
)JS";

// The compact page: one view at a time, switched in place by the application, citations opened by fragment.
constexpr const char* kCompactScript = R"JS(
function jevShow(view) {
  document.body.dataset.view = view;
  document.getElementById('view').textContent = view;
  document.getElementById('settingsLinks').hidden = view !== 'settings';
  document.getElementById('calendar').hidden = view !== 'sources';
  jevPost({action: 'lanternView', view: view});
  // The Data sources view asks the application for the sources' rows and the calendar's state.
  if (view === 'sources') { jevPost({action: 'sourceCounts'}); jevPost({action: 'calendarStatus'}); }
}
// Settings leads to its sections, among them the connected tools.
document.getElementById('settingsTools').addEventListener('click', function () { jevShow('where-jev-lives'); });
// Data sources: the calendar's switch. Reading needs the runtime's yes and the operator's; the application
// answers each change with the state of both.
var jevCalendarOn = false;
document.getElementById('calendarSwitch').addEventListener('click', function () {
  jevPost({action: jevCalendarOn ? 'calendarStop' : 'calendarAccess'});
});
window.jevSourcesAvailable = function (rows) {
  window.__jevCalls.push(['jevSourcesAvailable', rows]);
  var list = document.getElementById('sources');
  if (!list || !Array.isArray(rows)) return;
  list.textContent = '';
  rows.forEach(function (row) {
    var item = document.createElement('li');
    item.dataset.surface = String(row.surface);
    item.dataset.reading = String(row.reading || '');
    item.textContent = row.surface + ': ' + (row.available || 0);
    list.appendChild(item);
  });
};
window.jevCalendarAccess = function (state) {
  window.__jevCalls.push(['jevCalendarAccess', state]);
  document.body.dataset.calendar = String((state && state.status) || '');
  jevCalendarOn = !!state && state.status === 'granted' && state.jev_opted_in === true;
  document.getElementById('calendarSaid').textContent = jevCalendarOn ? 'Your calendar is read.'
    : (state && state.status === 'denied') ? 'Reading your calendar is not allowed.' : 'Your calendar is not read.';
  var button = document.getElementById('calendarSwitch');
  button.textContent = jevCalendarOn ? 'Stop reading my calendar' : 'Read my calendar';
  button.dataset.on = String(jevCalendarOn);
};
// Data sources view, import more: the application's progress and its final count move the view, and the count
// asks for the sources' rows again. window.__jevImportMore(surface) posts "importMore" as the view's import
// button would (tests start a run with it).
window.jevImportProgress = function (progress) {
  window.__jevCalls.push(['jevImportProgress', progress]);
  if (!progress || typeof progress !== 'object') return;
  document.body.dataset.importSurface = String(progress.surface || '');
  document.body.dataset.importProgress = Number(progress.done) + '/' + Number(progress.total);
};
window.jevDataSourcesRefresh = function (result) {
  window.__jevCalls.push(['jevDataSourcesRefresh', result]);
  document.body.dataset.imported = String(Number((result && result.imported) || 0));
  if (document.body.dataset.view === 'sources') jevPost({action: 'sourceCounts'});
};
window.__jevImportMore = function (surface) {
  var message = {action: 'importMore'};
  if (typeof surface === 'string') message.surface = surface;
  jevPost(message);
};
// The web-chat export import reports each of its steps as one event.
window.jevWebChatExport = function (event) {
  window.__jevCalls.push(['jevWebChatExport', event]);
  document.body.dataset.webChatExport = String((event && event.status) || '');
};
// Folder and vault sources: the application's answers to "connectVault" and "pickIncludeFolder".
window.jevVaultConnected = function (result) {
  window.__jevCalls.push(['jevVaultConnected', result]);
  document.body.dataset.vault = (result && result.ok) ? 'connected' : 'failed';
  document.body.dataset.vaultMessage = String((result && result.message) || '');
};
window.jevFolderPicked = function (path) {
  window.__jevCalls.push(['jevFolderPicked', path]);
  document.body.dataset.folderPicked = typeof path === 'string' ? path : '';
};
// A citation: "#m/<id>" or "#m/<name>:<id>" opens that memory (the memories view follows the location); a source
// ("#src/...") is only named.
function jevShowCite() {
  var cite = location.hash.replace(/^#/, '');
  var memoryCite = /^m\//.test(cite);
  document.body.dataset.cite = cite;
  document.getElementById('cite').textContent = memoryCite ? '' : cite;
  if (window.jevFollowMemories) window.jevFollowMemories();
}
window.jevLanternSwitch = function (view) {
  window.__jevCalls.push(['jevLanternSwitch', view]);
  if (typeof view !== 'string' || !/^[a-z-]+$/.test(view)) return false;
  jevShow(view);
  return true;
};
window.jevLanternRest = function () { window.__jevCalls.push(['jevLanternRest']); };
window.addEventListener('hashchange', jevShowCite);
['greet', 'entry', 'v', 'jev', 'tools', 'setupcard', 'modelcard', 'since', 'authReason', 'telegram', 'section', 'views']
  .forEach(function (name) { if (jevParams.has(name)) document.body.dataset[name] = jevParams.get(name); });
jevShow(jevParams.get('compact') || 'memories');
jevShowCite();
jevPost({action: 'lanternDragRegions', strip: [0, 0, window.innerWidth, 28], exclude: []});
)JS";

// The compact page's parts: the view's name, a citation that is not a memory's, the Data sources rows and
// calendar switch, and the links of Settings (the memories view and the connected-tools view build their own).
constexpr const char* kCompactBody =
    "<p id=\"view\"></p><p id=\"cite\"></p>"
    "<ul id=\"sources\"></ul>"
    "<section id=\"calendar\" hidden><p id=\"calendarSaid\"></p>"
    "<button type=\"button\" id=\"calendarSwitch\">Read my calendar</button></section>"
    "<nav id=\"settingsLinks\" hidden><button type=\"button\" id=\"settingsTools\">Connected tools</button></nav>";

// The full UI: its settings page opened by the fragment "#settings/<item>".
constexpr const char* kFullScript = R"JS(
function jevShowSettings() {
  var m = /^#settings\/(.+)$/.exec(location.hash);
  document.body.dataset.settings = m ? decodeURIComponent(m[1]) : '';
}
window.addEventListener('hashchange', jevShowSettings);
jevShowSettings();
)JS";

constexpr const char* kDreamingScript = R"JS(
jevPost({action: 'lanternView', view: 'dreaming'});
if (jevParams.has('authReason')) document.body.dataset.authReason = jevParams.get('authReason');
)JS";

// The page's own sign-in: the administrator's e-mail and password, then the page again.
constexpr const char* kSignInScript = R"JS(
document.getElementById('signin').addEventListener('submit', function (event) {
  event.preventDefault();
  var form = event.target;
  fetch('/auth/login', {method: 'POST', credentials: 'same-origin', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({email: form.email.value, password: form.password.value})})
    .then(function (r) { if (r.ok) location.reload(); else document.getElementById('said').textContent = 'Sign-in failed.'; });
});
)JS";

// The web UI's look: the application's own (ui_sheet.h), and these few rules for the plain parts of the pages,
// in its tokens, so that its views read the same in the application's windows as in a browser.
constexpr const char* kStyle = R"CSS(
body { margin: 0; padding: var(--jev-space-5) var(--jev-space-6); background: var(--jev-surface-page);
  color: var(--jev-text-primary); font: var(--jev-type-body); }
p, li { color: var(--jev-text-secondary); }
#view, #session { color: var(--jev-text-primary); font: var(--jev-type-h3); }
ul:not(.jev-list) { padding-left: 18px; }
a { color: var(--jev-text-link); }
button:not(.jev-btn) { font: var(--jev-type-body); color: var(--jev-text-on-primary); background: var(--jev-accent-primary);
  border: 0; border-radius: var(--jev-radius-2); padding: 6px 14px; cursor: pointer; }
button:not(.jev-btn):hover { background: var(--jev-accent-primary-hover); }
input:not(.jev-input) { font: var(--jev-type-body); color: var(--jev-text-primary); background: var(--jev-surface-sunken);
  border: 1px solid var(--jev-border-control); border-radius: var(--jev-radius-2); padding: 6px 10px; margin: 4px 8px 4px 0; }
label { color: var(--jev-text-secondary); }
[hidden] { display: none !important; }
)CSS";

std::string page(const std::string& title, const std::string& body, const std::string& script, bool signedIn,
                 const std::string& style = "") {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + uiStyleSheet() +
           "<style>" + kStyle + style + "</style></head><body class=\"jev\" data-signed-in=\"" +
           (signedIn ? "true" : "false") + "\">" + body + "<script>" + kCommonScript + script + "</script></body></html>";
}

std::string signInPage() {
    return page("Jev",
                "<form id=\"signin\"><p id=\"session\">Sign in to Jev.</p>"
                "<input name=\"email\" type=\"email\"><input name=\"password\" type=\"password\">"
                "<button type=\"submit\">Sign in</button><p id=\"said\"></p></form>",
                kSignInScript, false);
}

void sendPage(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

bool uiSignedIn(const httplib::Request& req, Auth& auth) {
    if (req.has_header("Cookie") && auth.sessionFromCookieHeader(req.get_header_value("Cookie"))) return true;
    return req.has_param("uit") && auth.isUiToken(req.get_param_value("uit"));
}

void addUiRoutes(std::vector<Api::Route>& routes, Auth& auth, Store& store) {
    routes.push_back({"GET", "/ui/", Api::Access::Open,
                      [&auth, &store](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          if (!uiSignedIn(req, auth)) return sendPage(res, 401, signInPage());
                          noteWebPresence(store);
                          if (req.has_param("compact"))
                              return sendPage(res, 200,
                                              page("Jev", kCompactBody,
                                                   // The memories view and the connected-tools view come with every
                                                   // compact page.
                                                   std::string(kCompactScript) + memoriesViewScript() +
                                                       connectedToolsViewScript(),
                                                   true, memoriesViewStyle()));
                          sendPage(res, 200, page("Jev", "<p id=\"session\">Signed in.</p>", kFullScript, true));
                      }});
    routes.push_back({"GET", "/ui/static/dreaming.html", Api::Access::Open,
                      [&auth](const httplib::Request& req, httplib::Response& res, const Api::Caller&) {
                          if (!uiSignedIn(req, auth)) return sendPage(res, 401, signInPage());
                          sendPage(res, 200, page("Jev is dreaming", "<p id=\"view\">dreaming</p>", kDreamingScript,
                                                  true));
                      }});
    addMemoryUiRoutes(routes, auth, store);
}

}  // namespace jev::runtime
