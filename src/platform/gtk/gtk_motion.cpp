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
//
// The text caret of a focused field blinks forever, and each blink repaints the view like a frame of an animation.
// So the script also tells our side whether the operator is there, and while every page rests the caret stands,
// shown. WebKit takes the blinking from GTK's settings, but switching "gtk-cursor-blink" off does not serve: a
// caret that happens to be shown then asks for a new frame at once, over and over (the web process keeps busy),
// and one that happens to be hidden stays hidden. So the caret keeps blinking, at a pace of days between blinks
// ("gtk-cursor-blink-time"), and the caret of the focused field is started afresh, shown: WebKit reads the pace
// when a caret starts or blinks, and a caret starts again when it comes back after a frame without it. When the
// operator is back, the desktop's own pace returns and the caret is started afresh again. An operator whose caret
// does not blink at all is left as they are.
#include <algorithm>
#include <climits>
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
           R"JS(  var lastInput = Date.now(), restTimer = 0, frameTimer = 0, state = 'still', told = null, composing = false;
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
  // Whether the operator is there, said to our side when it changes.
  function tell() {
    var there = state !== 'still';
    if (there === told) return;
    told = there;
    var w = window.webkit, handler = w && w.messageHandlers && w.messageHandlers.)JS" +
           std::string(kMotionHandler) + R"JS(;
    if (handler) handler.postMessage(there);
  }
  function apply() {
    if (restTimer) { clearTimeout(restTimer); restTimer = 0; }
    state = wanted();
    adopt();
    if (!frameTimer) tick();
    if (state !== 'still') restTimer = setTimeout(apply, Math.max(0, REST_AFTER_MS - (Date.now() - lastInput)) + 50);
    tell();
  }
  // The caret of the field that has the keyboard, started afresh (our side asks, once the caret's new pace is
  // set): the selection is taken away for one frame and given back where it was. Only a caret in a text field
  // that says where it stands, or in editable content; a selected range shows no caret. `nudgeMs`: a frame is asked
  // for that long after, by which time a caret that could not be started afresh is due to blink at its new pace.
  var giveBack = null;
  function returnCaret() {
    if (!giveBack) return;
    var back = giveBack;
    giveBack = null;
    back();
  }
  function caretAfresh(nudgeMs) {
    returnCaret();
    if (nudgeMs > 0) setTimeout(function () { requestAnimationFrame(function () {}); }, nudgeMs);
    var field = document.activeElement, selection = window.getSelection();
    if (!document.hasFocus() || composing || !field || !selection || selection.rangeCount !== 1) return;
    var back = null;
    if (field.isContentEditable) {
      if (!selection.isCollapsed) return;
      var range = selection.getRangeAt(0);
      back = function () { selection.addRange(range); };
    } else if (typeof field.setSelectionRange === 'function') {
      var start = field.selectionStart, end = field.selectionEnd, direction = field.selectionDirection;
      if (typeof start !== 'number' || start !== end) return;
      back = function () { field.setSelectionRange(start, end, direction); };
    }
    if (!back) return;
    selection.removeAllRanges();
    // Unless the page has moved the keyboard or set a selection of its own meanwhile.
    giveBack = function (focusCame) {
      if (document.activeElement !== field) return;
      // Editable content that gets the keyboard back without a selection is given a caret at its start before
      // the focus event runs: that one is ours to replace.
      if (focusCame && selection.rangeCount === 1 && selection.isCollapsed) selection.removeAllRanges();
      if (selection.rangeCount === 0) back();
    };
    // The first callback runs before the next frame is drawn, the second before the one after it. Frames may be
    // late on a busy machine, so the keyboard leaving or coming back gives the caret back too.
    requestAnimationFrame(function () { requestAnimationFrame(returnCaret); });
  }
  window.addEventListener('blur', function () { returnCaret(); }, true);
  window.addEventListener('focus', function () {
    if (!giveBack) return;
    var back = giveBack;
    giveBack = null;
    back(true);
  }, true);
  Object.defineProperty(window, ')JS" +
           std::string(kMotionCaret) + R"JS(', {value: caretAfresh});
  function input() {
    // The caret first, before a key or a click lands.
    returnCaret();
    lastInput = Date.now();
    if (wanted() !== state) apply();
  }
  ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, input, {capture: true, passive: true});
  });
  window.addEventListener('compositionstart', function () { composing = true; }, true);
  window.addEventListener('compositionend', function () { composing = false; }, true);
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

void GtkContext::pageMotion(GtkWebViewImpl* view, bool there) {
    operatorThere[view] = there;
    applyCaretBlink();
}

void GtkContext::pageGone(GtkWebViewImpl* view) {
    if (operatorThere.erase(view) > 0) applyCaretBlink();
}

// The caret stands while at least one page has spoken and every page rests; otherwise it blinks at the desktop's
// pace. GtkSettings is what WebKit reads the pace from (the default screen's, as WebKit takes it).
void GtkContext::applyCaretBlink() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    const bool rest = !operatorThere.empty() &&
                      std::none_of(operatorThere.begin(), operatorThere.end(), [](const auto& page) { return page.second; });
    if (rest == caretHeld) return;
    if (rest) {
        gboolean blinks = FALSE;
        int pace = 0;
        g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &pace, nullptr);
        if (!blinks) return;  // the operator's caret stands anyway, and stays the operator's
        caretHeld = true;
        heldBlinkTime = pace;
        g_object_set(settings, "gtk-cursor-blink-time", INT_MAX, nullptr);
    } else {
        caretHeld = false;
        // Back to the desktop's own pace: a value from its settings service follows later changes again, one the
        // program was given (a settings file, say) is given again.
        gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
        int pace = 0;
        g_object_get(settings, "gtk-cursor-blink-time", &pace, nullptr);
        if (pace != heldBlinkTime) g_object_set(settings, "gtk-cursor-blink-time", heldBlinkTime, nullptr);
    }
    // WebKit hands the new pace to its web processes before it runs anything asked of them after this.
    for (const auto& [view, there] : operatorThere) view->caretAfresh(rest ? 0 : heldBlinkTime / 2 + 50);
}

}  // namespace jev
