// Data sources: per tool the conversations found on this computer and those Jev holds and has read, importing more
// with its progress, a web-chat export, folders and notes vaults, and the calendar. The application finds and
// imports; the runtime says what it holds (/ui/api/activity).
(function () {
  var NAMES = {'claude-code': 'Claude Code', 'claude-desktop': 'Claude app', codex: 'Codex', cursor: 'Cursor',
               vscode: 'VS Code', gemini: 'Gemini CLI', qwen: 'Qwen Code', anythingllm: 'AnythingLLM',
               codewhale: 'CodeWhale', antigravity: 'Antigravity', opencode: 'OpenCode', dsh: 'DeepSeek Harness',
               chatgpt: 'ChatGPT', 'claude-web': 'Claude on the web', obsidian: 'Obsidian'};
  var READING = {reading: 'Kept as you talk', catching: 'Catching up', stopped: 'Capture stopped', off: 'Not kept',
                 none: 'Imported on request'};
  var body = document.body;
  var section, rows, status, held = {}, offered = [], importBar, importSaid, exportSaid, vaults, folderSaid;
  var calendarOn = false;
  function name(s) { return NAMES[s] || s; }

  // A panel's lead may name the assistant ("%n").
  function panel(title, lead) {
    var p = jevMake('section', {class: 'panel'});
    p.appendChild(jevMake('h2', {}, title));
    if (lead) jevNamed(p.appendChild(jevMake('p')), lead);
    section.appendChild(p);
    return p;
  }
  function build(el) {
    section = el;
    var head = jevMake('div', {class: 'view-head'});
    jevNamed(head.appendChild(jevMake('p', {class: 'view-lead'})),
      'Where %n\u2019s memory comes from: the conversations of your AI tools on this computer, exports of web chats, ' +
      'folders and your calendar. Nothing leaves this computer.');
    var more = jevButton('Import more', 'primary', function () { window.__jevImportMore(); }, {id: 'importMore'});
    head.appendChild(more);
    section.appendChild(head);
    var progress = jevMake('div', {class: 'panel', id: 'importPanel', hidden: true});
    importSaid = jevMake('p', {id: 'importSaid', 'aria-live': 'polite'});
    importBar = jevMake('div', {class: 'jev-progress'});
    importBar.appendChild(jevMake('div', {class: 'jev-progress-bar', style: 'width: 0%'}));
    progress.appendChild(importSaid);
    progress.appendChild(importBar);
    section.appendChild(progress);

    section.appendChild(jevMake('h2', {class: 'group-title'}, 'Your AI tools'));
    status = jevMake('div', {id: 'sourcesStatus'});
    section.appendChild(status);
    rows = jevMake('ul', {id: 'sources', class: 'jev-list'});
    section.appendChild(rows);
    jevStatus(status, 'loading');

    var web = panel('Web chats', 'Download your data from ChatGPT or Claude on the web, then hand %n the file it gives you.');
    var webRow = jevMake('div', {class: 'jev-btn-row'});
    webRow.appendChild(jevButton('Import a web-chat export\u2026', 'secondary', function () {
      jevPost({action: 'importWebChatExport'});
    }, {id: 'importWebChat'}));
    web.appendChild(webRow);
    exportSaid = jevMake('p', {id: 'exportSaid', 'aria-live': 'polite'});
    web.appendChild(exportSaid);

    var folders = panel('Folders and notes', '%n reads a folder you choose, or an Obsidian vault, without changing it.');
    vaults = jevMake('ul', {class: 'jev-list', id: 'vaults', hidden: true});
    folders.appendChild(vaults);
    var folderRow = jevMake('div', {class: 'jev-btn-row'});
    folderRow.appendChild(jevButton('Add a folder\u2026', 'secondary', function () { jevPost({action: 'pickIncludeFolder'}); },
                                    {id: 'pickFolder'}));
    folders.appendChild(folderRow);
    folderSaid = jevMake('p', {id: 'folderSaid', 'aria-live': 'polite'});
    folders.appendChild(folderSaid);

    var calendar = panel('Calendar', '%n can read your calendar\u2019s events to know what your days hold.');
    calendar.id = 'calendar';
    calendar.appendChild(jevMake('p', {id: 'calendarSaid'}, 'Your calendar is not read.'));
    var calRow = jevMake('div', {class: 'jev-btn-row'});
    var sw = jevButton('Read my calendar', 'secondary', function () {
      jevPost({action: calendarOn ? 'calendarStop' : 'calendarAccess'});
    }, {id: 'calendarSwitch', 'data-on': 'false'});
    calRow.appendChild(sw);
    calRow.appendChild(jevButton('What is read', 'ghost', function () { jevPost({action: 'calendarPrivacy'}); }));
    calendar.appendChild(calRow);

    var privacy = jevMake('p', {class: 'later'});
    var link = jevMake('a', {href: '#'});
    jevNamed(link, 'What %n keeps, and how to take it back');
    link.addEventListener('click', function (e) { e.preventDefault(); jevPost({action: 'openPrivacy'}); });
    privacy.appendChild(link);
    section.appendChild(privacy);
  }

  function drawRows() {
    rows.textContent = '';
    var list = offered.filter(function (r) { return r.surface !== 'obsidian'; });
    jevStatus(status, list.length ? 'ready' : 'empty', 'No AI tools with conversations were found on this computer.');
    list.forEach(function (r) {
      var surface = String(r.surface);
      var item = jevMake('li', {class: 'jev-row source-row', 'data-surface': surface, 'data-reading': String(r.reading || '')});
      var logo = jevMake('span', {class: 'source-logo', 'aria-hidden': 'true'});
      logo.innerHTML = (window.jevLogos && (window.jevLogos[surface] || window.jevLogos.fallback)) || '';
      item.appendChild(logo);
      var main = jevMake('div', {class: 'jev-row-main'});
      main.appendChild(jevMake('span', {class: 'jev-row-title'}, name(surface)));
      var found = Number(r.available) || 0;
      var h = held[surface] || {held: 0, read: 0};
      var words = jevPlural(found, 'conversation', 'conversations') + ' found \u00b7 ' + h.held + ' kept \u00b7 ' +
                  h.read + ' read';
      if (!r.installed && !found) words = 'Not on this computer';
      main.appendChild(jevMake('span', {class: 'jev-row-meta'}, words));
      if (READING[r.reading]) main.appendChild(jevMake('span', {class: 'jev-badge' + (r.reading === 'reading' ? ' live' : '')},
                                                       READING[r.reading]));
      item.appendChild(main);
      if (found > h.held)
        item.appendChild(jevButton('Import', 'secondary', function () { window.__jevImportMore(surface); },
                                   {'aria-label': 'Import more from ' + name(surface)}));
      rows.appendChild(item);
    });
    var vault = offered.filter(function (r) { return r.surface === 'obsidian'; })[0];
    var found = vault && Array.isArray(vault.vaults) ? vault.vaults : [];
    vaults.hidden = found.length === 0;
    vaults.textContent = '';
    found.forEach(function (v) {
      var item = jevMake('li', {class: 'jev-row'});
      var main = jevMake('div', {class: 'jev-row-main'});
      main.appendChild(jevMake('span', {class: 'jev-row-title'}, v.name));
      main.appendChild(jevMake('span', {class: 'jev-row-meta'}, jevPlural(Number(v.notes) || 0, 'note', 'notes') + ' \u00b7 ' + v.path));
      item.appendChild(main);
      item.appendChild(jevButton('Connect', 'secondary', function () { jevPost({action: 'connectVault', path: v.path}); }));
      vaults.appendChild(item);
    });
  }
  function loadHeld() {
    return jevApi('/ui/api/activity').then(function (a) {
      held = {};
      (a.sources || []).forEach(function (s) { held[s.surface] = s; });
      drawRows();
    }, function (e) {
      jevStatus(status, 'error', 'What ' + jevName + ' holds could not be read: ' + e.message, loadHeld);
    });
  }

  jevAnswer('jevSourcesAvailable', function (list) {
    if (!Array.isArray(list)) return;
    offered = list;
    drawRows();
    loadHeld();
  });
  jevAnswer('jevCalendarAccess', function (state) {
    body.dataset.calendar = String((state && state.status) || '');
    calendarOn = !!state && state.status === 'granted' && state.jev_opted_in === true;
    document.getElementById('calendarSaid').textContent = calendarOn ? 'Your calendar is read.'
      : (state && state.status === 'denied') ? 'Reading your calendar is not allowed.' : 'Your calendar is not read.';
    var button = document.getElementById('calendarSwitch');
    button.textContent = calendarOn ? 'Stop reading my calendar' : 'Read my calendar';
    button.dataset.on = String(calendarOn);
  });
  // Import more: the application's progress and its final count move the view, and the count asks for the rows
  // again. window.__jevImportMore(surface) posts "importMore" as the view's buttons do (tests start a run with it).
  jevAnswer('jevImportProgress', function (progress) {
    if (!progress || typeof progress !== 'object') return;
    var done = Number(progress.done) || 0, total = Number(progress.total) || 0;
    body.dataset.importSurface = String(progress.surface || '');
    body.dataset.importProgress = done + '/' + total;
    document.getElementById('importPanel').hidden = false;
    importSaid.textContent = 'Importing' + (progress.surface ? ' from ' + name(progress.surface) : '') + ': ' + done + ' of ' +
                             jevPlural(total, 'conversation', 'conversations');
    importBar.firstChild.style.width = (total ? Math.round(100 * done / total) : 0) + '%';
  });
  jevAnswer('jevDataSourcesRefresh', function (result) {
    var imported = Number((result && result.imported) || 0);
    body.dataset.imported = String(imported);
    importSaid.textContent = imported ? jevPlural(imported, 'conversation was', 'conversations were') + ' imported.'
                                      : 'Nothing new to import.';
    document.getElementById('importMore').disabled = false;
    if (body.dataset.view === 'sources') jevPost({action: 'sourceCounts'});
  });
  window.__jevImportMore = function (surface) {
    var message = {action: 'importMore'};
    if (typeof surface === 'string') message.surface = surface;
    document.getElementById('importMore').disabled = true;
    jevPost(message);
  };
  jevAnswer('jevWebChatExport', function (event) {
    var s = String((event && event.status) || '');
    body.dataset.webChatExport = s;
    var who = event && event.provider === 'claude-web' ? 'Claude' : 'ChatGPT';
    exportSaid.className = s === 'failed' ? 'said bad' : 'said';
    exportSaid.textContent = {busy: 'An export is already being imported.', cancelled: '',
      reading: 'Reading the export\u2026', running: 'Importing ' + who + ' conversations' +
        (event && event.conversations ? ' (' + event.conversations + ')' : '') + '\u2026',
      failed: 'The export could not be imported' + (event && event.message ? ': ' + event.message : '.')}[s] ||
      (event && event.message) || '';
  });
  jevAnswer('jevVaultConnected', function (result) {
    body.dataset.vault = (result && result.ok) ? 'connected' : 'failed';
    body.dataset.vaultMessage = String((result && result.message) || '');
    folderSaid.className = result && result.ok ? 'said good' : 'said bad';
    folderSaid.textContent = String((result && result.message) || '');
  });
  jevAnswer('jevFolderPicked', function (path) {
    body.dataset.folderPicked = typeof path === 'string' ? path : '';
    folderSaid.className = 'said';
    folderSaid.textContent = typeof path === 'string' ? jevName + ' will read ' + path + '.' : '';
  });
  jevAnswer('jevFolderRevealed', function (r) {
    if (r && r.gone) { folderSaid.className = 'said bad'; folderSaid.textContent = String(r.path) + ' is not there any more.'; }
  });
  jevAnswer('jevCapturePauseChanged', function () { if (body.dataset.view === 'sources') jevPost({action: 'sourceCounts'}); });

  jevView('sources', {
    title: 'Data sources', id: 'sourcesView', group: 'This computer', build: build,
    // The view asks the application for the sources' rows and the calendar's state.
    shown: function () {
      jevPost({action: 'sourceCounts'});
      jevPost({action: 'calendarStatus'});
      if (!jevInApp) loadHeld();
    }
  });
})();
