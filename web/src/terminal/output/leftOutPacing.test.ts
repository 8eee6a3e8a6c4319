import { describe, expect, it } from 'vitest'
import { LeftOutPacing } from './leftOutPacing'
import { testTimers } from '../../app/pageTimers.testing'

describe('LeftOutPacing', () => {
  it('reports a flood while output is left out and repaints once, quietMs after the last time', () => {
    const t = testTimers()
    let repaints = 0
    const pacing = new LeftOutPacing(() => repaints++, 30, t.timers, t.now)
    let drop = 0
    const leaveOut = pacing.watch((queue) => {
      queue.splice(0, drop)
      return drop
    })
    expect(pacing.flooding()).toBe(false)
    leaveOut(['a'])
    expect(pacing.flooding()).toBe(false) // nothing was left out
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
      expect(pacing.flooding(), `at ${at}`).toBe(flooding)
      expect(repaints, `at ${at}`).toBe(count)
    }
  })

  it('repaints nothing once disposed', () => {
    const t = testTimers()
    let repaints = 0
    const pacing = new LeftOutPacing(() => repaints++, 30, t.timers, t.now)
    pacing.watch(() => 1)(['x'])
    pacing.dispose()
    t.advanceTo(100)
    expect(repaints).toBe(0)
  })
})
