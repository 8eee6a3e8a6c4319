import { describe, expect, it } from 'vitest'
import { testTimers } from '../../app/pageTimers.testing'
import { FramePolicy } from './framePolicy'

const tuning = { floodMs: 20, floodFrameMs: 100, keysRetryMs: 4, leftOutQuietMs: 30 }

describe('FramePolicy', () => {
  it('paints every frame outside a flood, and at most once per flood frame while one lasts', () => {
    const t = testTimers()
    t.advanceTo(1000)
    let backlogMs = 0
    const policy = new FramePolicy({ backlogMs: () => backlogMs }, () => {}, tuning, t.timers, t.now)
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
      t.advanceTo(at)
      backlogMs = backlog
      expect(policy.delay(), `at ${at}`).toBe(wait)
      if (paint) policy.painted()
    }
  })
})

describe('FramePolicy while keys wait', () => {
  it('holds every frame, flood or not, until the keys have gone', () => {
    const t = testTimers()
    t.advanceTo(1000)
    let backlogMs = 0
    let keys = false
    const policy = new FramePolicy({ backlogMs: () => backlogMs, keysWaiting: () => keys }, () => {}, tuning, t.timers, t.now)
    // [time, backlog, keys waiting, wait expected]
    const steps: [number, number, boolean, number][] = [
      [1000, 0, true, 4], // an echo's frame waits for the keystroke's send
      [1004, 0, false, 0],
      [1020, 300, true, 4], // in a flood too, and the flood's own wait does not stack on it
      [1024, 300, false, 80], // then the flood's pacing from the last paint
    ]
    for (const [at, backlog, waiting, wait] of steps) {
      t.advanceTo(at)
      backlogMs = backlog
      keys = waiting
      expect(policy.delay(), `at ${at}`).toBe(wait)
      if (wait === 0) policy.painted()
    }
  })
})

describe('FramePolicy at the end of the output', () => {
  it('holds a frame while the widget takes in the end of the output, at most one flood frame long', () => {
    const t = testTimers()
    t.advanceTo(1000)
    let backlogMs = 0
    let ending = false
    const policy = new FramePolicy({ backlogMs: () => backlogMs, ending: () => ending }, () => {}, tuning, t.timers, t.now)
    // [time, backlog, ending, wait expected]; a wait of 0 paints
    const steps: [number, number, boolean, number][] = [
      [1000, 300, false, 0], // a flood's first frame
      [1050, 300, false, 50], // paced while it lasts
      [1110, 40, true, 4], // due, but the output stopped: it waits for the end, tried again soon
      [1114, 20, true, 4],
      [1118, 0, false, 0], // the end is in: it paints at once
      [1200, 30, true, 4], // a hold that lasts...
      [1296, 30, true, 4],
      [1299, 30, true, 1], // ...is over one flood frame after it began
      [1300, 30, true, 0],
      [1310, 10, false, 0], // not the end (more came): the rules before
      [1320, 300, true, 4], // the hold comes first, whatever the flood's pacing says
      [1324, 300, false, 86],
    ]
    for (const [at, backlog, end, wait] of steps) {
      t.advanceTo(at)
      backlogMs = backlog
      ending = end
      expect(policy.delay(), `at ${at}`).toBe(wait)
      if (wait === 0) policy.painted()
    }
  })

  it('holds none while keys wait: their own hold comes first and ends with them', () => {
    const t = testTimers()
    t.advanceTo(1000)
    let keys = true
    const policy = new FramePolicy({ backlogMs: () => 10, keysWaiting: () => keys, ending: () => !keys }, () => {}, tuning, t.timers, t.now)
    expect(policy.delay()).toBe(4)
    t.advanceTo(1004)
    keys = false
    expect(policy.delay()).toBe(4) // the end of the output now
    t.advanceTo(1104)
    expect(policy.delay()).toBe(0)
  })
})

describe('FramePolicy while output is left out', () => {
  it('paces as in a flood while output is being left out, however little waits', () => {
    const t = testTimers()
    t.advanceTo(1000)
    const policy = new FramePolicy({ backlogMs: () => 0 }, () => {}, { ...tuning, leftOutQuietMs: 50 }, t.timers, t.now)
    policy.watch(() => 1)(['x'])
    expect(policy.delay()).toBe(0)
    policy.painted()
    t.advanceTo(1030)
    expect(policy.delay()).toBe(70)
    t.advanceTo(1050) // nothing more left out
    expect(policy.delay()).toBe(0)
  })

  it('reports a flood while output is left out and repaints once, quietMs after the last time', () => {
    const t = testTimers()
    let repaints = 0
    const policy = new FramePolicy({ backlogMs: () => 0 }, () => repaints++, tuning, t.timers, t.now)
    let drop = 0
    const leaveOut = policy.watch((queue) => {
      queue.splice(0, drop)
      return drop
    })
    expect(policy.flooding()).toBe(false)
    leaveOut(['a'])
    expect(policy.flooding()).toBe(false) // nothing was left out
    expect(t.pending()).toBe(0)
    // [time, characters left out then, flooding after, repaints so far]
    const steps: [number, number, boolean, number][] = [
      [0, 1, true, 0],
      [20, 1, true, 0],
      [45, 1, true, 0], // 25 ms after the one before: still no repaint
      [74, 0, true, 0],
      [75, 0, false, 1], // 30 ms after the last: the end is painted
      [200, 0, false, 1],
      [210, 1, true, 1],
      [240, 0, false, 2],
    ]
    for (const [at, n, flooding, count] of steps) {
      t.advanceTo(at)
      drop = n
      leaveOut(n ? ['x'] : [])
      expect(policy.flooding(), `at ${at}`).toBe(flooding)
      expect(repaints, `at ${at}`).toBe(count)
    }
  })

  it('repaints nothing once disposed', () => {
    const t = testTimers()
    let repaints = 0
    const policy = new FramePolicy({ backlogMs: () => 0 }, () => repaints++, tuning, t.timers, t.now)
    policy.watch(() => 1)(['x'])
    policy.dispose()
    t.advanceTo(100)
    expect(repaints).toBe(0)
  })
})
