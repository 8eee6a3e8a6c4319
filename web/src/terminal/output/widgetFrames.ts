// Paces the frames of one xterm.js terminal by a FramePacer.
//
// xterm.js paints the rows that changed on the next animation frame, every
// frame, and offers no way to skip one. Its render service calls its own
// `_renderRows(start, end)` for each frame (through `this`, so the
// instance's property can stand in front of it): a frame the pacer holds
// back keeps its rows, and they are painted with the next frame that is
// let through, or by a refresh asked for when the pacer's wait ends. So
// no change is ever left unpainted. Where the widget lacks that method (a
// version that renders differently), frames are left as they are.

import { windowTimers, type PageTimers } from '../../app/pageTimers'
import type { FramePacer } from './framePacer'

interface RenderService {
  _renderRows(start: number, end: number): void
}

export interface PacedWidget {
  readonly rows: number
  refresh(start: number, end: number): void
}

export type FrameTimers = PageTimers

function renderServiceOf(widget: PacedWidget): RenderService | null {
  const service = (widget as unknown as { _core?: { _renderService?: unknown } })._core?._renderService
  if (!service || typeof (service as RenderService)._renderRows !== 'function') return null
  return service as RenderService
}

// Returns a function that puts the widget's own frames back, or null when
// the widget cannot be paced.
export function paceFrames(widget: PacedWidget, pacer: FramePacer, timers: FrameTimers = windowTimers): (() => void) | null {
  const service = renderServiceOf(widget)
  if (!service) return null
  const paint = service._renderRows
  let start = Infinity
  let end = -Infinity
  let timer: unknown = undefined

  service._renderRows = (from: number, to: number) => {
    start = Math.min(start, from)
    end = Math.max(end, to)
    const wait = pacer.delay()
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
    const rows = [start, end] as const
    start = Infinity
    end = -Infinity
    pacer.painted()
    paint.call(service, rows[0], rows[1])
  }

  return () => {
    if (timer !== undefined) timers.clearTimeout(timer)
    timer = undefined
    service._renderRows = paint
  }
}
