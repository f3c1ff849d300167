// Activity: what the runtime has done lately (imports, memories made, tools connected, folders and exports) as a
// timeline, with the reading's progress above it. It asks again while shown, and rests when the window closes.
(function () {
  var NAMES = {'claude-code': 'Claude Code', codex: 'Codex', cursor: 'Cursor', vscode: 'VS Code', gemini: 'Gemini CLI',
               qwen: 'Qwen Code', anythingllm: 'AnythingLLM', codewhale: 'CodeWhale', antigravity: 'Antigravity',
               opencode: 'OpenCode', dsh: 'DeepSeek Harness', chatgpt: 'ChatGPT', 'claude-web': 'Claude on the web'};
  var PHASES = {idle: 'Resting', extracting: 'Reading conversations', linking: 'Linking memories', synthesis: 'Drawing it together',
                consolidating: 'Tidying what it knows', done: 'Read everything it has', error: 'Stopped by a problem',
                awaiting_operator: 'Waiting for you'};
  var section, status, reading, list, timer = null, generation = 0;
  function name(s) { return NAMES[s] || s; }

  function words(e) {
    var n = Number(e.count) || 0;
    switch (e.kind) {
      case 'import': return [jevPlural(n, 'conversation', 'conversations') + ' imported from ' + name(e.surface), ''];
      case 'memories': return [jevPlural(n, 'memory', 'memories') + ' made', 'Read from what was imported'];
      case 'connect': return [name(e.surface) + ' connected', 'It can reach your memory now'];
      case 'disconnect': return [name(e.surface) + ' disconnected', 'Its keys no longer work'];
      case 'folder': return ['Folder handed over: ' + e.label, ''];
      case 'export': return [name(e.surface) + ' export: ' + jevPlural(n, 'conversation', 'conversations'),
                             e.label === 'running' ? 'Importing' : e.label === 'done' ? 'Imported' : e.label];
    }
    return [e.kind, ''];
  }
  function build(el) {
    section = el;
    reading = jevMake('section', {class: 'panel reading', id: 'reading'});
    reading.appendChild(jevMake('h2', {}, 'Reading'));
    var figures = jevMake('div', {class: 'reading-figures'});
    [['readingPhase', 'Now'], ['readingRead', 'Read'], ['readingPending', 'Waiting to be read']].forEach(function (f) {
      var m = jevMake('div', {class: 'jev-metric'});
      m.appendChild(jevMake('span', {class: 'jev-metric-value', id: f[0]}, '\u2013'));
      m.appendChild(jevMake('span', {class: 'jev-metric-label'}, f[1]));
      figures.appendChild(m);
    });
    reading.appendChild(figures);
    var bar = jevMake('div', {class: 'jev-progress', id: 'readingBar'});
    bar.appendChild(jevMake('div', {class: 'jev-progress-bar', style: 'width: 0%'}));
    reading.appendChild(bar);
    if (jevInApp) {
      var again = jevMake('div', {class: 'jev-btn-row'});
      again.appendChild(jevButton('Read now', 'secondary', function () { jevPost({action: 'retryExtraction'}); }, {id: 'readNow'}));
      reading.appendChild(again);
    }
    section.appendChild(reading);
    section.appendChild(jevMake('h2', {class: 'group-title'}, 'Lately'));
    status = jevMake('div', {id: 'activityStatus'});
    section.appendChild(status);
    list = jevMake('ol', {class: 'jev-timeline', id: 'activityList'});
    section.appendChild(list);
  }
  function draw(a) {
    var r = a.reading || {};
    document.getElementById('readingPhase').textContent = PHASES[r.phase] || r.phase || 'Resting';
    document.getElementById('readingRead').textContent = String(Number(r.read) || 0);
    document.getElementById('readingPending').textContent = String(Number(r.pending) || 0);
    var total = Number(r.total) || 0, done = Number(r.done) || 0;
    var bar = document.getElementById('readingBar');
    bar.hidden = !r.running;
    bar.firstChild.style.width = (total ? Math.round(100 * done / total) : 0) + '%';
    list.textContent = '';
    var events = Array.isArray(a.events) ? a.events : [];
    events.forEach(function (e) {
      var item = jevMake('li', {class: 'jev-timeline-item', 'data-kind': e.kind});
      var w = words(e);
      item.appendChild(jevMake('div', {class: 'jev-timeline-when'}, jevWhen(e.at)));
      item.appendChild(jevMake('div', {class: 'what'}, w[0]));
      if (w[1]) item.appendChild(jevMake('div', {class: 'detail'}, w[1]));
      list.appendChild(item);
    });
    section.dataset.events = String(events.length);
    jevStatus(status, events.length ? 'ready' : 'empty',
              'Nothing yet. Imports, new memories and tools you connect show up here.');
  }
  function load(first) {
    var mine = ++generation;
    if (first) jevStatus(status, 'loading');
    jevApi('/ui/api/activity').then(function (a) {
      if (mine === generation) draw(a);
    }, function (e) {
      if (mine !== generation) return;
      list.textContent = '';
      jevStatus(status, 'error', jevName + '\u2019s activity could not be read: ' + e.message, function () { load(true); });
    });
  }
  function rest() { clearInterval(timer); timer = null; }
  jevView('timeline', {
    title: 'Activity', id: 'activity', group: '%n', build: build,
    shown: function () {
      // The application opened it: what was unread is read now.
      load(true);
      rest();
      timer = setInterval(function () { if (document.body.dataset.view === 'timeline' || document.body.dataset.view === 'activity') load(false); else rest(); }, 5000);
    },
    hidden: rest, rest: rest
  }, ['activity']);
})();
