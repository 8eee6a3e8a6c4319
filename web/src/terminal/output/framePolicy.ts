// Whether the terminal widget may paint a frame now.
//
// A frame of the widget costs as much as parsing tens of milliseconds of
// output, and under a flood it shows rows that are gone again a frame
// later. So while a flood lasts, the widget paints at most once every
// `floodFrameMs`: the screen still moves, and the rest of the time goes to
// taking the output in. Outside a flood every frame paints, and the first
// frame after one paints at once, so what the screen finally shows, an echo
// or a prompt, is never held back. While keystrokes wait to be sent
// (keysWaiting) no frame paints, flood or not: the key's own task would
// wait behind it. The frame is tried again every `keysRetryMs`, so it
// follows the send closely.
//
// A flood is known two ways. By the backlog: more output waits than the
// widget parses in `floodMs`. And by output being left out unparsed
// (frames a later frame paints over, lines that would scroll away, see
// watch()): then output comes faster than anyone could read frames of it,
// yet little of it waits, and in this web view a full screen of rows costs
// about 20 ms a frame, more than taking in the output it shows. That flood
// lasts for `leftOutQuietMs` after output was last left out; when that time
// is over with nothing more left out, `repaint` is called once, so the end
// of the output is on the screen at once and not only at the next flood
// frame.
//
// When the output has stopped and the widget is still taking in its end
// (ending), a frame waits for that end, `floodFrameMs` at most: painted in
// between, it would show rows the next write replaces at once, and its
// paint would hold that write, and the prompt that ends the output, back
// by as long as the paint takes. It is tried again every `keysRetryMs`.
//
// Pure: the signals, the clock and the timers are passed in; the owner
// asks delay() for each frame due and reports each frame painted through
// painted().

import { windowTimers, type PageTimers } from '../../app/pageTimers'
import type { LeaveOut } from './outputFlow'
import { frameTuning, type FrameTuning } from './tuning'

export interface FrameSignals {
  // The backlog as milliseconds of the widget's parsing.
  backlogMs(): number
  keysWaiting?(): boolean
  // Output waits to be taken in and nothing more has come for a while.
  ending?(): boolean
}

export class FramePolicy {
  private lastPaint = -Infinity
  private lastLeftOut = -Infinity
  // Since when a frame has waited for the end of the output.
  private endWaitSince: number | undefined = undefined
  private timer: unknown = undefined

  constructor(
    private readonly signals: FrameSignals,
    private readonly repaint: () => void = () => {},
    private readonly tuning: FrameTuning = frameTuning,
    private readonly timers: PageTimers = windowTimers,
    private readonly now: () => number = () => performance.now(),
  ) {}

  // A frame is due: 0 when it may paint now, otherwise the milliseconds
  // until it may.
  delay(): number {
    const { backlogMs, keysWaiting, ending } = this.signals
    if (keysWaiting?.()) return this.tuning.keysRetryMs
    if (ending?.()) {
      const now = this.now()
      this.endWaitSince ??= now
      const left = this.endWaitSince + this.tuning.floodFrameMs - now
      if (left > 0) return Math.min(this.tuning.keysRetryMs, left)
    } else {
      this.endWaitSince = undefined
    }
    if (!this.flooding() && backlogMs() <= this.tuning.floodMs) return 0
    const wait = this.lastPaint + this.tuning.floodFrameMs - this.now()
    return wait > 0 ? wait : 0
  }

  painted(): void {
    this.lastPaint = this.now()
    this.endWaitSince = undefined
  }

  // `leaveOut`, noting each time it leaves something out.
  watch(leaveOut: LeaveOut): LeaveOut {
    return (queue) => {
      const n = leaveOut(queue)
      if (n > 0) this.leftOut()
      return n
    }
  }

  // Output was left out within the last `leftOutQuietMs`.
  flooding(): boolean {
    return this.now() - this.lastLeftOut < this.tuning.leftOutQuietMs
  }

  dispose(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer)
    this.timer = undefined
  }

  private leftOut(): void {
    this.lastLeftOut = this.now()
    if (this.timer === undefined) this.wake(this.tuning.leftOutQuietMs)
  }

  private wake(ms: number): void {
    this.timer = this.timers.setTimeout(() => {
      this.timer = undefined
      const left = this.lastLeftOut + this.tuning.leftOutQuietMs - this.now()
      if (left > 0) this.wake(left)
      else this.repaint()
    }, ms)
  }
}
