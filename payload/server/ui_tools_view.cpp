/*
 * Builds the connected-tools section in the browser and joins its controls to the application.
 * Clicks and switch changes go out through jevPost as objects with an action; answers come back
 * through functions set on window, which first log the call in window.__jevCalls and then update
 * the page. The rows themselves are the shared state: rowFor finds or creates the one list item of
 * a surface, and show and say write into it. The script runs at once when loaded, so the body and
 * jevShow must exist by then, and jevPost and __jevCalls before the first post or answer.
 */
#include "ui_tools_view.h"

namespace jev::runtime {
namespace {

// A raw literal, so quotes and slashes reach the browser unchanged; the text must not contain its
// own closing delimiter. show ignores undefined and null, so a partial answer leaves earlier
// values in place, and the switch is ticked for a real true alone. Setting checked from script
// fires no change event, so an answer is not posted back as surfaceToggle. For {surface: 'codex',
// on: true}, jevSurfaceResult sets data-on to "true", ticks the switch and, with no message given,
// empties the row's text; jevSurfaces leaves that text alone unless reachMessage is a string.
constexpr const char* kScript = R"JS(
(function () {
  var TOOLS = ['codex', 'cursor', 'vscode', 'gemini', 'qwen', 'anythingllm', 'claude-code', 'codewhale', 'dsh',
               'antigravity', 'opencode', 'claude-desktop'];
  var section = document.createElement('section');
  section.id = 'tools';
  section.hidden = true;
  var detectButton = document.createElement('button');
  detectButton.id = 'toolsDetect';
  detectButton.textContent = 'Look again';
  detectButton.addEventListener('click', function () { jevPost({action: 'surfaceDetect'}); });
  var tidy = document.createElement('p');
  tidy.id = 'toolsTidy';
  tidy.hidden = true;
  [['Put back', 'surfaceTidyRestore'], ['Dismiss', 'surfaceTidyDismiss']].forEach(function (pair) {
    var b = document.createElement('button');
    b.textContent = pair[0];
    b.dataset.action = pair[1];
    b.addEventListener('click', function () { jevPost({action: pair[1]}); });
    tidy.appendChild(b);
  });
  var copies = document.createElement('button');
  copies.id = 'toolsCopies';
  copies.textContent = 'Show the backups';
  copies.addEventListener('click', function () { jevPost({action: 'revealConnectCopies'}); });
  var list = document.createElement('ul');
  list.id = 'toolRows';
  section.appendChild(detectButton);
  section.appendChild(copies);
  section.appendChild(tidy);
  section.appendChild(list);
  document.body.appendChild(section);

  function button(row, label, message) {
    var b = document.createElement('button');
    b.textContent = label;
    b.dataset.control = label.toLowerCase().replace(/ /g, '-');
    b.addEventListener('click', function () { jevPost(message()); });
    row.appendChild(b);
  }
  function rowFor(surface) {
    var found = list.querySelector('li[data-surface="' + surface + '"]');
    if (found) return found;
    var row = document.createElement('li');
    row.dataset.surface = surface;
    var name = document.createElement('span');
    name.className = 'name';
    name.textContent = surface;
    var toggle = document.createElement('input');
    toggle.type = 'checkbox';
    toggle.className = 'toggle';
    toggle.addEventListener('change', function () {
      jevPost({action: 'surfaceToggle', surface: surface, on: toggle.checked});
    });
    var said = document.createElement('span');
    said.className = 'said';
    row.appendChild(name);
    row.appendChild(toggle);
    if (surface === 'claude-desktop') {
      button(row, 'Fix', function () { return {action: 'claudeDesktopFix'}; });
    } else {
      button(row, 'Repair', function () { return {action: 'surfaceRepair', surface: surface}; });
      button(row, 'Reconnect', function () { return {action: 'surfaceReconnect', surfaces: [surface]}; });
      button(row, 'Stop capture', function () { return {action: 'surfaceCaptureStop', surface: surface}; });
      button(row, 'Remove', function () { return {action: 'surfaceRemove', surface: surface, forget: false}; });
      button(row, 'Forget', function () { return {action: 'surfaceRemove', surface: surface, forget: true}; });
      button(row, 'Open', function () { return {action: 'launchSurface', surface: surface}; });
    }
    if (surface === 'claude-code') {
      var telepathy = document.createElement('input');
      telepathy.type = 'checkbox';
      telepathy.className = 'telepathy';
      telepathy.addEventListener('change', function () {
        jevPost({action: 'telepathyToggle', surface: 'claude-code', on: telepathy.checked});
      });
      row.appendChild(telepathy);
      var note = document.createElement('input');
      note.type = 'checkbox';
      note.className = 'claude-note';
      note.addEventListener('change', function () { jevPost({action: 'claudeNote', on: note.checked}); });
      row.appendChild(note);
    }
    row.appendChild(said);
    list.appendChild(row);
    return row;
  }
  TOOLS.forEach(rowFor);
  function show(row, key, value) {
    if (value === undefined || value === null) return;
    row.dataset[key] = String(value);
    if (key === 'on') row.querySelector('input.toggle').checked = value === true;
  }
  function say(surface, message) {
    if (typeof surface !== 'string' || !surface) return;
    rowFor(surface).querySelector('.said').textContent = typeof message === 'string' ? message : '';
  }
  function record(name, fn) {
    window[name] = function () {
      window.__jevCalls.push([name].concat(Array.prototype.slice.call(arguments)));
      return fn.apply(null, arguments);
    };
  }

  record('jevSurfaces', function (rows) {
    if (!Array.isArray(rows)) return;
    section.dataset.rows = String(rows.length);
    rows.forEach(function (r) {
      if (!r || typeof r.surface !== 'string' || !r.surface) return;
      var row = rowFor(r.surface);
      ['available', 'on', 'drift', 'reach', 'fixable'].forEach(function (k) { show(row, k, r[k]); });
      if (typeof r.reachMessage === 'string') say(r.surface, r.reachMessage);
    });
  });
  record('jevSurfaceResult', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    var row = rowFor(r.surface);
    show(row, 'ok', r.ok);
    show(row, 'on', r.on);
    say(r.surface, r.message);
  });
  record('jevCaptureResult', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    show(rowFor(r.surface), 'capture', r.ok ? 'stopped' : 'failed');
    say(r.surface, r.message);
  });
  record('jevSurfaceRemoved', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    var row = rowFor(r.surface);
    show(row, 'removed', r.ok);
    if (r.ok) show(row, 'on', false);
    say(r.surface, r.message);
  });
  record('jevSurfaceLaunched', function (r) {
    if (r && typeof r.surface === 'string') show(rowFor(r.surface), 'launched', r.how);
  });
  record('jevSurfaceTidy', function (notice) {
    var surfaces = notice && Array.isArray(notice.surfaces) ? notice.surfaces : [];
    tidy.hidden = surfaces.length === 0;
    tidy.dataset.surfaces = surfaces.join(',');
  });
  record('jevReconnect', function (callouts) {
    (Array.isArray(callouts) ? callouts : []).forEach(function (c) {
      if (!c || typeof c.surface !== 'string') return;
      show(rowFor(c.surface), 'reconnect', c.state);
      say(c.surface, c.message);
    });
  });
  record('jevTelepathyResult', function (r) {
    var box = list.querySelector('input.telepathy');
    if (r && r.ok && box) box.checked = r.enabled === true;
    section.dataset.telepathy = r && r.ok ? String(r.enabled === true) : 'failed';
  });
  record('jevClaudeNote', function (on) {
    var box = list.querySelector('input.claude-note');
    if (box) box.checked = on === true;
  });

  function isToolsView(view) { return view === 'where-jev-lives' || view === 'surfaces'; }
  // Each time the view is shown it asks for the rows at once, then for a fresh look.
  function shown(view) {
    section.hidden = !isToolsView(view);
    if (section.hidden) return;
    jevPost({action: 'surfaceState'});
    jevPost({action: 'surfaceDetect'});
  }
  var showView = jevShow;
  jevShow = function (view) {
    showView(view);
    shown(view);
  };
  shown(document.body.dataset.view);
})();
)JS";

}  // namespace

// Hands out the same static text on each call, so the caller must not free it. Run it once per
// page: a second run would append another section and wrap jevShow again, doubling the posts. The
// wrapper calls the earlier jevShow first, then sets the section's visibility: 'surfaces' posts
// surfaceState and then surfaceDetect, an unrelated view posts nothing. The script's last call
// does the same for the view already in data-view, shown before the wrapper existed. An answer
// naming a surface outside TOOLS still gets a row, added at the end.
const char* connectedToolsViewScript() { return kScript; }

}  // namespace jev::runtime
