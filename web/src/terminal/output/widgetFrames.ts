// Paces the frames of one xterm.js terminal by its FramePolicy.
//
// xterm.js paints the rows that changed on the next animation frame, every
// frame, and offers no way to skip one; its render service paints each
// frame's rows through a method this stands in front of (widgetInsides.ts).
// A frame the policy holds back keeps its rows, and they are painted with
// the next frame that is let through, or by a refresh asked for when the
// policy's wait ends. So no change is ever left unpainted.

import { windowTimers, type PageTimers } from '../../app/pageTimers'
import type { FramePolicy } from './framePolicy'
import type { RowPainting } from './widgetInsides'

export interface PacedWidget {
  readonly rows: number
  refresh(start: number, end: number): void
}

// Returns a function that puts the widget's own frames back.
export function paceFrames(widget: PacedWidget, rows: RowPainting, policy: FramePolicy, timers: PageTimers = windowTimers): () => void {
  let start = Infinity
  let end = -Infinity
  let timer: unknown = undefined

  const restore = rows.divert((from: number, to: number) => {
    start = Math.min(start, from)
    end = Math.max(end, to)
    const wait = policy.delay()
    if (wait > 0) {
      if (timer === undefined) {
        timer = timers.setTimeout(() => {
          timer = undefined
          if (end >= start) widget.refresh(Math.max(0, start), Math.min(end, widget.rows - 1))
        }, Math.ceil(wait))
      }
      return
    }
    if (timer !== undefined) {
      timers.clearTimeout(timer)
      timer = undefined
    }
    const painted = [start, end] as const
    start = Infinity
    end = -Infinity
    policy.painted()
    rows.paint(painted[0], painted[1])
  })

  return () => {
    if (timer !== undefined) timers.clearTimeout(timer)
    timer = undefined
    restore()
  }
}
