import { describe, expect, it } from 'vitest'
import { FramePacer } from './framePacer'

describe('FramePacer', () => {
  it('paints every frame outside a flood, and at most once per flood frame while one lasts', () => {
    let clock = 1000
    let backlogMs = 0
    const pacer = new FramePacer({ backlogMs: () => backlogMs }, { floodMs: 20, floodFrameMs: 100, keysRetryMs: 4 }, () => clock)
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

describe('FramePacer while keys wait', () => {
  it('holds every frame, flood or not, until the keys have gone', () => {
    let clock = 1000
    let backlogMs = 0
    let keys = false
    const pacer = new FramePacer({ backlogMs: () => backlogMs, keysWaiting: () => keys }, { floodMs: 20, floodFrameMs: 100, keysRetryMs: 4 }, () => clock)
    // [time, backlog, keys waiting, wait expected]
    const steps: [number, number, boolean, number][] = [
      [1000, 0, true, 4], // an echo's frame waits for the keystroke's send
      [1004, 0, false, 0],
      [1020, 300, true, 4], // in a flood too, and the flood's own wait does not stack on it
      [1024, 300, false, 80], // then the flood's pacing from the last paint
    ]
    for (const [at, backlog, waiting, wait] of steps) {
      clock = at
      backlogMs = backlog
      keys = waiting
      expect(pacer.delay(), `at ${at}`).toBe(wait)
      if (wait === 0) pacer.painted()
    }
  })
})

describe('FramePacer told of a flood', () => {
  it('paces as in a flood while flooding holds, however little waits', () => {
    let clock = 1000
    let flooding = true
    const pacer = new FramePacer({ backlogMs: () => 0, flooding: () => flooding }, { floodMs: 20, floodFrameMs: 100, keysRetryMs: 4 }, () => clock)
    expect(pacer.delay()).toBe(0)
    pacer.painted()
    clock = 1030
    expect(pacer.delay()).toBe(70)
    flooding = false
    expect(pacer.delay()).toBe(0)
  })
})
