// Endless page animations, drawn at a low frame rate and only while somebody watches. With compositing off every
// animation frame is painted in software, in the web process and again in ours, and a frame costs far more than
// what moves in it: a small breathing mark at the display's rate costs almost half a core. So:
//   - every endless CSS animation is taken over by one clock of a capped frame rate, which moves them in the same
//     frames: short loops (spinners, progress: an iteration under 4 s) at the full rate, the slow ambient loops
//     (breathing, drifting, floating) at half of it, where the eye sees no difference;
//   - window hidden, minimised or not focused, or no input for a while: the clock stops and nothing is drawn;
//     input, or the window coming back to the front, starts it again from where the loops stood;
//   - reduced motion asked for: the ambient loops stand; short loops still move while the operator is there.
// Page Visibility and the window's focus and blur events say what the window does; nothing polls. The script lives
// in a world of its own, so pages cannot see or disturb it; CSS transitions and finite animations are left alone.
#include <string>

#include "platform/gtk/gtk_backend.h"

namespace jev {

std::string motionScript(double restSeconds, double framesPerSecond) {
    return "(function () {\n"
           "  'use strict';\n"
           "  var REST_AFTER_MS = " +
           std::to_string(static_cast<long>(restSeconds * 1000)) +
           ", FRAME_MS = " + std::to_string(static_cast<long>(1000 / framesPerSecond)) +
           ", AMBIENT_MS = 4000;\n"
           R"JS(  var lastInput = Date.now(), restTimer = 0, frameTimer = 0, state = 'still';
  // The loops taken over: {a: the animation, from: its time when it last began to move, at: the clock's time
  // then, or -1 while it stands, drawn: the clock's time it was last moved to}.
  var held = [];
  var reduce = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  // The iteration length of an endless CSS animation; -1 for anything else.
  function loopLength(a) {
    if (typeof CSSAnimation === 'undefined' || !(a instanceof CSSAnimation) || !a.effect) return -1;
    var t = a.effect.getComputedTiming();
    return t.iterations === Infinity ? Number(t.duration) || 0 : -1;
  }
  function wanted() {
    if (document.visibilityState !== 'visible' || !document.hasFocus()) return 'still';
    if (Date.now() - lastInput >= REST_AFTER_MS) return 'still';
    return reduce && reduce.matches ? 'calm' : 'moving';
  }
  function moves(length) { return state === 'moving' || (state === 'calm' && length < AMBIENT_MS); }
  // Takes over the endless loops the page runs (also ones that started since): they stand where they are until
  // the clock moves them.
  function adopt() {
    held = held.filter(function (h) { return h.a.playState !== 'idle'; });
    document.getAnimations().forEach(function (a) {
      if (loopLength(a) < 0 || a.playState === 'idle') return;
      for (var i = 0; i < held.length; ++i) if (held[i].a === a) return;
      a.pause();
      held.push({a: a, from: 0, at: -1, drawn: 0});
    });
  }
  // A frame: every loop the state lets move and whose frame is due goes on by the time since it began to move. The
  // next frame is set for the earliest loop due; the clock stops once nothing moves.
  function frameOf(length) { return length < AMBIENT_MS ? FRAME_MS : 2 * FRAME_MS; }
  function tick() {
    frameTimer = 0;
    var now = performance.now(), next = Infinity;
    held = held.filter(function (h) { return h.a.playState !== 'idle'; });
    held.forEach(function (h) {
      var length = loopLength(h.a);
      if (!moves(length)) { h.at = -1; return; }
      var frame = frameOf(length);
      if (h.at < 0) { h.from = Number(h.a.currentTime) || 0; h.at = now; h.drawn = now - frame; }
      // Due up to half a short frame early, so that the loops of both rates share frames.
      if (now - h.drawn >= frame - FRAME_MS / 2) {
        h.a.currentTime = h.from + (now - h.at);
        h.drawn = now;
      }
      next = Math.min(next, h.drawn + frame);
    });
    if (next !== Infinity) frameTimer = setTimeout(tick, Math.max(0, next - now));
  }
  function apply() {
    if (restTimer) { clearTimeout(restTimer); restTimer = 0; }
    state = wanted();
    adopt();
    if (!frameTimer) tick();
    if (state !== 'still') restTimer = setTimeout(apply, Math.max(0, REST_AFTER_MS - (Date.now() - lastInput)) + 50);
  }
  function input() {
    lastInput = Date.now();
    if (wanted() !== state) apply();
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
  document.addEventListener('animationstart', function () {
    adopt();
    if (!frameTimer) tick();
  }, true);
  if (reduce && reduce.addEventListener) reduce.addEventListener('change', apply);
  apply();
})();
)JS";
}

}  // namespace jev
