// For tests of the modules that wait: one-shot timers on a clock of the
// test's own, run in the order they come due as the clock moves on, each
// with the clock at the time it was due.
import type { PageTimers } from './pageTimers'

export function testTimers() {
  let clock = 0
  let due: { at: number; run: () => void }[] = []
  const timers: PageTimers = {
    setTimeout: (run, ms) => {
      const t = { at: clock + ms, run }
      due.push(t)
      return t
    },
    clearTimeout: (t) => {
      due = due.filter((d) => d !== t)
    },
  }
  const advanceTo = (end: number) => {
    for (;;) {
      const next = due.filter((d) => d.at <= end).sort((a, b) => a.at - b.at)[0]
      if (!next) break
      due = due.filter((d) => d !== next)
      clock = next.at
      next.run()
    }
    clock = end
  }
  return {
    timers,
    now: () => clock,
    advance: (ms: number) => advanceTo(clock + ms),
    advanceTo,
    pending: () => due.length,
  }
}
