/*
 * Serves the shared look of the web pages as one ready-made HTML style element. Two constant CSS
 * texts, general components first and page scenes second, are joined once and then handed out by
 * reference, so there is no per-page state and no call that must come before. The second text
 * leans on the first: its messages, spinners, live dots and orb run the keyframes jev-rise,
 * jev-spin, jev-pulse and jev-bob, and its night progress and send button animate the two
 * properties registered at the top of the first. Neither text works alone without the custom
 * properties of the token sheet, which the page must hold as well.
 */
#include "shell/design_tokens.h"

namespace jev {

namespace {

// Component rules. Every colour, size, radius and duration comes from the token sheet, so a page that holds
// both sheets gets one look; the base rules are scoped to the page root class ".jev".
const char* const kComponentCSS = R"CSS(
@property --jev-night-progress { syntax: '<percentage>'; inherits: false; initial-value: 100%; }
@property --jev-glint-angle { syntax: '<angle>'; inherits: false; initial-value: 0deg; }

em, i, cite, dfn, var, address { font-style: normal; }

.jev { font: var(--jev-type-body); color: var(--jev-text-primary); -webkit-font-smoothing: antialiased; -moz-osx-font-smoothing: grayscale; text-rendering: optimizeLegibility; }
.jev *, .jev *::before, .jev *::after { box-sizing: border-box; }
.jev :focus-visible { outline: var(--jev-focus-width) solid var(--jev-border-focus); outline-offset: var(--jev-focus-offset); }
.jev h1, .jev h2 { letter-spacing: -.025em; text-wrap: balance; margin: 0; }
.jev h1 { font: var(--jev-type-h1); }
.jev h2 { font: var(--jev-type-h2); }
.jev h3 { font: var(--jev-type-h3); margin: 0; }
.jev p { margin: 0; }
.jev .eyebrow { font: var(--jev-type-eyebrow); letter-spacing: .16em; text-transform: uppercase; color: var(--jev-accent-primary); }
.jev .mono { font: var(--jev-type-mono); font-variant-numeric: tabular-nums; color: var(--jev-text-secondary); }
.jev .muted { color: var(--jev-text-tertiary); }
.jev .sr-only { position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden; clip: rect(0 0 0 0); white-space: nowrap; border: 0; }
.jev a.jev-link, a.jev-link { color: var(--jev-text-link); text-decoration: none; border-bottom: 1px solid var(--jev-link-underline); transition: color var(--jev-motion-hover) var(--jev-ease-standard), border-color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev a.jev-link:hover, a.jev-link:hover { color: var(--jev-text-link-hover); border-bottom-color: var(--jev-link-underline-hover); }

/* Page frame */
.jev-page { min-height: 100vh; margin: 0; background: var(--jev-surface-page); color: var(--jev-text-primary); font: var(--jev-type-body); display: flex; flex-direction: column; align-items: center; padding: var(--jev-space-9) var(--jev-space-6); }
.jev-page-inner { width: 100%; max-width: 720px; display: flex; flex-direction: column; gap: var(--jev-space-5); }
.jev-prose { max-width: var(--jev-measure); color: var(--jev-text-secondary); font: var(--jev-type-body-lg); }
.jev-prose p + p { margin-top: var(--jev-space-3); }
.jev-prose code, .jev-code { font: var(--jev-type-mono); color: var(--jev-text-primary); background: var(--jev-surface-sunken); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-1); padding: 1px var(--jev-inset-2); }
.jev-code.block, .jev pre { display: block; font: var(--jev-type-mono); color: var(--jev-text-secondary); background: var(--jev-surface-sunken); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-2); padding: var(--jev-space-3) var(--jev-space-4); margin: 0; white-space: pre-wrap; word-break: break-word; max-height: 320px; overflow: auto; }
.jev-lead { font: var(--jev-type-body-lg); color: var(--jev-text-secondary); max-width: var(--jev-measure); }
.jev-type-voice { font: var(--jev-type-voice); letter-spacing: var(--jev-tracking-voice); }
.jev-type-display { font: var(--jev-type-display); letter-spacing: var(--jev-tracking-display); }

/* Cards and surfaces */
.jev-card { --jev-card-border: var(--jev-border-subtle); --jev-card-inner: var(--jev-surface-panel); --jev-card-sheen-layer: var(--jev-sheen); --jev-card-halo: transparent; position: relative; background: var(--jev-card-sheen-layer), var(--jev-card-inner); border: 1px solid var(--jev-card-border); border-radius: var(--jev-radius-4); box-shadow: var(--jev-shadow-ambient), 0 0 0 1px var(--jev-card-halo); backdrop-filter: blur(var(--jev-blur-card)); -webkit-backdrop-filter: blur(var(--jev-blur-card)); padding: var(--jev-space-7); }
.jev-card.raised { --jev-card-inner: var(--jev-surface-raised); }
.jev-card.accent { --jev-card-border: var(--jev-border-accent); --jev-card-halo: var(--jev-accent-primary-tint); }
.jev-card.compact { padding: var(--jev-space-4); border-radius: var(--jev-radius-3); }
.jev-card.breathing { animation: jev-card-breath var(--jev-breath) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-card-head { display: flex; align-items: center; gap: var(--jev-space-3); margin-bottom: var(--jev-space-4); }
.jev-surface { background: var(--jev-surface-raised); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-3); }
.jev-inset { background: var(--jev-surface-sunken); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-2); padding: var(--jev-space-3); }
.jev-note { display: flex; gap: var(--jev-space-2); align-items: flex-start; font: var(--jev-type-body-sm); color: var(--jev-text-secondary); background: var(--jev-accent-primary-tint); border: 1px solid var(--jev-border-accent); border-radius: var(--jev-radius-2); padding: var(--jev-space-3) var(--jev-space-4); }
.jev-note.info { background: rgba(var(--jev-accent-info-rgb), var(--jev-tint)); border-color: rgba(var(--jev-accent-info-rgb), var(--jev-soft)); }
.jev-note.danger { background: rgba(var(--jev-accent-danger-rgb), var(--jev-tint)); border-color: rgba(var(--jev-accent-danger-rgb), var(--jev-soft)); color: rgb(var(--jev-red-soft)); }
.jev-empty { display: grid; place-items: center; gap: var(--jev-space-2); text-align: center; padding: var(--jev-space-8) var(--jev-space-5); color: var(--jev-text-tertiary); border: 1px dashed var(--jev-border-default); border-radius: var(--jev-radius-3); }

/* Buttons */
.jev-btn { display: inline-flex; align-items: center; justify-content: center; gap: var(--jev-space-2); min-height: var(--jev-hit-default); padding: 0 var(--jev-space-5); border-radius: var(--jev-radius-pill); border: 1px solid transparent; font: var(--jev-type-h3); letter-spacing: .01em; text-decoration: none; white-space: nowrap; cursor: pointer; user-select: none; -webkit-user-select: none; transition: background-color var(--jev-motion-hover) var(--jev-ease-standard), border-color var(--jev-motion-hover) var(--jev-ease-standard), color var(--jev-motion-hover) var(--jev-ease-standard), transform var(--jev-motion-flip) var(--jev-ease-standard), box-shadow var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-btn:active { transform: translateY(1px); }
.jev-btn.primary { background: var(--jev-accent-primary); color: var(--jev-text-on-primary); box-shadow: 0 6px 22px rgba(var(--jev-accent-primary-rgb), var(--jev-soft)); }
.jev-btn.primary:hover { background: var(--jev-accent-primary-hover); }
.jev-btn.primary:active { background: var(--jev-accent-primary-pressed); }
.jev-btn.secondary { background: var(--jev-surface-raised); color: var(--jev-text-primary); border-color: var(--jev-border-default); }
.jev-btn.secondary:hover { background: var(--jev-surface-hover); border-color: var(--jev-border-strong); }
.jev-btn.ghost { background: transparent; color: var(--jev-text-secondary); }
.jev-btn.ghost:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-btn.danger { background: rgba(var(--jev-accent-danger-rgb), var(--jev-faint)); color: rgb(var(--jev-red-soft)); border-color: rgba(var(--jev-accent-danger-rgb), var(--jev-soft)); }
.jev-btn.danger:hover { background: rgba(var(--jev-accent-danger-rgb), var(--jev-soft)); }
.jev-btn.neutral { background: var(--jev-surface-raised); color: var(--jev-text-secondary); border-color: var(--jev-border-subtle); }
.jev-btn.small { min-height: var(--jev-hit-compact); padding: 0 var(--jev-space-4); font: var(--jev-type-caption); }
.jev-btn.dense { min-height: var(--jev-hit-dense); padding: 0 var(--jev-space-3); font: var(--jev-type-caption); }
.jev-btn.is-disabled, .jev-btn:disabled, .jev-btn[aria-disabled="true"] { opacity: .55; cursor: default; pointer-events: none; box-shadow: none; }
.jev-btn.primary.is-disabled, .jev-btn.primary:disabled { background: var(--jev-accent-primary-disabled); }
.jev-btn svg { width: var(--jev-icon-sm); height: var(--jev-icon-sm); flex: none; }
.jev-btn-row, .jev .actions { display: flex; flex-wrap: wrap; align-items: center; gap: var(--jev-space-3); }

/* Busy and progress */
.jev-orbit { display: inline-block; width: 14px; height: 14px; border-radius: 50%; border: 2px solid var(--jev-border-default); border-top-color: var(--jev-accent-primary); animation: jev-spin 0.9s linear infinite; animation-play-state: var(--jev-motion-play); flex: none; }
.jev-progress { --jev-progress-bleed: 0px; position: relative; height: 6px; border-radius: var(--jev-radius-pill); background: var(--jev-surface-sunken); overflow: hidden; }
.jev-progress-bar { height: 100%; border-radius: inherit; background: linear-gradient(90deg, var(--jev-accent-primary), var(--jev-light-halo)); transition: width var(--jev-motion-reveal) var(--jev-ease-standard); margin-left: calc(-1 * var(--jev-progress-bleed)); }
.jev-progress.indeterminate .jev-progress-bar { width: 40%; animation: jev-progress-travel 1.6s var(--jev-ease-loop) infinite; }
.jev-skeleton { background: linear-gradient(90deg, var(--jev-surface-raised), var(--jev-surface-hover), var(--jev-surface-raised)); background-size: 200% 100%; border-radius: var(--jev-radius-1); animation: jev-pass 1.4s var(--jev-ease-linear) infinite; min-height: 12px; }
.jev-wait { display: inline-flex; align-items: center; gap: var(--jev-space-2); color: var(--jev-text-secondary); font: var(--jev-type-body-sm); }

/* Status dots and badges */
.jev-dot { display: inline-block; width: var(--jev-dot-size); height: var(--jev-dot-size); border-radius: 50%; background: rgb(var(--jev-state-unknown-rgb)); box-shadow: 0 0 0 3px rgba(var(--jev-state-unknown-rgb), var(--jev-faint)); flex: none; }
.jev-dot.live { background: var(--jev-state-live); box-shadow: 0 0 0 3px rgba(var(--jev-state-live-rgb), var(--jev-soft)); animation: jev-pulse var(--jev-breath-dot) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-dot.dreaming { background: var(--jev-state-dreaming); box-shadow: 0 0 0 3px rgba(var(--jev-state-dreaming-rgb), var(--jev-soft)); }
.jev-dot.attention { background: var(--jev-state-attention); box-shadow: 0 0 0 3px rgba(var(--jev-state-attention-rgb), var(--jev-soft)); }
.jev-dot.overdue { background: var(--jev-state-overdue); }
.jev-dot.down { background: var(--jev-state-down); box-shadow: 0 0 0 3px rgba(var(--jev-state-down-rgb), var(--jev-soft)); animation: jev-pulse-danger var(--jev-breath-dot) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-dot.image { background: var(--jev-dot-unknown) center / contain no-repeat; box-shadow: none; width: calc(var(--jev-dot-size) * 2.6); height: calc(var(--jev-dot-size) * 2.6); }
.jev-badge { display: inline-flex; align-items: center; gap: var(--jev-inset-2); height: 22px; padding: 0 var(--jev-space-2); border-radius: var(--jev-radius-pill); font: var(--jev-type-caption); letter-spacing: var(--jev-tracking-caption); color: var(--jev-text-secondary); background: var(--jev-surface-raised); border: 1px solid var(--jev-border-subtle); white-space: nowrap; }
.jev-badge.accent { color: var(--jev-text-accent); background: var(--jev-accent-primary-tint); border-color: var(--jev-border-accent); }
.jev-badge.live { color: rgb(var(--jev-emerald-soft)); background: rgba(var(--jev-state-live-rgb), var(--jev-faint)); border-color: rgba(var(--jev-state-live-rgb), var(--jev-soft)); }
.jev-badge.down { color: rgb(var(--jev-red-soft)); background: rgba(var(--jev-state-down-rgb), var(--jev-faint)); border-color: rgba(var(--jev-state-down-rgb), var(--jev-soft)); }
.jev-badge.dreaming { color: var(--jev-accent-secondary-text); background: rgba(var(--jev-accent-secondary-rgb), var(--jev-faint)); border-color: rgba(var(--jev-accent-secondary-rgb), var(--jev-soft)); }
.jev-chip { display: inline-flex; align-items: center; gap: var(--jev-space-2); min-height: var(--jev-hit-compact); padding: 0 var(--jev-space-3); border-radius: var(--jev-radius-pill); border: 1px solid var(--jev-border-default); background: var(--jev-surface-raised); color: var(--jev-text-secondary); font: var(--jev-type-body-sm); cursor: pointer; transition: border-color var(--jev-motion-hover) var(--jev-ease-standard), color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-chip:hover { border-color: var(--jev-border-strong); color: var(--jev-text-primary); }
.jev-chip.on, .jev-chip[aria-pressed="true"] { border-color: var(--jev-border-accent); background: var(--jev-accent-primary-tint); color: var(--jev-text-accent); }

/* Marks */
.jev-mark { display: inline-grid; place-items: center; width: var(--jev-icon-lg); height: var(--jev-icon-lg); color: var(--jev-text-primary); flex: none; }
.jev-mark svg { width: 100%; height: 100%; display: block; }
.jev-mark.tile { width: 40px; height: 40px; padding: var(--jev-inset-3); border-radius: var(--jev-radius-2); background: var(--jev-surface-raised); border: 1px solid var(--jev-border-subtle); }
.jev-mark.awake { color: var(--jev-light-halo); animation: jev-mark-awake var(--jev-breath) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }

/* Forms */
.jev-field { display: flex; flex-direction: column; gap: var(--jev-inset-2); }
.jev-field > label, .jev-field-label { font: var(--jev-type-caption); letter-spacing: var(--jev-tracking-caption); color: var(--jev-text-secondary); }
.jev-field-hint { font: var(--jev-type-body-sm); color: var(--jev-text-tertiary); }
.jev-input, .jev-field input, .jev-field textarea, .jev-field select { width: 100%; min-height: var(--jev-hit-default); padding: var(--jev-inset-3) var(--jev-space-3); border-radius: var(--jev-radius-2); border: 1px solid var(--jev-border-control); background: var(--jev-surface-sunken); color: var(--jev-text-primary); font: var(--jev-type-body); transition: border-color var(--jev-motion-hover) var(--jev-ease-standard), box-shadow var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-input::placeholder, .jev-field input::placeholder, .jev-field textarea::placeholder { color: var(--jev-text-placeholder); }
.jev-input:focus, .jev-field input:focus, .jev-field textarea:focus, .jev-field select:focus { outline: none; border-color: var(--jev-border-focus); box-shadow: 0 0 0 3px var(--jev-accent-primary-tint); }
.jev-field select, select.jev-input { appearance: none; -webkit-appearance: none; padding-right: var(--jev-space-8); background-image: var(--jev-select-caret); background-repeat: no-repeat; background-position: right var(--jev-space-3) center; background-size: var(--jev-icon-caret) var(--jev-icon-caret); }
.jev-field.invalid input, .jev-field.invalid textarea, .jev-field.invalid select, .jev-input.invalid { border-color: rgba(var(--jev-accent-danger-rgb), var(--jev-strong)); }
.jev-field-msg { display: flex; align-items: center; gap: var(--jev-inset-2); font: var(--jev-type-body-sm); color: rgb(var(--jev-red-soft)); }
.jev-check, .jev-radio { display: inline-flex; align-items: flex-start; gap: var(--jev-space-2); cursor: pointer; color: var(--jev-text-secondary); }
.jev-check input, .jev-radio input { appearance: none; -webkit-appearance: none; width: 16px; height: 16px; margin: 2px 0 0; flex: none; border: 1px solid var(--jev-border-control); background: var(--jev-surface-sunken); display: grid; place-items: center; transition: background-color var(--jev-motion-flip) var(--jev-ease-standard), border-color var(--jev-motion-flip) var(--jev-ease-standard); }
.jev-check input { border-radius: 4px; }
.jev-radio input { border-radius: 50%; }
.jev-check input:checked, .jev-radio input:checked { background: var(--jev-accent-primary); border-color: var(--jev-accent-primary); }
.jev-check input:checked::after { content: ""; width: 8px; height: 4px; border: solid var(--jev-text-on-primary); border-width: 0 0 2px 2px; transform: translateY(-1px) rotate(-45deg); }
.jev-radio input:checked::after { content: ""; width: 6px; height: 6px; border-radius: 50%; background: var(--jev-text-on-primary); }
.jev-toggle { position: relative; display: inline-block; width: 34px; height: 20px; flex: none; }
.jev-toggle input { position: absolute; inset: 0; opacity: 0; margin: 0; cursor: pointer; }
.jev-toggle-track { position: absolute; inset: 0; border-radius: var(--jev-radius-pill); background: var(--jev-surface-hover); border: 1px solid var(--jev-border-default); transition: background-color var(--jev-motion-hover) var(--jev-ease-standard); pointer-events: none; }
.jev-toggle-track::after { content: ""; position: absolute; top: 2px; left: 2px; width: 14px; height: 14px; border-radius: 50%; background: var(--jev-text-secondary); transition: transform var(--jev-motion-hover) var(--jev-ease-standard), background-color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-toggle input:checked + .jev-toggle-track { background: var(--jev-accent-primary); border-color: var(--jev-accent-primary); }
.jev-toggle input:checked + .jev-toggle-track::after { transform: translateX(14px); background: var(--jev-text-on-primary); }
.jev-toggle input:focus-visible + .jev-toggle-track { outline: var(--jev-focus-width) solid var(--jev-focus-color); outline-offset: var(--jev-focus-offset); }
.jev-range { width: 100%; accent-color: var(--jev-accent-primary); }
.jev-seg { display: inline-flex; padding: 2px; gap: 2px; border-radius: var(--jev-radius-pill); background: var(--jev-surface-sunken); border: 1px solid var(--jev-border-subtle); }
.jev-seg button { min-height: var(--jev-hit-dense); padding: 0 var(--jev-space-3); border: 0; border-radius: var(--jev-radius-pill); background: transparent; color: var(--jev-text-secondary); font: var(--jev-type-caption); cursor: pointer; }
.jev-seg button[aria-pressed="true"], .jev-seg button.on { background: var(--jev-surface-hover); color: var(--jev-text-primary); }

/* Lists, rows and tables */
.jev-list { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-3); overflow: hidden; }
.jev-row { display: flex; align-items: center; gap: var(--jev-space-3); min-height: var(--jev-hit-touch); padding: var(--jev-space-3) var(--jev-space-4); background: var(--jev-surface-panel); transition: background-color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-list > .jev-row + .jev-row { border-top: 1px solid var(--jev-border-subtle); }
.jev-row:hover { background: var(--jev-surface-hover); }
.jev-row-main { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 2px; }
.jev-row-title { font: var(--jev-type-h3); color: var(--jev-text-primary); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.jev-row-meta { font: var(--jev-type-body-sm); color: var(--jev-text-tertiary); }
.jev-table { width: 100%; border-collapse: collapse; font: var(--jev-type-body-sm); }
.jev-table th { text-align: left; font: var(--jev-type-eyebrow); letter-spacing: var(--jev-tracking-eyebrow); text-transform: uppercase; color: var(--jev-text-tertiary); padding: var(--jev-space-2) var(--jev-space-3); border-bottom: 1px solid var(--jev-border-default); }
.jev-table td { padding: var(--jev-space-2) var(--jev-space-3); border-bottom: 1px solid var(--jev-border-subtle); color: var(--jev-text-secondary); font-variant-numeric: tabular-nums; }
.jev-metric { display: flex; flex-direction: column; gap: var(--jev-inset-1); }
.jev-metric-value { font: var(--jev-type-stat); letter-spacing: var(--jev-tracking-stat); color: var(--jev-text-primary); }
.jev-metric-label { font: var(--jev-type-caption); color: var(--jev-text-tertiary); }
.jev-disclosure > summary, .jev details > summary { cursor: pointer; list-style: none; color: var(--jev-text-tertiary); font: var(--jev-type-caption); letter-spacing: var(--jev-tracking-caption); user-select: none; }
.jev-disclosure > summary::-webkit-details-marker, .jev details > summary::-webkit-details-marker { display: none; }
.jev-disclosure > summary::before, .jev details > summary::before { content: ""; display: inline-block; width: 0; height: 0; margin-right: var(--jev-space-2); vertical-align: middle; border-style: solid; border-width: 4px 0 4px 6px; border-color: transparent transparent transparent currentColor; transition: transform var(--jev-motion-flip) var(--jev-ease-standard); }
.jev-disclosure[open] > summary::before, .jev details[open] > summary::before { transform: rotate(90deg); }
.jev-disclosure[open] > summary, .jev details[open] > summary { color: var(--jev-text-secondary); margin-bottom: var(--jev-space-2); }

/* Navigation */
.jev-tabs { display: flex; gap: var(--jev-space-1); border-bottom: 1px solid var(--jev-border-subtle); }
.jev-tabs a, .jev-tabs button { padding: var(--jev-space-2) var(--jev-space-3); border: 0; background: none; color: var(--jev-text-tertiary); font: var(--jev-type-h3); text-decoration: none; cursor: pointer; border-bottom: 2px solid transparent; margin-bottom: -1px; transition: color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-tabs [aria-selected="true"], .jev-tabs .on { color: var(--jev-text-primary); border-bottom-color: var(--jev-accent-primary); }
.jev-appbar { position: sticky; top: 0; z-index: var(--jev-z-sticky); display: flex; align-items: center; gap: var(--jev-space-3); min-height: 52px; padding: 0 var(--jev-space-5); background: var(--jev-scrim-heavy); backdrop-filter: blur(var(--jev-blur-sheet)); -webkit-backdrop-filter: blur(var(--jev-blur-sheet)); border-bottom: 1px solid var(--jev-border-subtle); }
.jev-steps { display: flex; gap: var(--jev-space-2); list-style: none; margin: 0; padding: 0; }
.jev-step { flex: 1; font: var(--jev-type-caption); color: var(--jev-text-tertiary); padding-top: var(--jev-space-2); border-top: 2px solid var(--jev-border-subtle); transition: color var(--jev-motion-reveal) var(--jev-ease-standard), border-color var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-step.done { color: var(--jev-text-secondary); border-top-color: var(--jev-border-accent); }
.jev-step.active { color: var(--jev-text-primary); border-top-color: var(--jev-accent-primary); }

/* Overlays */
.jev-scrim, .jev-backdrop { position: fixed; inset: 0; z-index: var(--jev-z-overlay); background: var(--jev-scrim); backdrop-filter: blur(var(--jev-blur-card)); -webkit-backdrop-filter: blur(var(--jev-blur-card)); animation: jev-backdrop-in var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-dialog { position: fixed; z-index: var(--jev-z-modal); left: 50%; top: 50%; transform: translate(-50%, -50%); width: min(520px, calc(100vw - 2 * var(--jev-space-6))); max-height: calc(100vh - 2 * var(--jev-space-8)); overflow: auto; background: var(--jev-surface-overlay); border: 1px solid var(--jev-border-default); border-radius: var(--jev-radius-4); box-shadow: var(--jev-shadow-ambient-sheet); padding: var(--jev-space-6); animation: jev-rise var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-toast { position: fixed; z-index: var(--jev-z-toast); left: 50%; bottom: var(--jev-space-6); transform: translateX(-50%); display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-3) var(--jev-space-5); border-radius: var(--jev-radius-pill); background: var(--jev-surface-overlay); border: 1px solid var(--jev-border-default); box-shadow: var(--jev-shadow-ambient); font: var(--jev-type-body-sm); animation: jev-rise var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-tooltip { position: absolute; z-index: var(--jev-z-tooltip); padding: var(--jev-inset-2) var(--jev-space-2); border-radius: var(--jev-radius-1); background: var(--jev-surface-overlay); border: 1px solid var(--jev-border-default); color: var(--jev-text-secondary); font: var(--jev-type-caption); pointer-events: none; white-space: nowrap; }
.jev-menu { min-width: 200px; padding: var(--jev-inset-2); border-radius: var(--jev-radius-3); background: var(--jev-surface-overlay); border: 1px solid var(--jev-border-default); box-shadow: var(--jev-shadow-ambient); z-index: var(--jev-z-overlay); }
.jev-menu button, .jev-menu a { display: flex; width: 100%; align-items: center; gap: var(--jev-space-2); min-height: var(--jev-hit-compact); padding: 0 var(--jev-space-3); border: 0; border-radius: var(--jev-radius-1); background: none; color: var(--jev-text-secondary); font: var(--jev-type-body-sm); text-decoration: none; cursor: pointer; }
.jev-menu button:hover, .jev-menu a:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-drag { -webkit-app-region: drag; }

/* Light: the breathing glyph and the orb */
.jev-orb { width: 120px; aspect-ratio: 1; border-radius: 50%; background: radial-gradient(circle at 50% 45%, var(--jev-light-core), rgba(var(--jev-light-halo-rgb), var(--jev-strong)) 38%, rgba(var(--jev-light-halo-rgb), 0) 70%); animation: jev-bob var(--jev-breath) var(--jev-ease-loop) infinite, jev-drift calc(var(--jev-breath) * 3) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-spark { position: absolute; width: 3px; height: 3px; border-radius: 50%; background: var(--jev-light-halo); box-shadow: 0 0 8px rgba(var(--jev-light-halo-rgb), var(--jev-strong)); animation: jev-spark-rise 3.2s var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }

@keyframes jev-pulse { 0%, 100% { box-shadow: 0 0 0 3px rgba(var(--jev-state-live-rgb), var(--jev-soft)); } 50% { box-shadow: 0 0 0 6px rgba(var(--jev-state-live-rgb), var(--jev-tint)); } }
@keyframes jev-pulse-danger { 0%, 100% { box-shadow: 0 0 0 3px rgba(var(--jev-state-down-rgb), var(--jev-soft)); } 50% { box-shadow: 0 0 0 6px rgba(var(--jev-state-down-rgb), var(--jev-tint)); } }
@keyframes jev-spin { to { transform: rotate(360deg); } }
@keyframes jev-progress-travel { 0% { transform: translateX(-100%); } 100% { transform: translateX(250%); } }
@keyframes jev-pass { 0% { background-position: 100% 0; } 100% { background-position: -100% 0; } }
@keyframes jev-drift { 0%, 100% { translate: 0 0; } 50% { translate: 6px -4px; } }
@keyframes jev-bob { 0%, 100% { transform: translateY(0); } 50% { transform: translateY(-6px); } }
@keyframes jev-card-breath { 0%, 100% { box-shadow: var(--jev-shadow-ambient), 0 0 0 1px var(--jev-card-halo); } 50% { box-shadow: var(--jev-shadow-ambient), 0 0 0 4px var(--jev-card-halo); } }
@keyframes jev-backdrop-in { from { opacity: 0; } to { opacity: 1; } }
@keyframes jev-rise { from { opacity: 0; translate: 0 8px; } to { opacity: 1; translate: 0 0; } }
@keyframes jev-spark-rise { 0% { opacity: 0; transform: translateY(0); } 30% { opacity: 1; } 100% { opacity: 0; transform: translateY(-40px); } }
@keyframes jev-mark-awake { 0%, 100% { opacity: .82; transform: scale(1); } 50% { opacity: 1; transform: scale(1.04); } }

@media (prefers-reduced-motion: reduce) { .jev-btn, .jev-chip, .jev-row, .jev-step, .jev a.jev-link, a.jev-link, .jev-disclosure > summary::before, .jev details > summary::before { transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-dot.live, .jev-dot.down { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-orbit { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-progress-bar, .jev-skeleton { animation: none; transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-card.breathing { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-scrim, .jev-backdrop, .jev-dialog, .jev-toast { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-mark.awake, .jev-orb, .jev-spark { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-toggle-track, .jev-toggle-track::after, .jev-check input, .jev-radio input { transition: none; } }

@media (max-width: 900px) { .jev-page { padding: var(--jev-space-8) var(--jev-space-5); } }
@media (max-width: 760px) { .jev-card { padding: var(--jev-space-6); } }
@media (max-width: 720px) { .jev-tabs { overflow-x: auto; } }
@media (max-width: 640px) { .jev-dialog { padding: var(--jev-space-5); border-radius: var(--jev-radius-3); } }
@media (max-width: 560px) { .jev-btn-row, .jev .actions { flex-direction: column; align-items: stretch; } }
@media (max-width: 520px) { .jev-table th:nth-child(n+3), .jev-table td:nth-child(n+3) { display: none; } }
@media (max-width: 480px) { .jev-page { padding: var(--jev-space-6) var(--jev-space-4); } .jev-card { padding: var(--jev-space-5); border-radius: var(--jev-radius-3); } }
@media (pointer: coarse) { .jev-btn { min-height: var(--jev-hit-touch); } }
@media (pointer: coarse) { .jev-row, .jev-menu button, .jev-menu a { min-height: var(--jev-hit-touch); } }
@container (max-width: 440px) { .jev-row { flex-wrap: wrap; } .jev-row-meta { width: 100%; } }
@container (min-width: 700px) { .jev-row-main { flex-direction: row; align-items: baseline; gap: var(--jev-space-3); } }
.jev-list, .jev-card { container-type: inline-size; }
)CSS";

// Pages of the memory, conversation and progress scenes.
const char* const kSceneCSS = R"CSS(
/* Navigation: side navigation, app bar links, tabs of a settings page */
.jev-nav { display: flex; align-items: center; gap: var(--jev-space-1); }
.jev-nav-item { display: inline-flex; align-items: center; gap: var(--jev-space-2); min-height: var(--jev-hit-compact); padding: 0 var(--jev-space-3); border-radius: var(--jev-radius-pill); color: var(--jev-text-secondary); text-decoration: none; font: var(--jev-type-body); transition: background-color var(--jev-motion-hover) var(--jev-ease-standard), color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-nav-item:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-nav-item.is-active { background: var(--jev-accent-primary-tint); color: var(--jev-text-accent); }
.jev-sidenav { display: flex; flex-direction: column; gap: var(--jev-space-1); width: 220px; flex: none; padding: var(--jev-space-4) var(--jev-space-3); border-right: 1px solid var(--jev-border-subtle); }
.jev-sidenav-group { font: var(--jev-type-eyebrow); letter-spacing: var(--jev-tracking-eyebrow); text-transform: uppercase; color: var(--jev-text-tertiary); padding: var(--jev-space-4) var(--jev-space-3) var(--jev-space-1); }
.jev-sidenav-item { display: flex; align-items: center; gap: var(--jev-space-3); min-height: var(--jev-hit-default); padding: 0 var(--jev-space-3); border-radius: var(--jev-radius-2); color: var(--jev-text-secondary); text-decoration: none; transition: background-color var(--jev-motion-hover) var(--jev-ease-standard), color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-sidenav-item:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-sidenav-item.is-active { background: var(--jev-accent-primary-tint); color: var(--jev-text-accent); box-shadow: inset 2px 0 0 var(--jev-accent-primary); }
.jev-shell { display: flex; min-height: 100vh; background: var(--jev-surface-page); }
.jev-shell-main { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.jev-shell-content { flex: 1; padding: var(--jev-space-7) var(--jev-space-8); display: flex; flex-direction: column; gap: var(--jev-space-6); }
.jev-settings { display: flex; flex-direction: column; gap: var(--jev-space-6); max-width: 760px; }
.jev-settings-section { display: flex; flex-direction: column; gap: var(--jev-space-3); }
.jev-settings-title { font: var(--jev-type-h3); color: var(--jev-text-primary); }
.jev-settings-row { display: flex; align-items: center; justify-content: space-between; gap: var(--jev-space-5); padding: var(--jev-space-4) 0; border-top: 1px solid var(--jev-border-subtle); }
.jev-more { display: inline-flex; align-items: center; gap: var(--jev-space-1); color: var(--jev-text-link); font: var(--jev-type-body-sm); text-decoration: none; cursor: pointer; background: none; border: 0; padding: 0; }
.jev-more:hover { color: var(--jev-text-link-hover); }

/* Hit areas, keys, inline helpers */
.jev-hit { position: relative; display: inline-grid; place-items: center; min-width: var(--jev-hit-default); min-height: var(--jev-hit-default); border-radius: var(--jev-radius-2); color: var(--jev-text-secondary); background: none; border: 0; cursor: pointer; transition: background-color var(--jev-motion-hover) var(--jev-ease-standard), color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-hit:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-hit.dense { min-width: var(--jev-hit-dense); min-height: var(--jev-hit-dense); }
.jev-hit svg { width: var(--jev-icon-md); height: var(--jev-icon-md); stroke-width: var(--jev-icon-stroke); }
.jev-keys { display: inline-flex; align-items: center; gap: var(--jev-inset-1); }
.jev-keys-key { display: inline-grid; place-items: center; min-width: 22px; height: 22px; padding: 0 var(--jev-inset-2); font: var(--jev-type-caption); font-variant-numeric: tabular-nums; color: var(--jev-text-secondary); background: var(--jev-surface-raised); border: 1px solid var(--jev-border-default); border-bottom-width: 2px; border-radius: var(--jev-radius-1); }
.jev-inline { display: inline-flex; align-items: center; gap: var(--jev-space-2); vertical-align: middle; }
.jev-inline-icon { width: var(--jev-icon-sm); height: var(--jev-icon-sm); flex: none; }
.jev-ink { color: var(--jev-text-primary); }
.jev-ink-soft { color: var(--jev-text-secondary); }
.jev-ink-faint { color: rgb(var(--jev-ink-faint)); }
.jev-hue { --hue: var(--jev-amber); color: rgb(var(--hue)); }
.jev-hue-swatch { display: inline-block; width: 10px; height: 10px; border-radius: 3px; background: rgb(var(--hue, var(--jev-amber))); box-shadow: 0 0 0 1px rgba(var(--jev-black), var(--jev-soft)); }
.jev-info { display: inline-grid; place-items: center; width: var(--jev-icon-sm); height: var(--jev-icon-sm); color: var(--jev-text-tertiary); cursor: help; }
.jev-info-panel { font: var(--jev-type-body-sm); color: var(--jev-text-secondary); background: rgba(var(--jev-accent-info-rgb), var(--jev-tint)); border: 1px solid rgba(var(--jev-accent-info-rgb), var(--jev-soft)); border-radius: var(--jev-radius-2); padding: var(--jev-space-3) var(--jev-space-4); }
.jev-partkey { display: inline-flex; align-items: center; gap: var(--jev-space-1); font: var(--jev-type-mono); color: var(--jev-text-secondary); background: var(--jev-surface-sunken); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-1); padding: 1px var(--jev-inset-2); }

/* Choices, filters, drawers */
.jev-choices { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: var(--jev-space-3); }
.jev-choices-item { display: flex; gap: var(--jev-space-3); align-items: flex-start; padding: var(--jev-space-4); border: 1px solid var(--jev-border-default); border-radius: var(--jev-radius-3); background: var(--jev-surface-panel); cursor: pointer; transition: border-color var(--jev-motion-hover) var(--jev-ease-standard), background-color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-choices-item:hover { border-color: var(--jev-border-strong); background: var(--jev-surface-hover); }
.jev-choices-item.is-selected { border-color: var(--jev-accent-primary); background: var(--jev-accent-primary-tint); }
.jev-filter { display: flex; flex-wrap: wrap; align-items: center; gap: var(--jev-space-2); }
.jev-filter-search { flex: 1; min-width: 180px; }
.jev-drawer { position: fixed; top: 0; right: 0; bottom: 0; z-index: var(--jev-z-overlay); width: min(440px, 100%); display: flex; flex-direction: column; background: var(--jev-surface-overlay); border-left: 1px solid var(--jev-border-default); box-shadow: var(--jev-shadow-ambient-sheet); backdrop-filter: blur(var(--jev-blur-sheet)); -webkit-backdrop-filter: blur(var(--jev-blur-sheet)); transform: translateX(100%); transition: transform var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-drawer.is-open { transform: none; }
.jev-drawer-head { display: flex; align-items: center; justify-content: space-between; gap: var(--jev-space-3); padding: var(--jev-space-5) var(--jev-space-6); border-bottom: 1px solid var(--jev-border-subtle); }
.jev-drawer-body { flex: 1; overflow: auto; padding: var(--jev-space-5) var(--jev-space-6); }
.jev-fold { border-top: 1px solid var(--jev-border-subtle); }
.jev-fold-head { display: flex; align-items: center; justify-content: space-between; width: 100%; min-height: var(--jev-hit-touch); background: none; border: 0; color: var(--jev-text-primary); font: var(--jev-type-h3); cursor: pointer; text-align: left; padding: 0; }
.jev-reveal { opacity: 0; translate: 0 8px; transition: opacity var(--jev-motion-reveal) var(--jev-ease-standard), translate var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-reveal.is-shown { opacity: 1; translate: 0 0; }
.jev-bulkbar { position: sticky; bottom: var(--jev-space-4); z-index: var(--jev-z-sticky); display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-2) var(--jev-space-2) var(--jev-space-2) var(--jev-space-5); margin: 0 auto; width: fit-content; background: var(--jev-surface-overlay); border: 1px solid var(--jev-border-default); border-radius: var(--jev-radius-pill); box-shadow: var(--jev-shadow-ambient); animation: jev-rise var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-pause { display: inline-flex; align-items: center; gap: var(--jev-space-2); color: rgb(var(--jev-yellow)); font: var(--jev-type-body-sm); }

/* Conversation: chat, messages, turns, composer, answers, transcripts */
.jev-chat { display: flex; flex-direction: column; height: 100%; min-height: 0; }
.jev-chatlist { display: flex; flex-direction: column; gap: var(--jev-inset-1); }
.jev-chatlist-item { display: flex; flex-direction: column; gap: 2px; padding: var(--jev-space-2) var(--jev-space-3); border-radius: var(--jev-radius-2); color: var(--jev-text-secondary); text-decoration: none; cursor: pointer; }
.jev-chatlist-item:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-chatlist-item.is-active { background: var(--jev-accent-primary-tint); color: var(--jev-text-primary); }
.jev-msg { display: flex; gap: var(--jev-space-3); max-width: 100%; animation: jev-rise var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-msg-bubble { max-width: min(620px, 86%); padding: var(--jev-space-3) var(--jev-space-4); border-radius: var(--jev-radius-3); background: var(--jev-surface-raised); border: 1px solid var(--jev-border-subtle); color: var(--jev-text-primary); font: var(--jev-type-body); white-space: pre-wrap; overflow-wrap: anywhere; }
.jev-msg.mine { justify-content: flex-end; }
.jev-msg.mine .jev-msg-bubble { background: var(--jev-accent-primary-soft); border-color: var(--jev-border-accent); }
.jev-turn { display: grid; grid-template-columns: var(--jev-icon-lg) 1fr; gap: var(--jev-space-3); }
.jev-turn-who { font: var(--jev-type-caption); letter-spacing: var(--jev-tracking-caption); color: var(--jev-text-tertiary); text-transform: uppercase; }
.jev-who { display: inline-flex; align-items: center; gap: var(--jev-space-2); font: var(--jev-type-h3); }
.jev-who-avatar { display: inline-grid; place-items: center; width: var(--jev-icon-lg); height: var(--jev-icon-lg); border-radius: 50%; background: var(--jev-accent-primary-soft); color: var(--jev-text-accent); font: var(--jev-type-caption); }
.jev-composer { position: relative; display: flex; align-items: flex-end; gap: var(--jev-space-2); padding: var(--jev-space-2) var(--jev-space-2) var(--jev-space-2) var(--jev-space-4); background: var(--jev-surface-raised); border: 1px solid var(--jev-border-default); border-radius: var(--jev-radius-4); box-shadow: var(--jev-shadow-ambient); transition: border-color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-composer:focus-within { border-color: var(--jev-border-focus); animation: jev-composer-breath var(--jev-breath) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-composer-input { flex: 1; min-height: var(--jev-hit-default); max-height: 200px; resize: none; border: 0; outline: none; background: transparent; color: var(--jev-text-primary); font: var(--jev-type-body-lg); padding: var(--jev-inset-3) 0; }
.jev-composer-send { --jev-glint-angle: 0deg; display: inline-grid; place-items: center; width: var(--jev-hit-default); height: var(--jev-hit-default); border-radius: 50%; border: 0; cursor: pointer; color: var(--jev-text-on-primary); background: conic-gradient(from var(--jev-glint-angle), var(--jev-accent-primary), rgb(var(--jev-firefly)), var(--jev-accent-primary)); animation: jev-send-breathe var(--jev-breath-dot) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-composer-send:hover { animation: jev-send-glint var(--jev-motion-mood) var(--jev-ease-linear) infinite; }
.jev-composer-send:disabled { background: var(--jev-accent-primary-disabled); animation: none; cursor: default; }
.jev-answer { display: flex; flex-direction: column; gap: var(--jev-space-3); font: var(--jev-type-body-lg); color: var(--jev-text-primary); }
.jev-answer-cursor { display: inline-block; width: .5em; height: 1.1em; vertical-align: text-bottom; background: var(--jev-accent-primary); animation: jev-pip 1s var(--jev-ease-linear) infinite; }
.jev-ask { display: flex; flex-direction: column; gap: var(--jev-space-3); padding: var(--jev-space-4); background: var(--jev-surface-panel); border: 1px solid var(--jev-border-default); border-radius: var(--jev-radius-4); box-shadow: var(--jev-shadow-ambient-sheet); backdrop-filter: blur(var(--jev-blur-sheet)); -webkit-backdrop-filter: blur(var(--jev-blur-sheet)); }
.jev-ask-head { display: flex; align-items: center; gap: var(--jev-space-2); color: var(--jev-text-tertiary); font: var(--jev-type-caption); }
.jev-transcript { display: flex; flex-direction: column; gap: var(--jev-space-4); font: var(--jev-type-body); }
.jev-transcript-line { display: grid; grid-template-columns: 96px 1fr; gap: var(--jev-space-3); color: var(--jev-text-secondary); }
.jev-mention { display: inline; padding: 0 3px; border-radius: 4px; background: var(--jev-accent-primary-tint); color: var(--jev-text-accent); }
.jev-suggestion { display: inline-flex; align-items: center; gap: var(--jev-space-2); min-height: var(--jev-hit-compact); padding: 0 var(--jev-space-4); border-radius: var(--jev-radius-pill); border: 1px solid var(--jev-border-default); background: var(--jev-surface-panel); color: var(--jev-text-secondary); cursor: pointer; transition: border-color var(--jev-motion-hover) var(--jev-ease-standard), color var(--jev-motion-hover) var(--jev-ease-standard); }
.jev-suggestion:hover { border-color: var(--jev-border-accent); color: var(--jev-text-primary); }
.jev-starters { display: flex; flex-wrap: wrap; justify-content: center; gap: var(--jev-space-2); }

/* Memory: memories, evidence, lookups, records, reviews */
.jev-mem { display: flex; flex-direction: column; gap: var(--jev-space-2); padding: var(--jev-space-4); border-radius: var(--jev-radius-3); background: var(--jev-surface-panel); border: 1px solid var(--jev-border-subtle); }
.jev-mem-text { color: var(--jev-text-primary); font: var(--jev-type-body-lg); }
.jev-memory { display: grid; gap: var(--jev-space-3); }
.jev-memory-title { font: var(--jev-type-h2); letter-spacing: var(--jev-tracking-h2); }
.jev-memory-source { display: inline-flex; align-items: center; gap: var(--jev-space-1); font: var(--jev-type-body-sm); color: var(--jev-text-tertiary); }
.jev-evidence { border-left: 2px solid var(--jev-border-accent); padding: var(--jev-space-1) 0 var(--jev-space-1) var(--jev-space-4); color: var(--jev-text-secondary); font: var(--jev-type-body); }
.jev-evidence-quote { font: var(--jev-type-voice); letter-spacing: var(--jev-tracking-voice); color: var(--jev-text-primary); }
.jev-lookups { display: flex; flex-direction: column; gap: var(--jev-space-1); }
.jev-lookups-item { display: flex; align-items: center; justify-content: space-between; gap: var(--jev-space-3); padding: var(--jev-space-2) 0; border-bottom: 1px solid var(--jev-border-subtle); font: var(--jev-type-body-sm); color: var(--jev-text-secondary); }
.jev-record { display: grid; grid-template-columns: 140px 1fr; gap: var(--jev-space-2) var(--jev-space-4); font: var(--jev-type-body); }
.jev-record-key { color: var(--jev-text-tertiary); }
.jev-record-value { color: var(--jev-text-primary); overflow-wrap: anywhere; }
.jev-review { display: flex; flex-direction: column; gap: var(--jev-space-4); }
.jev-review-item { display: flex; gap: var(--jev-space-3); align-items: flex-start; padding: var(--jev-space-4); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-3); }
.jev-review-actions { display: flex; gap: var(--jev-space-2); margin-left: auto; }
.jev-ledger { width: 100%; border-collapse: collapse; font: var(--jev-type-body-sm); font-variant-numeric: tabular-nums; }
.jev-ledger-row { border-bottom: 1px solid var(--jev-border-subtle); }
.jev-ledger-amount { text-align: right; font: var(--jev-type-mono); color: var(--jev-text-primary); }
.jev-changes { display: flex; flex-direction: column; gap: var(--jev-space-3); }
.jev-changes-group { font: var(--jev-type-h3); color: var(--jev-text-primary); }
.jev-changes-row { display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-2) var(--jev-space-3); border-radius: var(--jev-radius-2); background: var(--jev-surface-sunken); font: var(--jev-type-body-sm); color: var(--jev-text-secondary); }
.jev-changes-path { font: var(--jev-type-mono); color: var(--jev-text-primary); overflow-wrap: anywhere; }
.jev-versions { display: flex; flex-direction: column; gap: var(--jev-space-4); }
.jev-versions-item { display: grid; grid-template-columns: 96px 1fr; gap: var(--jev-space-4); }

/* Tools, providers, models, tiles */
.jev-tool { display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-3) var(--jev-space-4); border: 1px solid var(--jev-border-subtle); border-radius: var(--jev-radius-3); background: var(--jev-surface-panel); }
.jev-tool-logo { display: inline-grid; place-items: center; width: 32px; height: 32px; flex: none; border-radius: var(--jev-radius-2); background: var(--jev-surface-raised); color: var(--jev-text-primary); }
.jev-tool-logo svg { width: 20px; height: 20px; }
.jev-tool-name { font: var(--jev-type-h3); color: var(--jev-text-primary); }
.jev-tool-state { margin-left: auto; font: var(--jev-type-body-sm); color: var(--jev-text-tertiary); }
.jev-tile { --jev-card-border: var(--jev-border-subtle); position: relative; display: flex; flex-direction: column; gap: var(--jev-space-2); padding: var(--jev-space-4); border-radius: var(--jev-radius-3); border: 1px solid var(--jev-card-border); background: var(--jev-surface-panel); color: var(--jev-text-primary); cursor: pointer; transition: border-color var(--jev-motion-hover) var(--jev-ease-standard), transform var(--jev-motion-flip) var(--jev-ease-standard); }
.jev-tile:hover { --jev-card-border: var(--jev-border-strong); }
.jev-tile.is-selected { --jev-card-border: var(--jev-accent-primary); background: var(--jev-accent-primary-tint); }
.jev-tile-icon { width: var(--jev-icon-lg); height: var(--jev-icon-lg); color: var(--jev-text-on-tile); }
.jev-tile-label { font: var(--jev-type-h3); }
.jev-provider { display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-4); border: 1px solid var(--jev-border-default); border-radius: var(--jev-radius-3); background: var(--jev-surface-panel); cursor: pointer; }
.jev-provider.is-selected { border-color: var(--jev-accent-primary); box-shadow: 0 0 0 3px var(--jev-accent-primary-tint); }
.jev-provider-name { font: var(--jev-type-h3); }
.jev-provider-detail { font: var(--jev-type-body-sm); color: var(--jev-text-tertiary); }
.jev-providers { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: var(--jev-space-3); }
.jev-model { display: flex; align-items: center; justify-content: space-between; gap: var(--jev-space-3); padding: var(--jev-space-2) var(--jev-space-3); border-radius: var(--jev-radius-2); }
.jev-model:hover { background: var(--jev-surface-hover); }
.jev-model-name { font: var(--jev-type-mono); color: var(--jev-text-primary); }
.jev-model-size { font: var(--jev-type-caption); color: var(--jev-text-tertiary); }
.jev-telepathy { display: flex; flex-direction: column; gap: var(--jev-space-3); padding: var(--jev-space-5); border-radius: var(--jev-radius-4); background: linear-gradient(135deg, var(--jev-accent-secondary-fill), transparent 70%), var(--jev-surface-panel); border: 1px solid rgba(var(--jev-accent-secondary-rgb), var(--jev-soft)); }
.jev-telepathy-title { font: var(--jev-type-h2); color: var(--jev-accent-secondary-text); }

/* Live state: live badge, health, runs, waits, wake, early */
.jev-live { display: inline-flex; align-items: center; gap: var(--jev-space-2); font: var(--jev-type-caption); letter-spacing: var(--jev-tracking-caption); color: var(--jev-state-live); }
.jev-live-dot { width: var(--jev-dot-size); height: var(--jev-dot-size); border-radius: 50%; background: var(--jev-state-live); animation: jev-pulse var(--jev-breath-dot) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-health { display: flex; flex-direction: column; gap: var(--jev-space-2); }
.jev-health-row { display: flex; align-items: center; gap: var(--jev-space-3); padding: var(--jev-space-2) 0; border-bottom: 1px solid var(--jev-border-subtle); }
.jev-health-tick { width: var(--jev-icon-md); height: var(--jev-icon-md); color: var(--jev-state-live); stroke-dasharray: 24; stroke-dashoffset: 24; animation: jev-health-tick-draw var(--jev-motion-scene) var(--jev-ease-standard) forwards; }
.jev-health-label { flex: 1; color: var(--jev-text-secondary); }
.jev-run { display: flex; align-items: center; gap: var(--jev-space-3); font: var(--jev-type-body-sm); color: var(--jev-text-secondary); }
.jev-run-spinner { width: var(--jev-icon-sm); height: var(--jev-icon-sm); border-radius: 50%; border: 2px solid var(--jev-border-default); border-top-color: var(--jev-accent-primary); animation: jev-spin 900ms var(--jev-ease-linear) infinite; }
.jev-run-stage { flex: 1; height: 4px; border-radius: var(--jev-radius-pill); background: var(--jev-border-subtle); overflow: hidden; }
.jev-run-stage::after { content: ""; display: block; height: 100%; width: 40%; border-radius: inherit; background: var(--jev-accent-primary); animation: jev-stage-creep 2.4s var(--jev-ease-standard) infinite; }
.jev-dwell { display: inline-flex; align-items: baseline; gap: var(--jev-space-1); font: var(--jev-type-caption); font-variant-numeric: tabular-nums; color: var(--jev-text-tertiary); }
.jev-dwell-value { font: var(--jev-type-mono); color: var(--jev-text-secondary); }
.jev-wake { display: flex; flex-direction: column; align-items: center; gap: var(--jev-space-5); text-align: center; }
.jev-wake-orb { width: 120px; height: 120px; border-radius: 50%; background: radial-gradient(circle at 50% 45%, var(--jev-light-core), var(--jev-light-halo) 45%, transparent 70%); filter: drop-shadow(0 0 40px rgba(var(--jev-light-halo-rgb), var(--jev-fill))); animation: jev-bob 5s var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-wake-line { font: var(--jev-type-voice); letter-spacing: var(--jev-tracking-voice); color: var(--jev-text-secondary); max-width: 40ch; }
.jev-early { display: inline-flex; align-items: center; gap: var(--jev-space-1); padding: 2px var(--jev-space-2); border-radius: var(--jev-radius-pill); font: var(--jev-type-eyebrow); letter-spacing: var(--jev-tracking-eyebrow); text-transform: uppercase; color: var(--jev-accent-secondary-text); background: var(--jev-accent-secondary-fill); }
.jev-atwork { display: inline-flex; align-items: center; gap: var(--jev-space-2); color: var(--jev-state-dreaming); font: var(--jev-type-body-sm); }
.jev-atwork-dots { display: inline-flex; gap: 3px; }
.jev-atwork-dots i { width: 4px; height: 4px; border-radius: 50%; background: currentColor; animation: jev-pip 1.2s var(--jev-ease-loop) infinite; }
.jev-atwork-dots i:nth-child(2) { animation-delay: .2s; }
.jev-atwork-dots i:nth-child(3) { animation-delay: .4s; }

/* Dreams and nights */
.jev-night { --jev-night-progress: 100%; position: relative; border-radius: var(--jev-radius-3); padding: var(--jev-space-4); background: linear-gradient(to right, rgba(var(--jev-accent-secondary-rgb), var(--jev-soft)) var(--jev-night-progress), transparent var(--jev-night-progress)), var(--jev-surface-panel); border: 1px solid rgba(var(--jev-accent-secondary-rgb), var(--jev-soft)); transition: --jev-night-progress var(--jev-motion-scene) var(--jev-ease-standard); }
.jev-night.is-dreaming { animation: jev-night-breathe var(--jev-breath) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
.jev-night-label { font: var(--jev-type-h3); color: var(--jev-accent-secondary-text); }
.jev-night-count { font: var(--jev-type-stat); letter-spacing: var(--jev-tracking-stat); font-variant-numeric: tabular-nums; }
.jev-nights { display: grid; grid-template-columns: repeat(auto-fill, minmax(140px, 1fr)); gap: var(--jev-space-2); }
.jev-nights-empty { color: var(--jev-text-tertiary); font: var(--jev-type-body-sm); }
.jev-daynights { display: grid; grid-template-columns: repeat(7, 1fr); gap: var(--jev-inset-2); }
.jev-daynights-cell { aspect-ratio: 1; border-radius: var(--jev-radius-1); background: var(--jev-surface-sunken); }
.jev-daynights-cell.is-night { background: rgba(var(--jev-accent-secondary-rgb), var(--jev-fill)); }
.jev-daybars { display: flex; align-items: flex-end; gap: 3px; height: 64px; }
.jev-daybars-bar { flex: 1; min-height: 2px; border-radius: 2px 2px 0 0; background: rgba(var(--jev-accent-primary-rgb), var(--jev-fill)); transform-origin: bottom; animation: jev-grow var(--jev-motion-scene) var(--jev-ease-standard) both; }
.jev-daybars-bar.is-today { background: var(--jev-accent-primary); }
.jev-daystack { display: flex; flex-direction: column; gap: var(--jev-space-3); }
.jev-daystack-day { font: var(--jev-type-eyebrow); letter-spacing: var(--jev-tracking-eyebrow); text-transform: uppercase; color: var(--jev-text-tertiary); }
.jev-moments { display: flex; flex-direction: column; gap: var(--jev-space-2); }
.jev-moments-item { display: grid; grid-template-columns: 64px 1fr; gap: var(--jev-space-3); font: var(--jev-type-body-sm); color: var(--jev-text-secondary); }
.jev-timeline { position: relative; display: flex; flex-direction: column; gap: var(--jev-space-4); padding-left: var(--jev-space-5); }
.jev-timeline::before { content: ""; position: absolute; left: 5px; top: 4px; bottom: 4px; width: 2px; background: var(--jev-border-default); border-radius: 1px; }
.jev-timeline-item { position: relative; }
.jev-timeline-item::before { content: ""; position: absolute; left: calc(-1 * var(--jev-space-5)); top: 5px; width: 12px; height: 12px; border-radius: 50%; background: var(--jev-surface-page); border: 2px solid var(--jev-accent-primary); }
.jev-timeline-when { font: var(--jev-type-caption); color: var(--jev-text-tertiary); }
.jev-trend { display: inline-flex; align-items: center; gap: var(--jev-inset-1); font: var(--jev-type-caption); font-variant-numeric: tabular-nums; }
.jev-trend.up { color: var(--jev-accent-tertiary); }
.jev-trend.down { color: var(--jev-accent-danger); }
.jev-labelbars { display: flex; flex-direction: column; gap: var(--jev-space-2); }
.jev-labelbars-row { display: grid; grid-template-columns: 120px 1fr 48px; align-items: center; gap: var(--jev-space-3); font: var(--jev-type-body-sm); color: var(--jev-text-secondary); }
.jev-labelbars-bar { height: 6px; border-radius: var(--jev-radius-pill); background: var(--jev-accent-primary); transform-origin: left; animation: jev-grow var(--jev-motion-scene) var(--jev-ease-standard) both; }
.jev-squares { --key: var(--jev-amber); display: grid; grid-template-columns: repeat(auto-fill, 10px); gap: 3px; }
.jev-squares-cell { width: 10px; height: 10px; border-radius: 2px; background: rgba(var(--key, var(--jev-amber)), var(--jev-soft)); }
.jev-squares-cell.is-full { background: rgb(var(--key, var(--jev-amber))); }

/* Progress scenes: flow, glide, gather, notches, radial, ring, ready */
.jev-flow { --flow-tone: var(--jev-accent-primary); --flow-end-inset: var(--jev-space-4); display: flex; align-items: center; gap: var(--jev-space-3); padding-right: var(--flow-end-inset); }
.jev-flow-node { display: inline-grid; place-items: center; width: 36px; height: 36px; flex: none; border-radius: 50%; border: 1px solid var(--jev-border-default); background: var(--jev-surface-raised); color: var(--jev-text-secondary); }
.jev-flow-line { flex: 1; height: 2px; border-radius: 1px; background: linear-gradient(90deg, var(--flow-tone), transparent); background-size: 200% 100%; animation: jev-pass 2.4s var(--jev-ease-linear) infinite; animation-play-state: var(--jev-motion-play); }
.jev-glide { position: relative; height: 2px; border-radius: 1px; background: var(--jev-border-subtle); overflow: hidden; }
.jev-glide::after { content: ""; position: absolute; inset: 0 auto 0 0; width: 30%; background: linear-gradient(90deg, transparent, var(--jev-accent-primary), transparent); animation: jev-glide 1.8s var(--jev-ease-standard) infinite; }
.jev-glide-dot { position: absolute; top: -3px; width: 8px; height: 8px; border-radius: 50%; background: rgb(var(--jev-firefly)); box-shadow: 0 0 10px rgba(var(--jev-light-halo-rgb), var(--jev-strong)); animation: jev-glide-dot 1.8s var(--jev-ease-standard) infinite; }
.jev-gather { position: relative; display: flex; flex-wrap: wrap; justify-content: center; gap: var(--jev-space-2); }
.jev-gather-item { animation: jev-gather-arrive var(--jev-motion-scene) var(--jev-ease-standard) both; }
.jev-notch { width: 10px; height: 10px; border-radius: 50%; background: var(--jev-border-default); transition: background-color var(--jev-motion-reveal) var(--jev-ease-standard), transform var(--jev-motion-reveal) var(--jev-ease-standard); }
.jev-notch.is-done { background: var(--jev-accent-primary); }
.jev-notch.is-current { background: rgb(var(--jev-firefly)); transform: scale(1.3); animation: jev-head-pulse var(--jev-breath-dot) var(--jev-ease-loop) infinite; }
.jev-notches { display: flex; align-items: center; gap: var(--jev-space-2); }
.jev-radial { --ring: var(--jev-accent-primary); position: relative; display: inline-grid; place-items: center; width: 120px; height: 120px; border-radius: 50%; background: radial-gradient(circle, rgba(var(--jev-light-halo-rgb), var(--jev-soft)), transparent 70%); animation: jev-radial-bloom var(--jev-motion-scene) var(--jev-ease-standard) both; }
.jev-radial-ring { position: absolute; inset: 0; border-radius: 50%; border: 2px solid var(--ring); opacity: 0; animation: jev-radial-ring 2.4s var(--jev-ease-standard) infinite; }
.jev-radial-value { font: var(--jev-type-stat); letter-spacing: var(--jev-tracking-stat); font-variant-numeric: tabular-nums; }
.jev-ring { --ring: var(--jev-accent-primary); --jev-progress-bleed: 0%; width: 64px; height: 64px; border-radius: 50%; background: conic-gradient(var(--ring) var(--jev-progress-bleed), var(--jev-border-subtle) 0); -webkit-mask: radial-gradient(farthest-side, transparent calc(100% - 6px), black calc(100% - 5px)); mask: radial-gradient(farthest-side, transparent calc(100% - 6px), black calc(100% - 5px)); }
.jev-ring-label { font: var(--jev-type-caption); color: var(--jev-text-tertiary); text-align: center; }
.jev-ready { display: flex; flex-direction: column; align-items: center; gap: var(--jev-space-4); text-align: center; }
.jev-ready-mark { width: 72px; height: 72px; color: var(--jev-state-live); stroke-dasharray: 160; stroke-dashoffset: 160; animation: jev-ready-draw var(--jev-motion-scene) var(--jev-ease-standard) forwards; }
.jev-ready-tick { stroke-dasharray: 40; stroke-dashoffset: 40; animation: jev-ready-tick var(--jev-motion-reveal) var(--jev-ease-standard) var(--jev-motion-scene) forwards; }
.jev-ready-title { font: var(--jev-type-display); letter-spacing: var(--jev-tracking-display); }
.jev-tree { display: flex; flex-direction: column; gap: 2px; font: var(--jev-type-body-sm); }
.jev-tree-node { --depth: 0; display: flex; align-items: center; gap: var(--jev-space-2); min-height: var(--jev-hit-dense); padding-left: calc(var(--jev-space-4) * var(--depth, 0)); color: var(--jev-text-secondary); border-radius: var(--jev-radius-1); }
.jev-tree-node:hover { background: var(--jev-surface-hover); color: var(--jev-text-primary); }
.jev-tree-caret { width: var(--jev-icon-caret); height: var(--jev-icon-caret); flex: none; color: var(--jev-text-tertiary); transition: transform var(--jev-motion-flip) var(--jev-ease-standard); }
.jev-tree-node.is-open .jev-tree-caret { transform: rotate(90deg); }
.jev-blk { display: block; margin: 0 0 var(--jev-space-4); }
.jev-blk-title { font: var(--jev-type-h3); color: var(--jev-text-primary); margin-bottom: var(--jev-space-2); }
.jev-blk-body { color: var(--jev-text-secondary); }

@keyframes jev-pip { 0%, 100% { opacity: .25; } 50% { opacity: 1; } }
@keyframes jev-head-pulse { 0%, 100% { box-shadow: 0 0 0 0 rgba(var(--jev-light-halo-rgb), var(--jev-fill)); } 50% { box-shadow: 0 0 0 5px rgba(var(--jev-light-halo-rgb), 0); } }
@keyframes jev-stage-creep { 0% { transform: translateX(-100%); } 60% { transform: translateX(120%); } 100% { transform: translateX(260%); } }
@keyframes jev-glide { from { transform: translateX(-100%); } to { transform: translateX(340%); } }
@keyframes jev-glide-dot { from { left: 0%; opacity: 0; } 15% { opacity: 1; } 85% { opacity: 1; } to { left: 100%; opacity: 0; } }
@keyframes jev-gather-arrive { from { opacity: 0; transform: translateY(12px) scale(.96); } to { opacity: 1; transform: none; } }
@keyframes jev-night-breathe { 0%, 100% { box-shadow: 0 0 0 0 rgba(var(--jev-accent-secondary-rgb), var(--jev-tint)); } 50% { box-shadow: 0 0 24px 2px rgba(var(--jev-accent-secondary-rgb), var(--jev-soft)); } }
@keyframes jev-ready-draw { to { stroke-dashoffset: 0; } }
@keyframes jev-ready-tick { to { stroke-dashoffset: 0; } }
@keyframes jev-radial-bloom { from { opacity: 0; transform: scale(.8); } to { opacity: 1; transform: none; } }
@keyframes jev-radial-ring { 0% { opacity: .6; transform: scale(.9); } 100% { opacity: 0; transform: scale(1.5); } }
@keyframes jev-grow { from { transform: scale(0); } to { transform: none; } }
@keyframes jev-send-glint { to { --jev-glint-angle: 360deg; } }
@keyframes jev-send-breathe { 0%, 100% { box-shadow: 0 0 0 0 rgba(var(--jev-accent-primary-rgb), var(--jev-soft)); } 50% { box-shadow: 0 0 0 4px rgba(var(--jev-accent-primary-rgb), var(--jev-tint)); } }
@keyframes jev-composer-breath { 0%, 100% { box-shadow: var(--jev-shadow-ambient), 0 0 0 1px var(--jev-accent-primary-tint); } 50% { box-shadow: var(--jev-shadow-ambient), 0 0 0 4px var(--jev-accent-primary-tint); } }
@keyframes jev-health-tick-draw { to { stroke-dashoffset: 0; } }

@media (prefers-reduced-motion: reduce) { .jev-nav-item, .jev-sidenav-item, .jev-hit, .jev-choices-item, .jev-suggestion, .jev-tile, .jev-tree-caret { transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-drawer, .jev-reveal, .jev-bulkbar { transition: none; animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-msg, .jev-composer:focus-within, .jev-composer-send, .jev-composer-send:hover, .jev-answer-cursor { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-live-dot, .jev-atwork-dots i, .jev-run-spinner, .jev-run-stage::after { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-health-tick, .jev-ready-mark, .jev-ready-tick { animation: none; stroke-dashoffset: 0; } }
@media (prefers-reduced-motion: reduce) { .jev-night, .jev-night.is-dreaming, .jev-daybars-bar, .jev-labelbars-bar { animation: none; transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-flow-line, .jev-glide::after, .jev-glide-dot, .jev-gather-item, .jev-notch, .jev-notch.is-current { animation: none; transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-radial, .jev-radial-ring, .jev-wake-orb { animation: none; } }

@media (max-width: 900px) { .jev-sidenav { width: 180px; } .jev-shell-content { padding: var(--jev-space-6); } }
@media (max-width: 760px) { .jev-shell { flex-direction: column; } .jev-sidenav { width: auto; flex-direction: row; overflow-x: auto; border-right: 0; border-bottom: 1px solid var(--jev-border-subtle); } .jev-sidenav-group { display: none; } }
@media (max-width: 640px) { .jev-record, .jev-transcript-line, .jev-versions-item { grid-template-columns: 1fr; } .jev-drawer { width: 100%; } }
@media (max-width: 560px) { .jev-labelbars-row { grid-template-columns: 80px 1fr 40px; } .jev-msg-bubble { max-width: 100%; } }
@media (max-width: 480px) { .jev-settings-row { flex-direction: column; align-items: stretch; } .jev-review-item { flex-direction: column; } .jev-review-actions { margin-left: 0; } }
@container (max-width: 440px) { .jev-tool { flex-wrap: wrap; } .jev-tool-state { margin-left: 0; width: 100%; } }
@container (min-width: 700px) { .jev-providers, .jev-choices { grid-template-columns: repeat(3, 1fr); } }
.jev-settings, .jev-review { container-type: inline-size; }
)CSS";

}  // namespace

// Returns the complete element, opening and closing tags included, so a caller puts it into the
// page's markup as it is and must not wrap it in another style element or serve it as a bare CSS
// file. The token sheet may stand before or after it in the page, because var() is resolved when
// styles are computed and not when the text is read. The method takes no input and has no empty
// result; apart from running out of memory on the first call, it cannot fail.
const std::string& ComponentSheet::styleElement() {
    // Built on the first call only; C++ makes other threads wait while a local static is being
    // initialised. The leading std::string is needed, since two plain char pointers cannot be
    // added. The order matters to the cascade: with equal specificity the later rule wins, so base
    // rules come before the media queries that change them. A card in a 470px window matches both
    // the 760px and the 480px query, and the later one gives it space-5 padding instead of
    // space-6. Neither CSS text may contain a closing style tag, as the HTML parser would end the
    // element there.
    static const std::string sheet = std::string("<style>") + kComponentCSS + kSceneCSS + "</style>";
    // The reference stays valid until the statics are destroyed at program exit, so a caller may
    // keep it and skip copying a text of this size. The string is const and shared by every page:
    // one that needs extra rules has to append them to its own copy or add a second style element
    // after this one, where rules of equal specificity win.
    return sheet;
}

}  // namespace jev
