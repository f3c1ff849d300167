// The frame of the web UI's page, and which view it shows. With a "compact" query item it is the compact window's
// page (the application's lantern chrome): a title strip the window is dragged by, one view at a time, switched in
// place by the application (jevLanternSwitch). Without, it is the full UI: navigation between the views at the side,
// the settings opened at an item by the fragment "#settings/<item>".
(function () {
  var compact = jevParams.has('compact');
  var body = document.body;
  body.dataset.mode = compact ? 'compact' : 'full';
  ['greet', 'entry', 'v', 'jev', 'tools', 'setupcard', 'modelcard', 'since', 'authReason', 'telegram', 'section', 'views']
    .forEach(function (name) { if (jevParams.has(name)) body.dataset[name] = jevParams.get(name); });

  var main = jevMake('main', {id: 'content', class: 'content', tabindex: '-1'});
  var title = jevMake('h1', {class: 'view-title', id: 'viewTitle'});
  var cite = jevMake('p', {id: 'cite', class: 'jev-note info', hidden: true});
  var nav = null;

  if (compact) {
    var strip = jevMake('header', {id: 'strip', class: 'strip jev-drag'});
    strip.appendChild(title);
    body.appendChild(strip);
    body.appendChild(main);
  } else {
    var shell = jevMake('div', {class: 'jev-shell'});
    nav = jevMake('nav', {class: 'jev-sidenav', 'aria-label': 'Views'});
    jevNamed(nav.appendChild(jevMake('div', {class: 'brand'})), '%n');
    var group = null;
    // The navigation's groups in a fixed order, each view in the order it was registered; "%n" is the assistant's
    // name, as in the views' titles.
    var GROUPS = ['%n', 'This computer', '%n itself'];
    jevViews.list.filter(function (spec) { return spec.group; }).sort(function (a, b) {
      return GROUPS.indexOf(a.group) - GROUPS.indexOf(b.group) || jevViews.list.indexOf(a) - jevViews.list.indexOf(b);
    }).forEach(function (spec) {
      if (spec.group !== group) { group = spec.group; jevNamed(nav.appendChild(jevMake('div', {class: 'jev-sidenav-group'})), group); }
      var link = jevMake('a', {class: 'jev-sidenav-item', href: '#' + spec.name, 'data-nav': spec.name});
      jevNamed(link, spec.title);
      nav.appendChild(link);
    });
    var foot = jevMake('div', {class: 'session-foot'});
    foot.appendChild(jevMake('span', {class: 'jev-dot live', 'aria-hidden': 'true'}));
    foot.appendChild(jevMake('span', {id: 'session'}, 'Signed in.'));
    nav.appendChild(foot);
    var column = jevMake('div', {class: 'jev-shell-main'});
    var bar = jevMake('header', {class: 'jev-appbar'});
    bar.appendChild(title);
    column.appendChild(bar);
    column.appendChild(main);
    shell.appendChild(nav);
    shell.appendChild(column);
    body.appendChild(shell);
  }
  main.appendChild(cite);

  // A view that is not there (a link may name any view): said in one line, with the way back.
  var missing = jevMake('section', {id: 'missing', class: 'view', hidden: true});
  missing.appendChild(jevMake('p', {class: 'jev-empty', id: 'missingSaid'}));
  main.appendChild(missing);

  var current = null;
  // The view's title, above it and in the window's, drawn again when the assistant's name changes.
  var heading = '';
  var drawTitle = jevNamed(function (name) {
    title.textContent = heading.split('%n').join(name);
    document.title = (title.textContent ? title.textContent + ' \u00b7 ' : '') + name;
  });
  // Every view is built at once (hidden): the application may answer a view's functions while another shows.
  function sectionOf(spec) {
    if (!spec.section) {
      spec.section = spec.element || jevMake('section', {id: spec.id, class: 'view', hidden: true});
      spec.section.setAttribute('aria-labelledby', 'viewTitle');
      main.appendChild(spec.section);
      if (spec.build) spec.build(spec.section);
    }
    return spec.section;
  }

  function show(view) {
    var spec = jevViews.byName[view];
    if (current && current !== spec) {
      current.section.hidden = true;
      if (current.hidden) current.hidden();
    }
    missing.hidden = !!spec;
    body.dataset.view = view;
    if (!spec) {
      current = null;
      heading = 'Not here';
      document.getElementById('missingSaid').textContent = 'This window has no view named \u201c' + view + '\u201d.';
    } else {
      current = spec;
      heading = spec.title;
      sectionOf(spec).hidden = false;
      if (spec.shown) spec.shown(view);
    }
    drawTitle(jevName);
    if (nav) Array.prototype.forEach.call(nav.querySelectorAll('[data-nav]'), function (a) {
      var on = spec && jevViews.byName[a.dataset.nav] === spec;
      a.classList.toggle('is-active', on);
      if (on) a.setAttribute('aria-current', 'page'); else a.removeAttribute('aria-current');
    });
    jevPost({action: 'lanternView', view: view});
    if (compact) jevSendDragRegions();
  }
  jevViews.list.forEach(sectionOf);

  // Views switch each other (Settings leads to the connected tools): in place, and in the full UI through the
  // fragment, so that the browser's back goes back.
  window.jevShow = function (view) {
    if (!compact && location.hash !== '#' + view) { location.hash = view; return; }
    show(view);
  };

  // A citation: "#m/<id>" or "#m/<name>:<id>" opens that memory (the memories view follows the location); a
  // source ("#src/...") is named above the view.
  function noteCite(hash) {
    var sourceCite = /^src\//.test(hash);
    body.dataset.cite = hash;
    cite.textContent = sourceCite ? 'Cited: the source ' + hash.slice(4) : '';
    cite.hidden = !sourceCite;
  }
  function followCite() {
    noteCite(location.hash.replace(/^#/, ''));
    if (window.jevFollowMemories) window.jevFollowMemories();
  }
  // The full UI's location: a view's name, "settings/<item>", or a citation.
  function followFull() {
    var hash = decodeURIComponent(location.hash.replace(/^#/, ''));
    var settings = /^settings(?:\/(.*))?$/.exec(hash);
    body.dataset.settings = settings && settings[1] ? settings[1] : '';
    if (settings) return show('settings');
    noteCite(/^(m|src)\//.test(hash) ? hash : '');
    if (/^(m|src)\//.test(hash)) return show('memories');
    show(hash && /^[a-z-]+$/.test(hash) ? hash : 'memories');
  }

  if (compact) {
    // Only a view this page has is switched in place; any other (the dreaming screen is a page of its own) answers
    // false, so that the application loads its address instead.
    jevAnswer('jevLanternSwitch', function (view) {
      if (typeof view !== 'string' || !/^[a-z-]+$/.test(view) || !jevViews.byName[view]) return false;
      show(view);
      return true;
    });
    // The window closed: views stop their polling until it is active again.
    jevAnswer('jevLanternRest', function () { if (current && current.rest) current.rest(); });
    window.addEventListener('jev-window-inactive', function () { if (current && current.rest) current.rest(); });
    window.addEventListener('jev-window-active', function () { if (current && current.shown) current.shown(body.dataset.view); });
    window.addEventListener('hashchange', followCite);
    show(jevParams.get('compact') || 'memories');
    followCite();
  } else {
    window.addEventListener('hashchange', followFull);
    followFull();
  }
})();
