// Endless page animations at rest. With compositing off every animation frame is painted in software, in the web
// process and again in ours: one small moving dot costs a sixth of a core, the welcome page's sky and breathing mark
// most of one. What nobody sees is not drawn, and what nobody watches stops drawing:
//   - window hidden, minimised or not focused: every endless CSS animation pauses;
//   - focused but no input for a while, or reduced motion asked for: the slow ambient loops (an iteration of 4 s or
//     more: breathing, drifting, floating) pause where they are; short loops (spinners, progress) keep showing work;
//   - input, or the window coming back to the front: they go on from where they stopped.
// Page Visibility and the window's focus and blur events say what the window does. The script lives in a world of
// its own, so pages cannot see or disturb it; CSS transitions and finite animations are left alone.
#include <string>

#include "platform/gtk/gtk_backend.h"

namespace jev {

std::string motionRestScript(double restSeconds) {
    return "(function () {\n"
           "  'use strict';\n"
           "  var REST_AFTER_MS = " +
           std::to_string(static_cast<long>(restSeconds * 1000)) +
           ", AMBIENT_MS = 4000;\n"
           R"JS(  var lastInput = Date.now(), timer = 0, state = 'moving', held = [];
  var reduce = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  // The iteration length of an endless CSS animation; -1 for anything else.
  function loopLength(a) {
    if (typeof CSSAnimation === 'undefined' || !(a instanceof CSSAnimation) || !a.effect) return -1;
    var t = a.effect.getComputedTiming();
    return t.iterations === Infinity ? Number(t.duration) || 0 : -1;
  }
  function wanted() {
    if (document.visibilityState !== 'visible' || !document.hasFocus()) return 'still';
    if ((reduce && reduce.matches) || Date.now() - lastInput >= REST_AFTER_MS) return 'calm';
    return 'moving';
  }
  function stops(length) { return state === 'still' || (state === 'calm' && length >= AMBIENT_MS); }
  // Pauses the running loops that the state stops (also ones that started since).
  function sweep() {
    held = held.filter(function (a) { return a.playState !== 'idle'; });
    if (state === 'moving') return;
    document.getAnimations().forEach(function (a) {
      var length = loopLength(a);
      if (length < 0 || a.playState !== 'running' || !stops(length)) return;
      a.pause();
      held.push(a);
    });
  }
  // Lets go of the loops the state no longer stops.
  function release() {
    held = held.filter(function (a) {
      if (a.playState === 'idle') return false;
      if (stops(loopLength(a))) return true;
      if (a.playState === 'paused') a.play();
      return false;
    });
  }
  function apply() {
    if (timer) { clearTimeout(timer); timer = 0; }
    var next = wanted();
    if (next !== state) {
      state = next;
      release();
      sweep();
    }
    if (state === 'moving') timer = setTimeout(apply, Math.max(0, REST_AFTER_MS - (Date.now() - lastInput)) + 50);
  }
  function input() {
    lastInput = Date.now();
    if (state !== 'moving') apply();
  }
  ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, input, {capture: true, passive: true});
  });
  window.addEventListener('focus', input);
  // Focus may move into a frame of the page: asked again once it has landed.
  window.addEventListener('blur', function () { setTimeout(apply, 0); });
  document.addEventListener('visibilitychange', apply);
  // The focus of a page that is still loading is only settled later.
  document.addEventListener('DOMContentLoaded', apply);
  window.addEventListener('load', apply);
  document.addEventListener('animationstart', function () { if (state !== 'moving') sweep(); }, true);
  if (reduce && reduce.addEventListener) reduce.addEventListener('change', apply);
  apply();
})();
)JS";
}

}  // namespace jev
