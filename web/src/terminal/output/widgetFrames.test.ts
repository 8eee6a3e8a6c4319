import { describe, expect, it } from 'vitest'
import { FramePacer } from './framePacer'
import { paceFrames, type FrameTimers } from './widgetFrames'

// A widget shaped as xterm.js's is where the pacing hooks in: its render
// service paints rows through `_renderRows`, and refresh() asks for a frame
// of rows (here painted at once, as the next animation frame would).
function fakeWidget(rows = 24) {
  const painted: [number, number][] = []
  const service = {
    _renderRows(start: number, end: number) {
      painted.push([start, end])
    },
  }
  const widget = {
    rows,
    _core: { _renderService: service },
    refresh(start: number, end: number) {
      service._renderRows(start, end)
    },
  }
  return { widget, service, painted }
}

function fakeTimers() {
  const due: { run: () => void; ms: number }[] = []
  const timers: FrameTimers = {
    setTimeout: (run, ms) => {
      const t = { run, ms }
      due.push(t)
      return t
    },
    clearTimeout: (handle) => {
      const i = due.indexOf(handle as (typeof due)[number])
      if (i >= 0) due.splice(i, 1)
    },
  }
  return { timers, due }
}

describe('paceFrames', () => {
  it('keeps the rows of a frame held back and paints them with the next one, or when the wait ends', () => {
    let clock = 0
    let backlogMs = 500
    const { widget, service, painted } = fakeWidget()
    const { timers, due } = fakeTimers()
    const pacer = new FramePacer({ backlogMs: () => backlogMs }, { floodMs: 20, floodFrameMs: 100, keysRetryMs: 4 }, () => clock)
    const restore = paceFrames(widget, pacer, timers)
    expect(restore).not.toBeNull()

    service._renderRows(0, 23) // the first frame of a flood paints
    clock = 16
    service._renderRows(20, 23) // held: 84 ms to wait
    clock = 32
    service._renderRows(5, 6)
    expect(painted).toEqual([[0, 23]])
    expect(due.map((t) => t.ms)).toEqual([84]) // one wait, not one per frame

    clock = 100
    due.shift()!.run() // the wait ends: every row held back is painted
    expect(painted).toEqual([
      [0, 23],
      [5, 23],
    ])

    clock = 120
    service._renderRows(3, 3) // held again
    backlogMs = 0
    clock = 136
    service._renderRows(10, 10) // the backlog is in: held rows go with this frame
    expect(painted.at(-1)).toEqual([3, 10])
    expect(due).toEqual([])

    restore!()
    backlogMs = 500
    service._renderRows(1, 1)
    expect(painted.at(-1)).toEqual([1, 1])
  })

  it('leaves a widget that renders some other way as it is', () => {
    const pacer = new FramePacer({ backlogMs: () => 0 })
    expect(paceFrames({ rows: 24, refresh: () => {} }, pacer)).toBeNull()
  })
})
