// Frames painted while output is being left out unparsed.
//
// While the widget is handed only the end of what arrives (frames a later
// frame paints over, lines that would scroll away), output comes faster
// than anyone could read frames of it, yet little of it waits: the frame
// pacer, which goes by the backlog, would paint at the display's rate, and
// in this web view a full screen of rows costs about 20 ms a frame, more
// than taking in the output it shows. So for `quietMs` after output was
// last left out the pacer is told a flood goes on (flooding()); when that
// time is over with nothing more left out, `repaint` is called once, so the
// end of the output is on the screen at once and not only at the pacer's
// next flood frame.
//
// Pure: the clock and the timers are passed in.

import { windowTimers, type PageTimers } from '../../app/pageTimers'
import type { LeaveOut } from './outputFlow'

export class LeftOutPacing {
  private last = -Infinity
  private timer: unknown = undefined

  constructor(
    private readonly repaint: () => void,
    private readonly quietMs = 30,
    private readonly timers: PageTimers = windowTimers,
    private readonly now: () => number = () => performance.now(),
  ) {}

  // `leaveOut`, noting each time it leaves something out.
  watch(leaveOut: LeaveOut): LeaveOut {
    return (queue) => {
      const n = leaveOut(queue)
      if (n > 0) this.leftOut()
      return n
    }
  }

  flooding(): boolean {
    return this.now() - this.last < this.quietMs
  }

  dispose(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer)
    this.timer = undefined
  }

  private leftOut(): void {
    this.last = this.now()
    if (this.timer === undefined) this.wake(this.quietMs)
  }

  private wake(ms: number): void {
    this.timer = this.timers.setTimeout(() => {
      this.timer = undefined
      const left = this.last + this.quietMs - this.now()
      if (left > 0) this.wake(left)
      else this.repaint()
    }, ms)
  }
}
