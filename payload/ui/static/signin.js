// The page's own sign-in: the account's e-mail and password, then the page again.
(function () {
  var form = document.getElementById('signin');
  var said = document.getElementById('said');
  var why = jevParams.get('authReason');
  // The page names the assistant when its address does; the runtime tells no one its name before the sign-in.
  jevNamed(function (name) {
    document.title = 'Sign in to ' + name;
    document.getElementById('stripTitle').textContent = name;
    document.getElementById('session').textContent = 'Sign in to ' + name + '.';
    document.getElementById('signinWhy').textContent = why ? name + ' could not sign this window in: ' + why
      : 'This page needs the account ' + name + ' was set up with on this computer.';
  });
  form.addEventListener('submit', function (event) {
    event.preventDefault();
    said.textContent = '';
    if (!form.email.value || !form.password.value) {
      said.textContent = 'Enter the e-mail and the password.';
      return;
    }
    var go = document.getElementById('signinGo');
    go.disabled = true;
    fetch('/auth/login', {method: 'POST', credentials: 'same-origin', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({email: form.email.value, password: form.password.value})})
      .then(function (r) {
        if (r.ok) return location.reload();
        said.textContent = r.status === 401 ? 'That e-mail and password do not match the account ' + jevName + ' was set up with.' : 'Sign-in failed (HTTP ' + r.status + ').';
        go.disabled = false;
      }, function () {
        said.textContent = jevName + ' did not answer. Is it running?';
        go.disabled = false;
      });
  });
  document.getElementById('signinEmail').focus();
  jevSendDragRegions();
})();
