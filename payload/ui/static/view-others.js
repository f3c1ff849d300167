// The smaller views: talking to the assistant, its health, backups, help, feedback, privacy and playbooks.
(function () {
  // A view's first line; "%n" in it is the assistant's name.
  function lead(section, text) { jevNamed(section.appendChild(jevMake('p', {class: 'view-lead'})), text); }
  function said(el, text, tone) { el.textContent = text; el.className = 'said' + (tone ? ' ' + tone : ''); }

  // Talk: a question to the assistant, answered from what it remembers.
  jevView('chat', {title: 'Talk to %n', id: 'chat', group: '%n', build: function (section) {
    lead(section, 'Ask about anything you have worked on with your tools. %n answers from what it remembers.');
    var thread = jevMake('div', {class: 'jev-chat', id: 'chatThread', 'aria-live': 'polite'});
    section.appendChild(thread);
    var form = jevMake('form', {class: 'jev-composer', id: 'chatForm'});
    var input = jevMake('textarea', {class: 'jev-composer-input', id: 'chatInput', rows: '2', 'aria-label': 'Your question',
                                     placeholder: 'What did we decide about the build cache?'});
    form.appendChild(input);
    form.appendChild(jevMake('button', {type: 'submit', class: 'jev-btn primary small'}, 'Ask'));
    section.appendChild(form);
    function bubble(who, text) {
      var m = jevMake('div', {class: 'jev-msg ' + who});
      m.appendChild(jevMake('div', {class: 'jev-msg-bubble'}, text));
      thread.appendChild(m);
      return m;
    }
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); form.requestSubmit(); }
    });
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var question = input.value.trim();
      if (!question) return;
      input.value = '';
      bubble('you', question);
      var answer = bubble('jev', 'Thinking\u2026');
      jevApi('/jev/converse', {method: 'POST', body: {user_message: question, thread: true, scope: 'all'}}).then(function (r) {
        answer.firstChild.textContent = r.reply || jevName + ' had no answer.';
      }, function (err) {
        answer.firstChild.textContent = jevName + ' could not answer: ' + err.message;
        answer.classList.add('failed');
      });
    });
  }, shown: function () { var i = document.getElementById('chatInput'); if (i) i.focus(); }});

  jevView('playbooks', {title: 'Playbooks', id: 'playbooks', group: '%n', build: function (section) {
    jevNamed(section.appendChild(jevMake('p', {class: 'jev-empty'})),
      'Playbooks, the steps of work %n keeps for you, are not in this version yet. Turn them on in Settings to be ready.');
  }});

  // Health: the runtime's own checks and the processes it keeps running, in words.
  var healthList, healthStatus;
  var CHECKS = {'system.store': 'Memory store'};
  var PROCESSES = {api: '%n\u2019s service', worker: 'Background worker', scheduler: 'Scheduler'};
  function checkName(id) {
    id = String(id);
    return CHECKS[id] || (/^llm\./.test(id) ? 'Model: ' + id.slice(4) : id);
  }
  function healthRow(key, label, failing, down, badge) {
    var row = jevMake('div', {class: 'jev-health-row', 'data-check': key});
    row.appendChild(jevMake('span', {class: 'jev-dot ' + (failing ? (down ? 'down' : 'attention') : 'live')}));
    row.appendChild(jevMake('span', {class: 'jev-health-label'}, label));
    row.appendChild(jevMake('span', {class: 'jev-badge' + (failing ? ' down' : ' live')}, badge));
    healthList.appendChild(row);
    return row;
  }
  function loadHealth() {
    jevStatus(healthStatus, 'loading');
    Promise.all([jevApi('/jev/health'), jevApi('/health')]).then(function (answers) {
      var h = answers[0], running = answers[1];
      healthList.textContent = '';
      var checks = Array.isArray(h.checks) ? h.checks : [];
      checks.forEach(function (c) {
        var failing = c.status === 'degraded' || c.status === 'down';
        healthRow(String(c.id), checkName(c.id), failing, c.status === 'down', failing ? String(c.status) : 'Fine');
        if (failing && c.cause) healthList.appendChild(jevMake('p', {class: 'said bad'}, String(c.cause)));
      });
      var processes = Array.isArray(running.native_processes) ? running.native_processes : [];
      processes.forEach(function (p) {
        if (!p || typeof p.name !== 'string') return;
        var restarts = Number(p.restarts) || 0;
        var row = healthRow('process:' + p.name, p.name, p.alive !== true, p.alive !== true,
                            p.alive !== true ? 'Stopped' : restarts ? 'Running \u00b7 restarted ' + jevPlural(restarts, 'time', 'times') : 'Running');
        if (PROCESSES[p.name]) jevNamed(row.querySelector('.jev-health-label'), PROCESSES[p.name]);
      });
      jevStatus(healthStatus, checks.length + processes.length ? 'ready' : 'empty', jevName + ' is running and nothing needs your attention.');
    }, function (e) { jevStatus(healthStatus, 'error', jevName + '\u2019s health could not be read: ' + e.message, loadHealth); });
  }
  jevView('health', {title: 'Health', id: 'health', group: '%n itself', build: function (section) {
    lead(section, 'How %n\u2019s parts on this computer are doing.');
    healthStatus = jevMake('div', {id: 'healthStatus'});
    section.appendChild(healthStatus);
    healthList = jevMake('div', {class: 'jev-health', id: 'healthChecks'});
    section.appendChild(healthList);
  }, shown: loadHealth});

  // Backups: the runtime writes them into the backups folder and lists them here; restoring one is the
  // application's (the message "restoreArchive" names the file, and the application looks it up in that folder).
  var backupList, backupStatus, backupWhere;
  function loadBackups() {
    jevStatus(backupStatus, 'loading', 'Looking for backups\u2026');
    jevApi('/jev/backups').then(function (r) {
      backupList.textContent = '';
      backupWhere.textContent = 'Kept in ' + r.folder + '.';
      var rows = Array.isArray(r.backups) ? r.backups : [];
      rows.forEach(function (b) {
        var row = jevMake('div', {class: 'backup-row', 'data-file': b.file});
        var text = jevMake('div', {class: 'backup-text'});
        text.appendChild(jevMake('div', {class: 'backup-name'}, b.file));
        var mb = Math.max(1, Math.round((b.bytes || 0) / 1048576));
        text.appendChild(jevMake('div', {class: 'backup-meta'}, mb + ' MB'));
        row.appendChild(text);
        row.appendChild(jevButton('Restore\u2026', 'secondary', function () { jevPost({action: 'restoreArchive', file: b.file}); },
                                  {'data-file': b.file}));
        backupList.appendChild(row);
      });
      jevStatus(backupStatus, rows.length ? 'ready' : 'empty',
                rows.length ? jevPlural(rows.length, 'backup', 'backups') + ', newest first.' : 'No backups yet.');
    }, function (e) { jevStatus(backupStatus, 'error', 'The backups could not be listed: ' + e.message, loadBackups); });
  }
  jevView('backups', {title: 'Backups', id: 'backups', group: '%n itself', build: function (section) {
    lead(section, '%n\u2019s backups are sealed with your sign-in password (or your recovery key) and stay on this computer.');
    var p = jevMake('section', {class: 'panel'});
    p.appendChild(jevMake('h2', {}, 'Your backups'));
    backupWhere = jevMake('p', {id: 'backupFolder'}, '');
    p.appendChild(backupWhere);
    backupStatus = jevMake('div', {id: 'backupsStatus'});
    p.appendChild(backupStatus);
    backupList = jevMake('div', {class: 'backup-list', id: 'backupList'});
    p.appendChild(backupList);
    section.appendChild(p);
    // The application's answer to a folder choice made elsewhere: named, not kept by this page.
    jevAnswer('jevBackupFolderChosen', function (r) {
      if (!r || typeof r.path !== 'string') return;
      backupWhere.dataset.path = r.path;
      backupWhere.textContent = 'Chosen: ' + r.path + '.';
    });
  }, shown: loadBackups});

  jevView('help', {title: 'Help', id: 'help', group: '%n itself', build: function (section) {
    var prose = jevMake('div', {class: 'jev-prose'});
    [['%n is a memory for your AI tools, kept on this computer. It reads the conversations of the tools you connect, ' +
      'keeps what matters and hands it back to any of them when they ask.'],
     ['A tool that does not seem to remember: open Connected tools, look again, and repair it if it says so.'],
     ['Something missing: Data sources shows what was found and what was read.']].forEach(function (t) {
      jevNamed(prose.appendChild(jevMake('p')), t[0]);
    });
    section.appendChild(prose);
    var row = jevMake('div', {class: 'jev-btn-row'});
    row.appendChild(jevButton('Connected tools', 'secondary', function () { jevShow('where-jev-lives'); }));
    row.appendChild(jevButton('Data sources', 'secondary', function () { jevShow('sources'); }));
    row.appendChild(jevButton('Send feedback', 'ghost', function () { jevShow('feedback'); }));
    section.appendChild(row);
  }});

  jevView('feedback', {title: 'Feedback', id: 'feedback', build: function (section) {
    lead(section, 'Tell the people who make Jev Domo what worked and what did not.');
    var form = jevMake('form', {class: 'panel', id: 'feedbackForm'});
    var field = jevMake('div', {class: 'jev-field'});
    field.appendChild(jevMake('label', {for: 'feedbackText'}, 'Your message'));
    field.appendChild(jevMake('textarea', {id: 'feedbackText', rows: '6'}));
    form.appendChild(field);

    // Up to five small files go with the message. The application checks each one again before anything leaves
    // this computer; the page only reads them and shows what will be sent.
    var kinds = '.txt,.log,.md,.json,.csv,.pdf,.png,.jpg,.jpeg,.gif,.heic,.webp';
    var files = [];
    var picker = jevMake('input', {type: 'file', id: 'feedbackFiles', multiple: true, accept: kinds, hidden: true});
    var list = jevMake('ul', {class: 'feedback-files', id: 'feedbackFileList', 'aria-label': 'Attached files'});
    var attach = jevMake('div', {class: 'feedback-attach'});
    attach.appendChild(jevButton('Attach files\u2026', 'secondary', function () { picker.click(); }, {id: 'feedbackAttach'}));
    attach.appendChild(jevMake('span', {class: 'later'}, 'Up to 5 files, 3 MB together: text, logs, Markdown, JSON, CSV, PDFs and images.'));
    form.appendChild(attach);
    form.appendChild(list);
    form.appendChild(picker);
    function size(n) {
      return n < 1024 ? n + ' bytes' : n < 1048576 ? Math.round(n / 1024) + ' KB' : (n / 1048576).toFixed(1) + ' MB';
    }
    function drawFiles() {
      list.textContent = '';
      files.forEach(function (f, i) {
        var row = jevMake('li', {class: 'feedback-file'});
        row.appendChild(jevMake('span', {class: 'feedback-file-name'}, f.name));
        row.appendChild(jevMake('span', {class: 'later'}, size(f.size)));
        row.appendChild(jevButton('Remove', 'ghost', function () { files.splice(i, 1); drawFiles(); },
                                  {'aria-label': 'Remove ' + f.name}));
        list.appendChild(row);
      });
      document.getElementById('feedbackAttach').disabled = files.length >= 5;
    }
    // The file's bytes as standard Base64, without the data-URL prefix the reader puts before them.
    function readBase64(file) {
      return new Promise(function (resolve, reject) {
        var reader = new FileReader();
        reader.onload = function () { var url = String(reader.result); resolve(url.slice(url.indexOf(',') + 1)); };
        reader.onerror = function () { reject(reader.error); };
        reader.readAsDataURL(file);
      });
    }
    picker.addEventListener('change', function () {
      Array.prototype.slice.call(picker.files).forEach(function (f) { if (files.length < 5) files.push(f); });
      picker.value = '';
      drawFiles();
    });

    var check = jevMake('label', {class: 'jev-check'});
    check.appendChild(jevMake('input', {type: 'checkbox', id: 'feedbackTools', checked: true}));
    check.appendChild(jevMake('span', {}, 'Include the record of your connected tools (no keys or passwords)'));
    form.appendChild(check);
    var row = jevMake('div', {class: 'jev-btn-row'});
    row.appendChild(jevMake('button', {type: 'submit', class: 'jev-btn primary small', id: 'feedbackSend'}, 'Send'));
    form.appendChild(row);
    var out = jevMake('p', {class: 'said', id: 'feedbackSaid', 'aria-live': 'polite'});
    form.appendChild(out);
    section.appendChild(form);
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var text = document.getElementById('feedbackText').value.trim();
      if (!text) return said(out, 'Write a few words first.', 'bad');
      if (!jevInApp) return said(out, 'Feedback is sent from the Jev Domo window on this computer.', 'bad');
      var send = document.getElementById('feedbackSend');
      send.disabled = true;
      said(out, 'Sending\u2026');
      Promise.all(files.map(readBase64)).then(function (data) {
        jevPost({action: 'sendFeedback', message: text,
                 attachments: files.map(function (f, i) { return {name: f.name, data: data[i]}; }),
                 connectedTools: document.getElementById('feedbackTools').checked});
      }, function () {
        send.disabled = false;
        said(out, 'A file could not be read. Remove it and try again.', 'bad');
      });
    });
    jevAnswer('jevFeedbackResult', function (ok, reason) {
      document.getElementById('feedbackSend').disabled = false;
      if (ok) {
        document.getElementById('feedbackText').value = '';
        files = [];
        drawFiles();
      }
      said(out, ok ? 'Sent. Thank you.' : 'It was not sent' + (reason ? ': ' + reason : '.'), ok ? 'good' : 'bad');
    });
  }});

  jevView('privacy', {title: 'Privacy', id: 'privacy', build: function (section) {
    var prose = jevMake('div', {class: 'jev-prose'});
    ['Everything %n keeps stays on this computer: the conversations it imports, the memories it makes and the keys of ' +
     'your tools.',
     'A tool you disconnect loses its key at once; forgetting a memory takes it out of every tool.',
     'Your calendar and folders are read only after you say so, and never changed.'].forEach(function (t) {
      jevNamed(prose.appendChild(jevMake('p')), t);
    });
    section.appendChild(prose);
    var row = jevMake('div', {class: 'jev-btn-row'});
    row.appendChild(jevButton('Data sources', 'secondary', function () { jevShow('sources'); }));
    section.appendChild(row);
  }});
})();
