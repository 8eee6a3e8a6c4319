import { describe, expect, it } from 'vitest'
import { testTimers } from '../../app/pageTimers.testing'
import { FramePolicy } from './framePolicy'
import { paceFrames } from './widgetFrames'
import type { RowPainting } from './widgetInsides'

// A widget whose render service paints each frame's rows through a method
// the pacing stands in front of, as xterm.js's does (the door to it is
// checked against the real widget in widgetInsides.canary.test.ts), and
// whose refresh() asks for a frame of rows (here painted at once, as the
// next animation frame would).
function fakeWidget(rows = 24) {
  const painted: [number, number][] = []
  const own = (start: number, end: number) => {
    painted.push([start, end])
  }
  let current = own
  const door: RowPainting = {
    paint: own,
    divert(frame) {
      current = frame
      return () => {
        current = own
      }
    },
  }
  const frame = (start: number, end: number) => current(start, end)
  const widget = { rows, refresh: frame }
  return { widget, door, frame, painted }
}

const tuning = { floodMs: 20, floodFrameMs: 100, keysRetryMs: 4, leftOutQuietMs: 30 }

describe('paceFrames', () => {
  it('keeps the rows of a frame held back and paints them with the next one, or when the wait ends', () => {
    const t = testTimers()
    let backlogMs = 500
    const { widget, door, frame, painted } = fakeWidget()
    const policy = new FramePolicy({ backlogMs: () => backlogMs }, () => {}, tuning, t.timers, t.now)
    const restore = paceFrames(widget, door, policy, t.timers)

    frame(0, 23) // the first frame of a flood paints
    t.advanceTo(16)
    frame(20, 23) // held: 84 ms to wait
    t.advanceTo(32)
    frame(5, 6)
    expect(painted).toEqual([[0, 23]])
    expect(t.pending()).toBe(1) // one wait, not one per frame
    t.advanceTo(99)
    expect(painted).toEqual([[0, 23]])

    t.advanceTo(100) // the wait ends: every row held back is painted
    expect(painted).toEqual([
      [0, 23],
      [5, 23],
    ])

    t.advanceTo(120)
    frame(3, 3) // held again
    backlogMs = 0
    t.advanceTo(136)
    frame(10, 10) // the backlog is in: held rows go with this frame
    expect(painted.at(-1)).toEqual([3, 10])
    expect(t.pending()).toBe(0)

    restore()
    backlogMs = 500
    frame(1, 1)
    expect(painted.at(-1)).toEqual([1, 1])
  })
})
