// The memories view: the newest memories a page at a time, search, one memory's page with the conversation it came
// from, and forget once confirmed. "#m/<id>" (or "#m/<name>:<id>", a citation) is that memory's page.
(function () {
  var PAGE = 30;
  function api(path, query) {
    var uit = jevParams.has('uit') ? 'uit=' + encodeURIComponent(jevParams.get('uit')) : '';
    var q = [query || '', uit].filter(Boolean).join('&');
    return '/ui/api/memories' + path + (q ? '?' + q : '');
  }
  var make = jevMake;
  var day = jevDay;
  function said(response) {
    return response.json().then(function (body) { return (body && body.detail) || ('HTTP ' + response.status); },
                                function () { return 'HTTP ' + response.status; });
  }


  var section = make('section', {id: 'memories', class: 'view', hidden: ''});
  section.innerHTML =
    '<div id="memoryList" class="jev-memory">' +
    ' <header class="mem-head"><span class="mem-count" id="memoryCount"></span></header>' +
    ' <div class="jev-filter"><input id="memorySearch" class="jev-input jev-filter-search" type="search"' +
    '   placeholder="Search your memories" aria-label="Search your memories" autocomplete="off"></div>' +
    ' <div id="memoryError" class="jev-note danger" role="alert" hidden><span id="memoryErrorText"></span>' +
    '   <button type="button" class="jev-btn secondary small" id="memoryRetry">Try again</button></div>' +
    ' <div id="memoryEmpty" class="jev-empty" hidden></div>' +
    ' <ul id="memoryRows" class="jev-list"></ul>' +
    ' <button type="button" id="memoryMore" class="jev-btn secondary small" hidden>Show older memories</button>' +
    '</div>' +
    '<article id="memory" class="jev-memory" hidden>' +
    ' <button type="button" id="memoryBack" class="jev-btn ghost small mem-back">\u2190 Memories</button>' +
    ' <h2 id="memoryTitle" class="jev-memory-title"></h2>' +
    ' <p id="memorySource" class="jev-memory-source"></p>' +
    ' <div class="jev-mem"><p id="memoryContent" class="jev-mem-text mem-text"></p></div>' +
    ' <section id="memoryConversation" hidden><h3>The conversation it came from</h3><dl class="jev-record" id="memoryRecord"></dl></section>' +
    ' <div class="jev-btn-row"><button type="button" id="memoryForget" class="jev-btn danger small">Forget this memory</button></div>' +
    '</article>' +
    '<div id="forgetScrim" class="jev-scrim" hidden></div>' +
    '<div id="forgetDialog" class="jev-dialog" role="dialog" aria-modal="true" aria-labelledby="forgetHeading" hidden>' +
    ' <h2 id="forgetHeading">Forget this memory?</h2><p id="forgetText"></p>' +
    ' <div class="jev-btn-row"><button type="button" id="forgetCancel" class="jev-btn secondary">Keep it</button>' +
    ' <button type="button" id="forgetConfirm" class="jev-btn danger">Forget</button></div></div>';
  // Built before the frame places it: its parts are found inside it.
  var $ = function (id) { return section.querySelector('#' + id); };
  var rows = $('memoryRows'), search = $('memorySearch');
  var oldest = null, query = '', generation = 0, shownId = null;

  function state(name) { section.dataset.state = name; }
  function showError(text) {
    $('memoryErrorText').textContent = text;
    $('memoryError').hidden = false;
    $('memoryEmpty').hidden = true;
    $('memoryMore').hidden = true;
    state('error');
  }
  // Where a memory comes from: a memory of no tool's is the assistant's own, called by its name.
  function sourceOf(m, name) { return m.source ? m.source_name : name; }
  function row(m) {
    var item = make('li', {class: 'jev-row'});
    var main = make('div', {class: 'jev-row-main'});
    main.appendChild(make('span', {class: 'jev-row-title'}, m.title || 'Untitled'));
    var when = day(m.date);
    var meta = main.appendChild(make('span', {class: 'jev-row-meta'}));
    jevNamed(function (name) {
      meta.textContent = m.id === null ? 'A conversation in ' + m.source_name + ', not read into a memory yet'
                                       : sourceOf(m, name) + (when ? ' \u00b7 ' + when : '');
    });
    if (m.snippet) main.appendChild(make('span', {class: 'mem-snippet'}, m.snippet));
    item.appendChild(main);
    if (m.id === null) {
      item.classList.add('is-conversation');
      return item;
    }
    item.dataset.memoryId = String(m.id);
    item.tabIndex = 0;
    item.setAttribute('role', 'link');
    var open = function () { location.hash = 'm/' + m.id; };
    item.addEventListener('click', open);
    item.addEventListener('keydown', function (e) { if (e.key === 'Enter') open(); });
    return item;
  }
  // The newest memories (`more`: the next page, older), or what the search finds.
  function load(more) {
    var mine = ++generation;
    var q = query ? 'q=' + encodeURIComponent(query) : 'limit=' + PAGE + (more && oldest ? '&before=' + oldest : '');
    if (!more) state('loading');
    fetch(api('', q), {credentials: 'same-origin'})
      .then(function (r) { return r.ok ? r.json() : said(r).then(function (t) { throw new Error(t); }); })
      .then(function (body) {
        if (mine !== generation) return;
        var list = Array.isArray(body.memories) ? body.memories : [];
        if (!more) rows.textContent = '';
        list.forEach(function (m) { rows.appendChild(row(m)); });
        var last = list.filter(function (m) { return m.id !== null; }).pop();
        if (last) oldest = last.id;
        $('memoryError').hidden = true;
        $('memoryMore').hidden = !body.more;
        var count = rows.children.length;
        section.dataset.rows = String(count);
        $('memoryCount').textContent = query ? (count === 1 ? '1 match' : count + ' matches') : '';
        var empty = $('memoryEmpty');
        empty.hidden = count > 0;
        if (!count && query) empty.textContent = 'Nothing in your memories matches \u201c' + query + '\u201d.';
        else if (!count) jevNamed(empty, 'No memories yet. They appear here as %n reads your conversations, and when your tools ask it to remember something.');
        state(query ? 'search' : (count ? 'list' : 'empty'));
      })
      .catch(function (e) {
        if (mine !== generation) return;
        // Rows of an earlier read would pass for this one's answer.
        if (!more) { rows.textContent = ''; section.dataset.rows = '0'; $('memoryCount').textContent = ''; }
        showError('Your memories could not be read: ' + e.message);
      });
  }
  var typing = null;
  search.addEventListener('input', function () {
    clearTimeout(typing);
    typing = setTimeout(function () { query = search.value.trim(); oldest = null; load(false); }, 200);
  });
  $('memoryRetry').addEventListener('click', function () { load(false); });
  $('memoryMore').addEventListener('click', function () { load(true); });

  // A memory's own page.
  function record(dl, key, value) {
    if (!value) return;
    dl.appendChild(make('dt', {class: 'jev-record-key'}, key));
    dl.appendChild(make('dd', {class: 'jev-record-value'}, value));
  }
  function showPage(onPage) {
    $('memoryList').hidden = onPage;
    $('memory').hidden = !onPage;
    closeDialog();
  }
  window.jevOpenMemory = function (id) {
    var article = $('memory');
    shownId = null;
    delete article.dataset.memory;
    $('memoryTitle').textContent = '';
    $('memorySource').textContent = '';
    $('memoryContent').textContent = '';
    $('memoryConversation').hidden = true;
    $('memoryForget').hidden = true;
    showPage(true);
    fetch(api('/' + id), {credentials: 'same-origin'})
      .then(function (r) { return r.status === 404 ? null : r.ok ? r.json() : said(r).then(function (t) { throw new Error(t); }); })
      .then(function (memory) {
        if (!/^#m\//.test(location.hash) || location.hash.split(':').pop().replace(/^#m\//, '') !== String(id)) return;
        if (!memory) {
          $('memoryContent').textContent = 'That memory is not here.';
          article.dataset.memory = 'missing';
          return;
        }
        shownId = memory.id;
        $('memoryTitle').textContent = memory.title;
        var when = day(memory.date);
        $('memorySource').textContent = 'From ' + sourceOf(memory, jevName) + (when ? ' \u00b7 ' + when : '');
        $('memoryContent').textContent = memory.text;
        var c = memory.conversation;
        var dl = $('memoryRecord');
        dl.textContent = '';
        if (c) {
          record(dl, 'Title', c.title);
          record(dl, 'Tool', c.source_name);
          record(dl, 'Started', day(c.started_at));
          record(dl, 'Last message', day(c.last_message_at));
          record(dl, 'Session', c.session_id);
        }
        $('memoryConversation').hidden = !c;
        $('memoryForget').hidden = false;
        article.dataset.memory = String(memory.id);
      })
      .catch(function (e) {
        $('memoryContent').textContent = 'That memory could not be read just now: ' + e.message;
        article.dataset.memory = 'error';
      });
  };
  $('memoryBack').addEventListener('click', function () { location.hash = ''; });

  // Forget, once confirmed.
  function closeDialog() {
    $('forgetDialog').hidden = true;
    $('forgetScrim').hidden = true;
  }
  $('memoryForget').addEventListener('click', function () {
    $('forgetText').textContent = jevName + ' will no longer know \u201c' + $('memoryTitle').textContent +
      '\u201d, in this window or in any of your tools. This cannot be undone.';
    $('forgetConfirm').disabled = false;
    $('forgetDialog').hidden = false;
    $('forgetScrim').hidden = false;
    $('forgetCancel').focus();
  });
  $('forgetCancel').addEventListener('click', closeDialog);
  $('forgetScrim').addEventListener('click', closeDialog);
  document.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeDialog(); });
  $('forgetConfirm').addEventListener('click', function () {
    var id = shownId;
    if (id === null) return;
    $('forgetConfirm').disabled = true;
    fetch(api('/' + id), {method: 'DELETE', credentials: 'same-origin'})
      .then(function (r) { return r.ok || r.status === 404 ? null : said(r).then(function (t) { throw new Error(t); }); })
      .then(function () {
        section.dataset.forgotten = String(id);
        location.hash = '';
      })
      .catch(function (e) {
        $('forgetText').textContent = 'It could not be forgotten: ' + e.message;
        $('forgetConfirm').disabled = false;
      });
  });

  // The view follows the location: "#m/<id>" (or "#m/<name>:<id>", a citation) is that memory's page, anything
  // else the list.
  function follow() {
    var m = /^#m\/(?:[A-Za-z0-9._-]{1,64}:)?([0-9]{1,18})$/.exec(location.hash);
    if (m) return window.jevOpenMemory(m[1]);
    showPage(false);
    if (section.dataset.shown === 'true') load(false);
  }
  // Called by the page on every change of its location; a citation made while another view shows is opened when
  // this view is shown.
  window.jevFollowMemories = function () {
    if (!section.hidden) follow();
  };
  jevView('memories', {
    title: 'Memories', id: 'memories', group: '%n', element: section,
    shown: function () { section.dataset.shown = 'true'; follow(); },
    hidden: function () { section.dataset.shown = 'false'; }
  });
})();
