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
// once no press has come for `pageScrollJoinMs`: one scroll, one frame.
//
// Nothing may overtake a scroll still waiting: another key, output, a
// paste, the wheel, a click or a resize calls flush() first, so each sees
// the widget where the presses before it put it.

import { windowTimers, type PageTimers } from '../app/pageTimers'

// Longer than WebKit takes to hand the page the next of the key events it
// has queued, shorter than a held key's repeat (30 a second), so a key
// held down still shows every page it passes.
export const pageScrollJoinMs = 20

export interface ScrolledWidget {
  readonly rows: number
  readonly buffer: { readonly active: { readonly viewportY: number; readonly baseY: number } }
  scrollLines(amount: number): void
}

// A modifier pressed alone changes nothing the scroll could overtake; the
// Shift of the next Shift+PageUp must not end the join.
const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS'])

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

  constructor(
    private readonly widget: ScrolledWidget,
    private readonly joinMs = pageScrollJoinMs,
    private readonly timers: PageTimers = windowTimers,
  ) {}

  // Every key event the widget gets, before the widget handles it. True
  // when it was a page scroll, taken here: the widget must not scroll too.
  key(event: KeyboardEvent): boolean {
    if (event.type !== 'keydown') return false
    const direction = pageDirection(event)
    if (direction === 0) {
      if (!modifierKeys.has(event.key)) this.flush()
      return false
    }
    event.preventDefault()
    event.stopPropagation()
    const { viewportY, baseY } = this.widget.buffer.active
    const from = this.target ?? viewportY
    this.target = Math.min(baseY, Math.max(0, from + direction * (this.widget.rows - 1)))
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer)
    this.timer = this.timers.setTimeout(() => {
      this.timer = undefined
      this.flush()
    }, this.joinMs)
    return true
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
