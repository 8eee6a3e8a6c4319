import { describe, expect, it } from 'vitest'
import { FramePacer } from './framePacer'

describe('FramePacer', () => {
  it('paints every frame outside a flood, and at most once per flood frame while one lasts', () => {
    let clock = 1000
    let backlogMs = 0
    const pacer = new FramePacer(() => backlogMs, { floodMs: 20, floodFrameMs: 100 }, () => clock)
    // [time, backlog in ms of parsing, wait expected, painted]
    const steps: [number, number, number, boolean][] = [
      [1000, 5, 0, true], // an echo: at once
      [1016, 5, 0, true],
      [1032, 300, 84, false], // a flood began: the next paint 100 ms after the last
      [1048, 300, 68, false],
      [1116, 280, 0, true],
      [1132, 260, 84, false],
      [1148, 0, 0, true], // the backlog is in: what is left paints at once
      [1164, 0, 0, true],
    ]
    for (const [at, backlog, wait, paint] of steps) {
      clock = at
      backlogMs = backlog
      expect(pacer.delay(), `at ${at}`).toBe(wait)
      if (paint) pacer.painted()
    }
  })
})
