// What every page of the web UI shares: the bridge to the application, the record of its calls for tests, the
// page's query, small helpers for building views from data (outside text always goes in as text, never as
// markup) and the runtime's own API.
'use strict';
window.__jevCalls = [];
window.__jevPageId = String(Math.random()).slice(2);
var jevParams = new URLSearchParams(location.search);

// Posts to the application (main frame only; a page without the bridge, such as a browser tab, posts nothing).
function jevPost(message) {
  try {
    if (window.top === window && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.jev)
      window.webkit.messageHandlers.jev.postMessage(message);
  } catch (e) {}
}
// Whether the application shows this page (else it is a browser tab: the application's controls are left out).
var jevInApp = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.jev);

// Defines a page function the application calls: each call is recorded, then handled.
function jevAnswer(name, handle) {
  window[name] = function () {
    var args = Array.prototype.slice.call(arguments);
    window.__jevCalls.push([name].concat(args));
    try { return handle.apply(null, args); } catch (e) { console.error(name + ': ' + e.message); }
  };
}

function jevMake(tag, attrs, text) {
  var e = document.createElement(tag);
  Object.keys(attrs || {}).forEach(function (k) {
    if (k === 'class') e.className = attrs[k];
    else if (attrs[k] !== false && attrs[k] !== null && attrs[k] !== undefined) e.setAttribute(k, attrs[k] === true ? '' : attrs[k]);
  });
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}
function jevButton(label, kind, onClick, attrs) {
  var b = jevMake('button', Object.assign({type: 'button', class: 'jev-btn ' + (kind || 'secondary') + ' small'}, attrs || {}), label);
  b.addEventListener('click', onClick);
  return b;
}
// An on/off switch with its label: the input carries `inputClass`, the label reads `label`.
function jevSwitch(label, inputClass, onChange) {
  var wrap = jevMake('label', {class: 'switch'});
  var toggle = jevMake('span', {class: 'jev-toggle'});
  var input = jevMake('input', {type: 'checkbox', class: inputClass, role: 'switch'});
  input.addEventListener('change', function () { onChange(input.checked, input); });
  toggle.appendChild(input);
  toggle.appendChild(jevMake('span', {class: 'jev-toggle-track'}));
  wrap.appendChild(toggle);
  wrap.appendChild(jevMake('span', {class: 'switch-label'}, label));
  return wrap;
}

// "12 March 2026", or "" for no date.
function jevDay(iso) {
  var d = new Date(iso);
  if (!iso || isNaN(d.getTime())) return '';
  return d.toLocaleDateString(undefined, {year: 'numeric', month: 'long', day: 'numeric'});
}
function jevWhen(iso) {
  var d = new Date(iso);
  if (!iso || isNaN(d.getTime())) return '';
  var today = new Date();
  var time = d.toLocaleTimeString(undefined, {hour: '2-digit', minute: '2-digit'});
  return d.toDateString() === today.toDateString() ? 'Today, ' + time : jevDay(iso) + ', ' + time;
}
function jevPlural(n, one, many) { return n === 1 ? '1 ' + one : n + ' ' + many; }

// The runtime's API, same origin: the session cookie goes along; a page opened with the UI token hands it on to the
// web UI's own routes. Answers the JSON body, or fails with the runtime's one-sentence reason.
function jevApi(path, options) {
  options = options || {};
  var url = path;
  if (/^\/ui\/api\//.test(path) && jevParams.has('uit'))
    url += (path.indexOf('?') < 0 ? '?' : '&') + 'uit=' + encodeURIComponent(jevParams.get('uit'));
  var init = {method: options.method || 'GET', credentials: 'same-origin', headers: {'Accept': 'application/json'}};
  if (options.body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.body);
  }
  return fetch(url, init).then(function (r) {
    return r.text().then(function (text) {
      var body = null;
      try { body = text ? JSON.parse(text) : {}; } catch (e) { body = null; }
      if (r.ok) return body || {};
      var why = body && typeof body.detail === 'string' ? body.detail : 'HTTP ' + r.status;
      if (r.status === 401 || r.status === 403) why = 'This page is not signed in any more. ' + why;
      var error = new Error(why);
      error.status = r.status;
      throw error;
    });
  });
}

// The assistant's name as the operator gave it. The application's address may carry it ("jev"); a signed-in page
// reads it once from the runtime. Until then "Jev", or on the sign-in page (which cannot read it) the product's
// own name. Texts drawn with jevNamed are drawn again whenever the name changes.
var jevName = (jevParams.get('jev') || '').trim() || (document.body.dataset.signedIn === 'false' ? 'Jev Domo' : 'Jev');
var jevNameDraws = [];
// Draws a text that names the assistant, now and after each change of the name: `draw(name)`, or, given an element
// and a text, the text with the name for each "%n", into the element as text (an element that has since been
// given another text keeps it).
function jevNamed(draw, text) {
  if (typeof draw !== 'function') {
    var el = draw, drawn = null;
    draw = function (name) {
      if (drawn !== null && el.textContent !== drawn) return;
      el.textContent = text.split('%n').join(name);
      drawn = el.textContent;
    };
  }
  jevNameDraws.push(draw);
  draw(jevName);
  return draw;
}
// The assistant has a new name (the runtime's answer, or a rename on this page): every named text is drawn again.
function jevNameChanged(name) {
  name = typeof name === 'string' ? name.trim() : '';
  if (!name || name === jevName) return;
  jevName = name;
  jevNameDraws.forEach(function (draw) { draw(name); });
}
if (document.body.dataset.signedIn !== 'false')
  jevApi('/jev-config').then(function (config) { jevNameChanged(config.display_name); }, function () {});

// A view's common states: loading, empty and error, in one element a view places where its content goes.
function jevStatus(el, state, text, retry) {
  el.textContent = '';
  el.className = 'view-status';
  el.hidden = state === 'ready';
  el.dataset.state = state;
  if (state === 'loading') {
    el.setAttribute('aria-busy', 'true');
    for (var i = 0; i < 3; i++) el.appendChild(jevMake('div', {class: 'jev-skeleton status-line'}));
    return;
  }
  el.removeAttribute('aria-busy');
  if (state === 'empty') { el.classList.add('jev-empty'); el.textContent = text; return; }
  if (state === 'error') {
    el.classList.add('jev-note', 'danger');
    el.setAttribute('role', 'alert');
    el.appendChild(jevMake('span', {}, text));
    if (retry) el.appendChild(jevButton('Try again', 'secondary', retry));
  }
}

// The title strip's drag region for the application's lantern chrome: the strip, less its controls.
function jevSendDragRegions() {
  var strip = document.getElementById('strip');
  if (!strip || strip.hidden) return;
  var box = strip.getBoundingClientRect();
  var exclude = Array.prototype.map.call(strip.querySelectorAll('button, a, input, select'), function (c) {
    var r = c.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  });
  jevPost({action: 'lanternDragRegions', strip: [Math.round(box.left), Math.round(box.top), Math.round(box.width),
                                                Math.round(box.height)], exclude: exclude});
}
window.addEventListener('resize', jevSendDragRegions);

// The views of the one page, by name: each registers {title, id, group, build(section), shown(name), hidden()}.
// Other names may stand for the same view (`aliases`).
var jevViews = {list: [], byName: {}};
function jevView(name, spec, aliases) {
  spec.name = name;
  jevViews.list.push(spec);
  [name].concat(aliases || []).forEach(function (n) { jevViews.byName[n] = spec; });
}
