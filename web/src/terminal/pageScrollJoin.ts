// Shift+PageUp and Shift+PageDown, joined into one scroll while they come
// faster than a person reads pages.
//
// The widget scrolls by a page less a line on each press and repaints every
// row of the screen at the next frame. WebKitGTK hands the page one key
// event at a time, the next only once the last was handled; when a frame is
// painted in between (a full screen of rows costs tens of milliseconds on a
// software rasteriser), the keys still queued wait behind it, so a burst of
// presses (a held key's repeat catching up, a person leaning on the key)
// was painted page by page and took a second to settle. Here each press
// only moves a target, clamped to the scrollback at every step exactly as
// the widget clamps each of its own scrolls, and the widget scrolls to it
// once: one scroll, one frame.
//
// When the joined scroll is applied:
// - at the release of Shift (or of any key but the page keys): the presses
//   it held are over, and waiting longer would only delay the frame;
// - at a press made a key repeat's time after the one before (the event's
//   time stamp is when the key was pressed, not when the page got it): a
//   held key, or a person pressing again, shows the page before it first;
// - otherwise once no key event of the presses has come for
//   `pageScrollJoinMs` (Shift still held after the last press).
// The time stamps tell presses made together (a burst queued in the view)
// from presses made one by one, however late the view hands them over: a
// stall in the hand-over no longer splits a burst into two frames.
//
// Where the window can take these presses before the view (the GTK
// window does while a terminal has the keyboard), they come already joined,
// without the trips: steps() applies them.
//
// Nothing may overtake a scroll still waiting: another key, output, a
// paste, the wheel, a click or a resize calls flush() first, so each sees
// the widget where the presses before it put it.

import { windowTimers, type PageTimers } from '../app/pageTimers'

// Longer than WebKit takes to hand the page the next of the key events it
// has queued, also on a busy machine, and about two frames: a press with
// Shift still held is painted that late at most.
export const pageScrollJoinMs = 30

// Presses made at least this far apart are separate steps: shorter than a
// held key's repeat (25 to 40 a second) and than a person's presses, longer
// than the presses a program or a queue hands over together.
export const pageStepGapMs = 20

export interface ScrolledWidget {
  readonly rows: number
  readonly buffer: { readonly active: { readonly viewportY: number; readonly baseY: number } }
  scrollLines(amount: number): void
}

// A modifier pressed alone changes nothing the scroll could overtake; the
// Shift of the next Shift+PageUp must not end the join.
const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS'])

function isPageKey(event: KeyboardEvent): boolean {
  return event.key === 'PageUp' || event.key === 'PageDown'
}

// -1 for a page up, 1 for a page down, 0 for any other key; the same keys
// the widget scrolls by itself (any press of the page keys with Shift).
function pageDirection(event: KeyboardEvent): number {
  if (!event.shiftKey) return 0
  if (event.key === 'PageUp') return -1
  if (event.key === 'PageDown') return 1
  return 0
}

export class PageScrollJoin {
  // The viewport's first line once every press so far is applied; null
  // while nothing waits.
  private target: number | null = null
  private timer: unknown = undefined
  // When the last press joined was made (its event's time stamp).
  private lastPressAt = 0

  constructor(
    private readonly widget: ScrolledWidget,
    private readonly joinMs = pageScrollJoinMs,
    private readonly timers: PageTimers = windowTimers,
    private readonly stepGapMs = pageStepGapMs,
  ) {}

  // Every key event the widget gets, before the widget handles it. True
  // when it was a page scroll, taken here: the widget must not scroll too.
  key(event: KeyboardEvent): boolean {
    if (event.type === 'keyup') {
      // The release of a page key is part of the presses; any other
      // release (Shift's above all) ends them.
      if (isPageKey(event)) this.restartTimer()
      else this.flush()
      return false
    }
    if (event.type !== 'keydown') return false
    const direction = pageDirection(event)
    if (direction === 0) {
      if (!modifierKeys.has(event.key)) this.flush()
      return false
    }
    event.preventDefault()
    event.stopPropagation()
    if (this.target !== null && event.timeStamp - this.lastPressAt >= this.stepGapMs) this.flush()
    this.lastPressAt = event.timeStamp
    const { viewportY, baseY } = this.widget.buffer.active
    const from = this.target ?? viewportY
    this.target = Math.min(baseY, Math.max(0, from + direction * (this.widget.rows - 1)))
    this.restartTimer()
    return true
  }

  private restartTimer(): void {
    if (this.target === null) return
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer)
    this.timer = this.timers.setTimeout(() => {
      this.timer = undefined
      this.flush()
    }, this.joinMs)
  }

  // Presses taken before the view (the window hands over those that came
  // together, oldest first: `count` pages up or down a step), applied at
  // once after any still waiting, with the same clamping as key().
  steps(steps: readonly { up: boolean; count: number }[]): void {
    const { viewportY, baseY } = this.widget.buffer.active
    let target = this.target ?? viewportY
    for (const { up, count } of steps) {
      if (typeof up !== 'boolean' || !Number.isFinite(count) || count < 1) continue
      const by = Math.floor(count) * (this.widget.rows - 1)
      target = Math.min(baseY, Math.max(0, target + (up ? -by : by)))
    }
    this.target = target
    this.flush()
  }

  // Applies the presses still waiting, at once.
  flush(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer)
    this.timer = undefined
    if (this.target === null) return
    const by = this.target - this.widget.buffer.active.viewportY
    this.target = null
    if (by !== 0) this.widget.scrollLines(by)
  }

  dispose(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer)
    this.timer = undefined
    this.target = null
  }
}
