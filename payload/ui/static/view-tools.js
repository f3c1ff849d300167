// Connected tools: one card per AI tool of this computer, with its state in words, one switch, only the actions that
// apply to that state, and the files connecting it changes. Every control posts to the application, which changes
// the tool's files and answers through the page functions below. At the foot, the way to send feedback with the
// application's record of the connected tools.
(function () {
  var TOOLS = ['claude-code', 'codex', 'cursor', 'vscode', 'gemini', 'qwen', 'opencode', 'antigravity', 'anythingllm',
               'codewhale', 'dsh', 'claude-desktop'];
  var NAMES = {'claude-code': 'Claude Code', 'claude-desktop': 'Claude app', codex: 'Codex', cursor: 'Cursor',
               vscode: 'VS Code', gemini: 'Gemini CLI', qwen: 'Qwen Code', anythingllm: 'AnythingLLM',
               codewhale: 'CodeWhale', antigravity: 'Antigravity', opencode: 'OpenCode', dsh: 'DeepSeek Harness'};
  // Tools the application can open (a terminal program or a desktop application).
  var OPENS = ['claude-code', 'codex', 'gemini', 'qwen', 'codewhale', 'opencode', 'cursor', 'vscode', 'antigravity',
               'anythingllm'];
  // Tools whose conversations are kept as they happen (their hooks), so capture can be stopped on its own.
  var CAPTURES = ['claude-code', 'codex', 'cursor', 'gemini', 'qwen'];

  var section, list, tidy, status;
  function name(surface) { return NAMES[surface] || surface; }

  function build(el) {
    section = el;
    var head = jevMake('div', {class: 'view-head'});
    head.appendChild(jevMake('p', {class: 'view-lead'},
      'The AI tools on this computer that share your memory. Switching one on writes its connection into the ' +
      'tool\u2019s own settings; every file is backed up first.'));
    var actions = jevMake('div', {class: 'jev-btn-row'});
    actions.appendChild(jevButton('Look again', 'secondary', function () {
      jevStatus(status, 'loading');
      jevPost({action: 'surfaceDetect'});
    }, {id: 'toolsDetect'}));
    actions.appendChild(jevButton('Show the backups', 'ghost', function () { jevPost({action: 'revealConnectCopies'}); },
                                  {id: 'toolsCopies'}));
    head.appendChild(actions);
    section.appendChild(head);

    tidy = jevMake('div', {id: 'toolsTidy', class: 'jev-note', hidden: true});
    tidy.appendChild(jevMake('span', {id: 'toolsTidySaid'}));
    var tidyButtons = jevMake('div', {class: 'jev-btn-row'});
    [['Put back', 'surfaceTidyRestore', 'primary'], ['Dismiss', 'surfaceTidyDismiss', 'ghost']].forEach(function (b) {
      tidyButtons.appendChild(jevButton(b[0], b[2], function () { jevPost({action: b[1]}); }, {'data-action': b[1]}));
    });
    tidy.appendChild(tidyButtons);
    section.appendChild(tidy);

    status = jevMake('div', {id: 'toolsStatus'});
    section.appendChild(status);
    list = jevMake('ul', {id: 'toolRows', class: 'tool-cards'});
    section.appendChild(list);
    TOOLS.forEach(card);

    // A tool that will not connect: feedback can carry the application's record of the connected tools.
    var foot = jevMake('div', {class: 'jev-note tools-feedback', id: 'toolsFeedback'});
    foot.appendChild(jevMake('span', {}, 'A tool that will not stay connected? Feedback can carry a record of your ' +
      'connected tools: the app\u2019s version and what it recorded of each tool\u2019s connection, no conversations.'));
    foot.appendChild(jevButton('Send feedback with it', 'secondary', function () {
      jevShow('feedback');
      var box = document.getElementById('feedbackTools');
      if (box) box.checked = true;
      var text = document.getElementById('feedbackText');
      if (text) text.focus();
    }, {id: 'toolsFeedbackSend'}));
    section.appendChild(foot);
    jevStatus(status, 'loading');
  }

  function card(surface) {
    var found = list.querySelector('li[data-surface="' + surface + '"]');
    if (found) return found;
    var row = jevMake('li', {class: 'tool-card', 'data-surface': surface, 'data-state': 'unknown'});
    var top = jevMake('div', {class: 'tool-top'});
    var logo = jevMake('span', {class: 'jev-tool-logo', 'aria-hidden': 'true'});
    // The marks are the application's own drawings, written into the UI by the build.
    logo.innerHTML = (window.jevLogos && (window.jevLogos[surface] || window.jevLogos.fallback)) || '';
    top.appendChild(logo);
    top.appendChild(jevMake('span', {class: 'jev-tool-name'}, name(surface)));
    var onOff = jevSwitch('', 'toggle', function (on, input) {
      input.disabled = true;
      saying(row, on ? 'Connecting\u2026' : 'Disconnecting\u2026');
      jevPost({action: 'surfaceToggle', surface: surface, on: on});
    });
    onOff.querySelector('input').setAttribute('aria-label', 'Connect ' + name(surface));
    top.appendChild(onOff);
    row.appendChild(top);
    var state = jevMake('div', {class: 'tool-state'});
    state.appendChild(jevMake('span', {class: 'jev-dot'}));
    state.appendChild(jevMake('span', {class: 'state-words'}, 'Looking\u2026'));
    row.appendChild(state);
    row.appendChild(jevMake('p', {class: 'said', 'aria-live': 'polite'}));
    // What connecting changes: filled from the application's answer, folded until asked for.
    var changes = jevMake('details', {class: 'changes', hidden: true});
    changes.appendChild(jevMake('summary', {}, 'Files it changes'));
    changes.appendChild(jevMake('ul', {class: 'jev-change-rows'}));
    row.appendChild(changes);
    var actions = jevMake('div', {class: 'jev-btn-row actions-for-state'});
    if (surface === 'claude-desktop') {
      actions.appendChild(jevButton('Fix', 'primary', function () { jevPost({action: 'claudeDesktopFix'}); }, {'data-control': 'fix'}));
    } else {
      actions.appendChild(jevButton('Repair', 'primary', function () {
        saying(row, 'Repairing\u2026');
        jevPost({action: 'surfaceRepair', surface: surface});
      }, {'data-control': 'repair'}));
      if (OPENS.indexOf(surface) >= 0)
        actions.appendChild(jevButton('Open', 'secondary', function () { jevPost({action: 'launchSurface', surface: surface}); },
                                      {'data-control': 'open'}));
      if (CAPTURES.indexOf(surface) >= 0)
        actions.appendChild(jevButton('Stop capture', 'secondary', function () {
          jevPost({action: 'surfaceCaptureStop', surface: surface});
        }, {'data-control': 'stop-capture'}));
      actions.appendChild(jevButton('Remove\u2026', 'ghost', function () { confirmRemove(row, true); }, {'data-control': 'remove'}));
    }
    row.appendChild(actions);
    var confirm = jevMake('div', {class: 'jev-note danger remove-confirm', hidden: true});
    confirm.appendChild(jevMake('span', {}, 'Take ' + name(surface) + '\u2019s connection and capture out of its settings?'));
    var choices = jevMake('div', {class: 'jev-btn-row'});
    choices.appendChild(jevButton('Remove', 'danger', function () { remove(row, false); }, {'data-control': 'remove-now'}));
    choices.appendChild(jevButton('Remove and do not suggest it again', 'ghost', function () { remove(row, true); },
                                  {'data-control': 'forget'}));
    choices.appendChild(jevButton('Cancel', 'ghost', function () { confirmRemove(row, false); }, {'data-control': 'cancel'}));
    confirm.appendChild(choices);
    row.appendChild(confirm);
    if (surface === 'claude-code') {
      var extra = jevMake('div', {class: 'tool-extra'});
      extra.appendChild(jevSwitch('Let Claude Code hear from your other tools', 'telepathy', function (on) {
        jevPost({action: 'telepathyToggle', surface: 'claude-code', on: on});
      }));
      extra.appendChild(jevSwitch('Tell new sessions where your memory is', 'claude-note', function (on) {
        jevPost({action: 'claudeNote', on: on});
      }));
      row.appendChild(extra);
    }
    list.appendChild(row);
    draw(row);
    return row;
  }
  function confirmRemove(row, open) {
    row.querySelector('.remove-confirm').hidden = !open;
    if (open) row.querySelector('[data-control="remove-now"]').focus();
  }
  function remove(row, forget) {
    confirmRemove(row, false);
    saying(row, 'Removing\u2026');
    jevPost({action: 'surfaceRemove', surface: row.dataset.surface, forget: forget});
  }
  function saying(row, text, tone) {
    var said = row.querySelector('.said');
    said.textContent = typeof text === 'string' ? text : '';
    said.className = 'said' + (tone ? ' ' + tone : '');
  }

  // The card's state in words, its switch and the actions that apply to it.
  function draw(row) {
    var d = row.dataset, surface = d.surface;
    var on = d.on === 'true';
    // A drifted tool needs repair whether or not our entry is still in its files (the operator may have taken it
    // out by hand while the runtime still holds the tool's key).
    var state = d.available === 'false' && !on ? 'absent' : d.drift === 'true' ? 'drift' : on ? 'connected'
              : d.on === 'false' ? 'off' : 'unknown';
    if (surface === 'claude-desktop' && d.fixable === 'true') state = 'drift';
    d.state = state;
    var words = {absent: 'Not installed on this computer', drift: 'Needs repair', connected: 'Connected', off: 'Off',
                 unknown: 'Looking\u2026'}[state];
    if (on && d.capture === 'stopped' && state === 'connected') words = 'Connected \u00b7 capture stopped';
    row.querySelector('.state-words').textContent = words;
    row.querySelector('.jev-dot').className = 'jev-dot' + (state === 'connected' ? ' live' : state === 'drift' ? ' attention' : '');
    var toggle = row.querySelector('input.toggle');
    toggle.checked = on;
    toggle.disabled = state === 'absent' && !on;
    function show(control, yes) {
      var b = row.querySelector('[data-control="' + control + '"]');
      if (b) b.hidden = !yes;
    }
    show('repair', state === 'drift');
    show('fix', state === 'drift');
    show('open', on);
    show('stop-capture', on && d.capture !== 'stopped');
    show('remove', on || state === 'drift');
    // A card with no action that applies keeps no empty row.
    var actions = row.querySelector('.actions-for-state');
    actions.hidden = !Array.prototype.some.call(actions.children, function (b) { return !b.hidden; });
    var extra = row.querySelector('.tool-extra');
    if (extra) extra.hidden = !on;
    // Tools this computer does not have go last.
    row.style.order = state === 'absent' ? '1' : '0';
  }
  function set(row, key, value) {
    if (value === undefined || value === null) return;
    row.dataset[key] = String(value);
  }

  jevAnswer('jevSurfaces', function (rows) {
    if (!Array.isArray(rows)) return;
    section.dataset.rows = String(rows.length);
    jevStatus(status, rows.length ? 'ready' : 'empty', 'No AI tools were found on this computer.');
    rows.forEach(function (r) {
      if (!r || typeof r.surface !== 'string' || !r.surface) return;
      var row = card(r.surface);
      ['available', 'on', 'drift', 'reach', 'fixable'].forEach(function (k) { set(row, k, r[k]); });
      // A fresh look supersedes what an earlier action said.
      saying(row, typeof r.reachMessage === 'string' ? r.reachMessage : '');
      row.querySelector('input.toggle').disabled = false;
      draw(row);
    });
    // A tool no answer names is not one of this computer's.
    Array.prototype.forEach.call(list.children, function (row) { row.hidden = row.dataset.on === undefined; });
  });
  // What connecting each tool found here changes: {jev, groups: [{surface, title, rows: [{path, what}]}]}.
  jevAnswer('jevSurfaceChanges', function (view) {
    var groups = view && Array.isArray(view.groups) ? view.groups : [];
    Array.prototype.forEach.call(list.querySelectorAll('details.changes'), function (d) { d.hidden = true; });
    groups.forEach(function (g) {
      if (!g || typeof g.surface !== 'string' || !Array.isArray(g.rows)) return;
      var row = list.querySelector('li[data-surface="' + g.surface.replace(/[^a-z0-9-]/g, '') + '"]');
      if (!row) return;
      var box = row.querySelector('details.changes'), rows = box.querySelector('ul');
      rows.textContent = '';
      g.rows.forEach(function (c) {
        if (!c || typeof c.path !== 'string') return;
        var li = jevMake('li', {class: 'jev-change-row'});
        li.appendChild(jevMake('code', {class: 'jev-change-path'}, c.path));
        li.appendChild(jevMake('span', {class: 'jev-change-what'}, typeof c.what === 'string' ? c.what : ''));
        rows.appendChild(li);
      });
      box.querySelector('summary').textContent = jevPlural(rows.children.length, 'file it changes', 'files it changes') +
        ', each backed up first';
      box.hidden = rows.children.length === 0;
    });
  });
  jevAnswer('jevSurfaceResult', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    var row = card(r.surface);
    set(row, 'ok', r.ok);
    set(row, 'on', r.on);
    // A switch or repair that went through leaves the tool in step, on or off.
    if (r.ok) row.dataset.drift = 'false';
    row.querySelector('input.toggle').disabled = false;
    saying(row, r.message, r.ok ? 'good' : 'bad');
    draw(row);
  });
  jevAnswer('jevCaptureResult', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    var row = card(r.surface);
    set(row, 'capture', r.ok ? 'stopped' : 'failed');
    saying(row, r.ok ? 'Capture stopped: new conversations are no longer kept.' : r.message, r.ok ? 'good' : 'bad');
    draw(row);
  });
  jevAnswer('jevSurfaceRemoved', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    var row = card(r.surface);
    set(row, 'removed', r.ok);
    if (r.ok) { set(row, 'on', false); row.dataset.drift = 'false'; }
    saying(row, r.message, r.ok ? 'good' : 'bad');
    draw(row);
  });
  jevAnswer('jevSurfaceLaunched', function (r) {
    if (!r || typeof r.surface !== 'string') return;
    var row = card(r.surface);
    set(row, 'launched', r.how);
    saying(row, r.how === 'failed' ? name(r.surface) + ' could not be opened.'
              : r.how === 'app' ? r.app + ' is open; the prompt is on the clipboard to paste.'
              : r.how === 'terminal-paste' ? 'A terminal is open; the command is on the clipboard to paste.'
              : name(r.surface) + ' is starting in a terminal.', r.how === 'failed' ? 'bad' : '');
  });
  jevAnswer('jevSurfaceTidy', function (notice) {
    var surfaces = notice && Array.isArray(notice.surfaces) ? notice.surfaces : [];
    tidy.hidden = surfaces.length === 0;
    tidy.dataset.surfaces = surfaces.join(',');
    document.getElementById('toolsTidySaid').textContent = surfaces.length
      ? 'Keys nobody used any more were tidied away for ' + surfaces.map(name).join(', ') + '.' : '';
  });
  jevAnswer('jevReconnect', function (callouts) {
    (Array.isArray(callouts) ? callouts : []).forEach(function (c) {
      if (!c || typeof c.surface !== 'string') return;
      var row = card(c.surface);
      set(row, 'reconnect', c.state);
      saying(row, c.message, c.state === 'failed' ? 'bad' : c.state === 'done' ? 'good' : '');
    });
  });
  jevAnswer('jevTelepathyResult', function (r) {
    var box = list.querySelector('input.telepathy');
    if (r && r.ok && box) box.checked = r.enabled === true;
    section.dataset.telepathy = r && r.ok ? String(r.enabled === true) : 'failed';
  });
  jevAnswer('jevClaudeNote', function (on) {
    var box = list.querySelector('input.claude-note');
    if (box) box.checked = on === true;
  });

  jevView('where-jev-lives', {
    title: 'Connected tools', id: 'tools', group: 'This computer', build: build,
    // Each time the view is shown it asks for the rows at once, then for a fresh look.
    shown: function () {
      jevPost({action: 'surfaceState'});
      jevPost({action: 'surfaceDetect'});
      if (!jevInApp) jevStatus(status, 'empty', 'Connected tools are managed from the Jev Domo window on this computer.');
    }
  }, ['surfaces']);
})();
