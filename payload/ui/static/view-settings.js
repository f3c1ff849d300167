// Settings: forms that read and write through the runtime's routes (the name, the model, the persona, playbooks),
// the answers the application owns (starting at login), and the ways to the other settings views. A section of
// what is not built yet says so in one line. "#settings/<item>" opens the full UI at an item's section.
(function () {
  var ITEMS = {connectors: 'model', models: 'model', 'ai-models': 'model'};
  var PROVIDERS = [['anthropic', 'Anthropic'], ['openai', 'OpenAI'], ['google', 'Google'], ['openrouter', 'OpenRouter'],
                   ['ollama', 'Ollama (on this computer)'], ['lmstudio', 'LM Studio (on this computer)'],
                   ['custom', 'Another OpenAI-compatible server'], ['jev', 'Sponsored credit']];
  var LOCAL = ['ollama', 'lmstudio', 'custom'];
  var section, status, config = {}, showBase = function () {};
  // Where the backups are kept (the Backups view lists them).
  var BACKUPS_SAID = 'Kept in ~/.local/share/Jev Domo/backups, or the folder JEV_BACKUP_LOCATION names; restore one from the list.';

  // A section's and a row's titles and hints are drawn with jevNamed: "%n" in them is the assistant's name.
  function group(id, title) {
    var s = jevMake('section', {class: 'jev-settings-section', id: 'settings-' + id, 'data-item': id});
    jevNamed(s.appendChild(jevMake('h2', {class: 'jev-settings-title'})), title);
    section.querySelector('.jev-settings').appendChild(s);
    return s;
  }
  function row(parent, title, hint, control) {
    var r = jevMake('div', {class: 'jev-settings-row'});
    var text = jevMake('div', {class: 'row-text'});
    jevNamed(text.appendChild(jevMake('b')), title);
    if (hint) jevNamed(text.appendChild(jevMake('span')), hint);
    r.appendChild(text);
    if (control) r.appendChild(control);
    parent.appendChild(r);
    return r;
  }
  function said(el, text, tone) { el.textContent = text; el.className = 'said' + (tone ? ' ' + tone : ''); }

  function build(el) {
    section = el;
    status = jevMake('div', {id: 'settingsStatus'});
    section.appendChild(status);
    section.appendChild(jevMake('div', {class: 'jev-settings'}));

    // The name.
    var named = group('name', 'Name');
    var nameForm = jevMake('form', {class: 'settings-form', id: 'nameForm'});
    var nameInput = jevMake('input', {class: 'jev-input', id: 'nameInput', 'aria-label': 'Your assistant\u2019s name', maxlength: '40'});
    nameForm.appendChild(nameInput);
    nameForm.appendChild(jevMake('button', {type: 'submit', class: 'jev-btn secondary small'}, 'Rename'));
    var nameSaid = jevMake('p', {class: 'said', 'aria-live': 'polite'});
    row(named, 'What your assistant is called', 'Your tools and this window use this name.', nameForm);
    named.appendChild(nameSaid);
    nameForm.addEventListener('submit', function (e) {
      e.preventDefault();
      var name = nameInput.value.trim();
      if (!name) return said(nameSaid, 'A name needs at least one letter.', 'bad');
      jevApi('/jev-config', {method: 'PATCH', body: {display_name: name}}).then(function () {
        said(nameSaid, 'Renamed to ' + name + '.', 'good');
        jevPost({action: 'jevRenamed', name: name});
        jevNameChanged(name);
      }, function (err) { said(nameSaid, 'It could not be renamed: ' + err.message, 'bad'); });
    });

    // The model.
    var model = group('model', 'Model');
    var modelState = jevMake('span', {class: 'jev-badge', id: 'modelState'}, 'Checking\u2026');
    row(model, 'The model %n reads and answers with', 'Its key stays on this computer and is never shown again.', modelState);
    var form = jevMake('form', {class: 'jev-settings-row', id: 'modelForm'});
    var provider = jevMake('select', {id: 'modelProvider'});
    PROVIDERS.forEach(function (p) { provider.appendChild(jevMake('option', {value: p[0]}, p[1])); });
    var fields = [['Provider', provider], ['Model', jevMake('input', {id: 'modelName', placeholder: 'for example gpt-4o'})],
                  ['API key', jevMake('input', {id: 'modelKey', type: 'password', autocomplete: 'off', placeholder: 'kept as it is when empty'})],
                  ['Server address', jevMake('input', {id: 'modelBase', placeholder: 'http://127.0.0.1:11434'})]];
    var grid = jevMake('div', {class: 'model-grid'});
    fields.forEach(function (f) {
      var field = jevMake('div', {class: 'jev-field'});
      var label = jevMake('label', {for: f[1].id}, f[0]);
      field.appendChild(label);
      field.appendChild(f[1]);
      grid.appendChild(field);
    });
    form.appendChild(grid);
    form.appendChild(jevMake('button', {type: 'submit', class: 'jev-btn primary small', id: 'modelSave'}, 'Save the model'));
    model.appendChild(form);
    var modelSaid = jevMake('p', {class: 'said', 'aria-live': 'polite', id: 'modelSaid'});
    model.appendChild(modelSaid);
    function baseShown() { grid.children[3].hidden = LOCAL.indexOf(provider.value) < 0; }
    provider.addEventListener('change', baseShown);
    baseShown();
    showBase = baseShown;
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var body = {provider: provider.value, model: document.getElementById('modelName').value.trim()};
      var key = document.getElementById('modelKey').value;
      if (key) body.api_key = key;
      if (LOCAL.indexOf(provider.value) >= 0) body.base_url = document.getElementById('modelBase').value.trim();
      if (!body.model) return said(modelSaid, 'Name the model to use.', 'bad');
      jevApi('/llm-connectors/default', {method: 'PUT', body: body}).then(function () {
        document.getElementById('modelKey').value = '';
        said(modelSaid, 'Saved. ' + jevName + ' uses ' + body.model + ' from now on.', 'good');
        readModel();
      }, function (err) { said(modelSaid, 'It was not saved: ' + err.message, 'bad'); });
    });

    if (jevInApp) buildSponsored(model);

    // How the assistant speaks, and playbooks.
    var ways = group('ways', 'How %n works');
    var persona = jevSwitch('', 'persona', function (on, input) {
      jevApi('/jev-config/persona', {method: 'PUT', body: {enabled: on}}).then(function () {
        jevPost({action: 'personaChanged', enabled: on});
      }, function () { input.checked = !on; });
    });
    row(ways, 'Speak as %n', 'Off: your tools treat it as a plain memory instead of a companion.', persona);
    var playbooks = jevSwitch('', 'playbooks', function (on, input) {
      jevApi('/jev-config', {method: 'PATCH', body: {playbooks_enabled: on}}).catch(function () { input.checked = !on; });
    });
    row(ways, 'Playbooks', 'Let %n keep the steps of work you repeat.', playbooks);

    // This computer.
    var here = group('computer', 'This computer');
    var login = jevSwitch('', 'open-at-login', function (on) { jevPost({action: 'openAtLogin', open: on}); });
    // The application owns the login item: it answers the switch's state when asked (jevOpenAtLogin).
    login.querySelector('input').disabled = true;
    row(here, 'Start %n when you log in', '%n waits in the tray.', jevInApp ? login : jevMake('span', {class: 'later'}, 'Set in the Jev Domo window.'));
    row(here, 'Keeping awake', 'Automatic: while %n reads or dreams this computer does not go idle; suspending it ' +
        'yourself still works.');
    var tools = jevButton('Connected tools', 'secondary', function () { jevShow('where-jev-lives'); }, {id: 'settingsTools'});
    row(here, 'AI tools', 'Which tools share your memory.', tools);
    row(here, 'Data sources', 'Conversations, folders and your calendar.',
        jevButton('Data sources', 'secondary', function () { jevShow('sources'); }, {id: 'settingsSources'}));
    if (jevParams.get('telegram') === '1')
      row(here, 'Telegram', 'Talk to %n from your phone.',
          jevButton('Set up Telegram', 'secondary', function () { jevPost({action: 'openTelegramSetup'}); }, {id: 'settingsTelegram'}));

    // Ask anywhere: the switch, and the shortcut that opens the ask panel from any program. Both are the
    // application's: it answers their state when asked (jevAskAnywhere, jevAskAnywhereShortcut).
    var anywhere = group('ask-anywhere', 'Ask anywhere');
    if (jevInApp) {
      var askSwitch = jevSwitch('', 'ask-anywhere', function (on) { jevPost({action: 'askAnywhere', on: on}); });
      askSwitch.querySelector('input').disabled = true;
      row(anywhere, 'Ask %n from any program', 'A shortcut, the tray menu, a selection or a file in Files opens a ' +
          'small panel that asks %n or keeps what you hand it.', askSwitch);
      var keys = jevMake('div', {class: 'shortcut-keys'});
      var label = jevMake('kbd', {id: 'askShortcutLabel'}, '\u2026');
      var record = jevButton('Record a new one', 'secondary', function () {
        jevPost(recording ? {action: 'askAnywhereShortcut', cancel: true} : {action: 'askAnywhereShortcut', record: true});
      }, {id: 'askShortcutRecord'});
      var reset = jevButton('Use the standard one', 'secondary', function () {
        jevPost({action: 'askAnywhereShortcut', reset: true});
      }, {id: 'askShortcutReset'});
      keys.appendChild(label);
      keys.appendChild(record);
      keys.appendChild(reset);
      row(anywhere, 'Shortcut', 'Press it in any program to open or close the panel.', keys);
      var shortcutSaid = jevMake('p', {class: 'said', 'aria-live': 'polite', id: 'askShortcutSaid'});
      anywhere.appendChild(shortcutSaid);
    } else {
      row(anywhere, 'Ask %n from any program', 'Set in the Jev Domo window.');
    }
    buildData();
  }

  var recording = false;
  jevAnswer('jevAskAnywhere', function (on) {
    var box = section && section.querySelector('input.ask-anywhere');
    if (!box) return;
    box.checked = on === true;
    box.disabled = false;
  });
  jevAnswer('jevAskAnywhereShortcut', function (state) {
    if (!section || !state) return;
    recording = state.recording === true;
    document.getElementById('askShortcutLabel').textContent = state.label || '';
    document.getElementById('askShortcutRecord').textContent = recording ? 'Stop recording' : 'Record a new one';
    document.getElementById('askShortcutReset').hidden = state.standard === true;
    var said = document.getElementById('askShortcutSaid');
    if (state.error) said.textContent = state.error, said.className = 'said bad';
    else if (recording) said.textContent = 'Press the new shortcut. Escape keeps the one you have.', said.className = 'said';
    else if (state.available === false)
      said.textContent = 'This desktop (Wayland) lets no program have a global shortcut: open the panel from the ' +
        'tray menu, or give the command \u201Cjevdomo --ask-selection\u201D a shortcut in the system\u2019s settings.',
      said.className = 'said';
    else said.textContent = '', said.className = 'said';
  });

  // Sponsored credit: the hosted model's key, fetched by the application (an e-mail link, or free credit where
  // this install holds a token), checked and saved as the connector. The application tells this page where that
  // stands through window.jevKeyState and whether free credit is offered through window.jevOffer.
  var STATE_WORDS = {
    idle: '', sending: 'Asking Jev\u2019s website\u2026', waiting: 'A link is on its way.',
    lapsed: '', error: '', checking: 'Checking the key with sponsored credit\u2026',
    got: 'Key received. Checking and saving it\u2026', held: '', unchecked: '',
    saved: 'Saved. %n uses sponsored credit from now on.', starting: ''
  };
  var OFFER_WORDS = {
    full: 'No free places are left just now.', held_elsewhere: 'Free credit for this install is held on another computer.',
    held_here: 'This computer holds free credit already.', paused: 'Free credit is paused for now.'
  };
  function buildSponsored(model) {
    var box = jevMake('div', {class: 'sponsored', id: 'sponsored', 'data-state': 'idle'});
    var form = jevMake('form', {class: 'settings-form', id: 'sponsoredForm'});
    var email = jevMake('input', {class: 'jev-input', id: 'sponsoredEmail', type: 'email', autocomplete: 'email',
                                  placeholder: 'you@example.com', 'aria-label': 'Your email address'});
    form.appendChild(email);
    form.appendChild(jevMake('button', {type: 'submit', class: 'jev-btn secondary small', id: 'sponsoredStart'}, 'Send me a link'));
    var retry = jevButton('Try again', 'secondary', function () {
      jevPost({action: 'jevKeyRetrySave', from: 'settings'});
    }, {id: 'sponsoredRetry', hidden: true});
    form.appendChild(retry);
    row(box, 'Sponsored credit', 'Jev\u2019s own hosted model: a link to your email brings its key to this computer.', form);
    var code = jevMake('p', {class: 'said', id: 'sponsoredCode', hidden: true});
    var line = jevMake('p', {class: 'said', 'aria-live': 'polite', id: 'sponsoredSaid'});
    var offer = jevMake('p', {class: 'said', id: 'sponsoredOffer', hidden: true});
    box.appendChild(line);
    box.appendChild(code);
    box.appendChild(offer);
    model.appendChild(box);
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      jevPost({action: 'jevKeyStart', from: 'settings', email: email.value.trim()});
    });
  }
  jevAnswer('jevKeyState', function (s) {
    var box = document.getElementById('sponsored');
    if (!box || !s || typeof s.state !== 'string') return;
    box.dataset.state = s.state;
    var message = typeof s.message === 'string' ? s.message : '';
    var email = document.getElementById('sponsoredEmail');
    if (typeof s.email === 'string' && s.email && !email.value) email.value = s.email;
    var words = STATE_WORDS.hasOwnProperty(s.state) ? STATE_WORDS[s.state] : '';
    if (s.state === 'waiting' && s.email) words = 'A link is on its way to ' + s.email + '. Open it on any device; this page follows.';
    var text = message || words.split('%n').join(jevName);
    var bad = ['error', 'lapsed', 'held', 'unchecked'].indexOf(s.state) >= 0;
    said(document.getElementById('sponsoredSaid'), text, bad ? 'bad' : s.state === 'saved' ? 'good' : '');
    var busy = ['sending', 'checking', 'got'].indexOf(s.state) >= 0;
    document.getElementById('sponsoredStart').disabled = busy;
    document.getElementById('sponsoredStart').textContent = s.state === 'waiting' ? 'Send a new link' : 'Send me a link';
    document.getElementById('sponsoredRetry').hidden = !(s.state === 'held' || s.state === 'unchecked');
    var code = document.getElementById('sponsoredCode');
    code.hidden = !(s.state === 'waiting' && s.code);
    code.textContent = s.code ? 'The email shows the code ' + s.code + '.' : '';
    if (s.state === 'saved') readModel();
  });
  jevAnswer('jevOffer', function (o) {
    var offer = document.getElementById('sponsoredOffer');
    if (!offer || !o) return;
    var words = typeof o.reason === 'string' && OFFER_WORDS.hasOwnProperty(o.reason) ? OFFER_WORDS[o.reason] : '';
    if (o.waitlisted === true) words = (words ? words + ' ' : '') + 'This computer is on the waitlist.';
    offer.textContent = words;
    offer.hidden = !words;
  });

  function buildData() {
    // What is kept where.
    var kept = group('data', 'Your data');
    // Backups are listed in their own view; reports and the local-only switch are the application's, each said in
    // one line.
    row(kept, 'Backups', BACKUPS_SAID,
        jevButton('Backups', 'secondary', function () { jevShow('backups'); }, {id: 'settingsBackups'}));
    row(kept, 'Local only', 'Set by the Jev Domo application (JEV_LOCAL_ONLY in its runtime settings); not adjustable here yet.');
    row(kept, 'Reports', 'Health reports are the Jev Domo application\u2019s (JEV_TELEMETRY=0 turns them off); not adjustable here yet.');
  }

  function readModel() {
    var badge = document.getElementById('modelState');
    jevApi('/llm-connectors/state').then(function (s) {
      // The form starts from the model the runtime holds; its key is never sent back, only whether one is held.
      var provider = document.getElementById('modelProvider');
      if (typeof s.provider === 'string' && s.provider) {
        if (!provider.querySelector('option[value="' + s.provider.replace(/[^a-z0-9_-]/gi, '') + '"]'))
          provider.appendChild(jevMake('option', {value: s.provider}, s.provider));
        provider.value = s.provider;
      }
      if (typeof s.model === 'string') document.getElementById('modelName').value = s.model;
      if (typeof s.base_url === 'string') document.getElementById('modelBase').value = s.base_url;
      document.getElementById('modelKey').placeholder = s.has_key ? 'kept as it is when empty' : 'none held yet';
      showBase();
      var connected = s.state === 'ok' || s.state === 'allowance';
      badge.textContent = connected ? 'Connected' : s.state === 'none' ? 'No model yet' : 'Not answering';
      badge.className = 'jev-badge' + (connected ? ' live' : s.state === 'none' ? ' accent' : ' down');
    }, function () { badge.textContent = 'Unknown'; badge.className = 'jev-badge'; });
  }
  function load() {
    jevStatus(status, 'loading');
    // The application's own answers: asked without a value, it answers the switch's state.
    jevPost({action: 'openAtLogin'});
    jevPost({action: 'askAnywhere'});
    jevPost({action: 'askAnywhereShortcut'});
    // Where a sponsored key stands, and whether free credit is offered.
    jevPost({action: 'jevKeyStatus'});
    jevPost({action: 'jevOfferAsk', from: 'settings'});
    Promise.all([jevApi('/jev-config'), jevApi('/jev-config/persona')]).then(function (answers) {
      config = answers[0];
      document.getElementById('nameInput').value = config.display_name || '';
      section.querySelector('input.playbooks').checked = config.playbooks_enabled === true;
      section.querySelector('input.persona').checked = answers[1].enabled === true;
      jevStatus(status, 'ready');
      readModel();
      openItem();
    }, function (e) {
      jevStatus(status, 'error', 'The settings could not be read: ' + e.message, load);
    });
  }
  // The section of "#settings/<item>" in the full UI, or of the remembered section in the compact window.
  function openItem() {
    var item = document.body.dataset.settings || document.body.dataset.section || '';
    var target = section.querySelector('[data-item="' + (ITEMS[item] || item).replace(/[^a-z-]/g, '') + '"]');
    if (target) target.scrollIntoView({block: 'start'});
  }
  jevAnswer('jevOpenAtLogin', function (on) {
    var box = section && section.querySelector('input.open-at-login');
    if (!box) return;
    box.checked = on === true;
    box.disabled = false;
  });
  jevView('settings', {title: 'Settings', id: 'settingsView', group: '%n itself', build: build, shown: load});
})();
