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
.jev-glyph { display: inline-grid; place-items: center; width: 72px; height: 72px; color: var(--jev-light-halo); filter: drop-shadow(0 0 18px rgba(var(--jev-light-halo-rgb), var(--jev-fill))); }
.jev-glyph svg { width: 100%; height: 100%; }
.jev-glyph.breathing { animation: jev-mark-awake var(--jev-breath) var(--jev-ease-loop) infinite; animation-play-state: var(--jev-motion-play); }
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

@media (prefers-reduced-motion: reduce) { .jev-btn, .jev-chip, .jev-row, .jev-step, .jev a.jev-link, a.jev-link { transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-dot.live, .jev-dot.down { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-orbit { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-progress-bar, .jev-skeleton { animation: none; transition: none; } }
@media (prefers-reduced-motion: reduce) { .jev-card.breathing { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-scrim, .jev-backdrop, .jev-dialog, .jev-toast { animation: none; } }
@media (prefers-reduced-motion: reduce) { .jev-glyph.breathing, .jev-mark.awake, .jev-orb, .jev-spark { animation: none; } }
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

}  // namespace

const std::string& ComponentSheet::styleElement() {
    static const std::string sheet = std::string("<style>") + kComponentCSS + "</style>";
    return sheet;
}

}  // namespace jev
