// The dreaming screen: the assistant's reading and linking while it dreams, asked again every few seconds.
(function () {
  jevPost({action: 'lanternView', view: 'dreaming'});
  if (jevParams.has('authReason')) document.body.dataset.authReason = jevParams.get('authReason');
  var PHASES = {extracting: 'Reading conversations', linking: 'Linking memories', synthesis: 'Drawing it together',
                consolidating: 'Tidying what it knows', done: 'Done for now', idle: 'Resting'};
  var said = document.getElementById('dreamSaid'), detail = document.getElementById('dreamDetail');
  var bar = document.getElementById('dreamBar'), error = document.getElementById('dreamError');
  jevNamed(function (name) { document.title = document.getElementById('view').textContent = name + ' is dreaming'; });
  function look() {
    jevApi('/ui/api/activity').then(function (a) {
      var r = a.reading || {};
      error.hidden = true;
      said.textContent = PHASES[r.phase] || 'Reading what it has kept and linking it together.';
      var total = Number(r.total) || 0, done = Number(r.done) || 0;
      bar.style.width = (total ? Math.round(100 * done / total) : (r.phase === 'done' ? 100 : 0)) + '%';
      detail.textContent = total ? done + ' of ' + total + ' read' : (Number(r.pending) || 0) + ' waiting to be read';
    }, function (e) {
      error.hidden = false;
      error.textContent = jevName + '\u2019s progress could not be read: ' + e.message;
    });
  }
  // Leaving the screen: the application hears it, and the window goes on to the memories.
  document.getElementById('dreamLeave').addEventListener('click', function () {
    jevPost({action: 'leftDreamScreen'});
    var uit = jevParams.has('uit') ? '&uit=' + encodeURIComponent(jevParams.get('uit')) : '';
    location.href = '/ui/?compact=memories&chrome=jev' + uit;
  });
  look();
  setInterval(look, 4000);
  jevSendDragRegions();
})();
