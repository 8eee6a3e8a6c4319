// Output flow control between the bridge and one terminal widget: output
// waits here while the widget is busy and goes over one write at a time,
// sized to the widget's measured speed; the bridge is held while too much
// waits. Why each part is as it is: README.md beside this file; the numbers:
// tuning.ts.
//
// Pure: the widget's write, the clock and the timers are passed in; the
// owner reports each frame the widget paints through noteFrame().

import { windowTimers, type PageTimers } from '../../app/pageTimers'
import { flowTuning, initialSpeed, measuredWrite, type FlowTuning } from './tuning'

// The flow's numbers (see tuning.ts).
export type OutputFlowLimits = FlowTuning

export type WidgetWrite = (data: string, consumed: () => void) => void

export interface OutputFlowOptions {
  limits?: OutputFlowLimits
  now?: () => number
  leaveOut?: LeaveOut
  timers?: PageTimers
  nextTask?: (run: () => void) => void
}

// Leaves out the start of what waits that the widget need not parse (see
// evictedOutput.ts); returns how many characters went.
export type LeaveOut = (queue: string[]) => number

// Where a text longer than a write is cut: after the last line feed in the
// second half of the write, else at its length, never between the two
// halves of a surrogate pair.
function cutAt(text: string, size: number): number {
  const lineEnd = text.lastIndexOf('\n', size - 1)
  if (lineEnd >= size / 2) return lineEnd + 1
  const code = text.charCodeAt(size - 1)
  return code >= 0xd800 && code <= 0xdbff ? size - 1 : size
}

export class OutputFlow {
  private queue: string[] = []
  private queued = 0
  private inWidget = 0 // characters of the write the widget has not consumed
  // The next write goes over in a task to come (nextTask): until then the
  // widget counts as busy, so a write parsed where it is handed over is not
  // followed by another in the same task.
  private nextDue = false
  private speed = initialSpeed
  private lastFrame = -Infinity
  private waiters: (() => void)[] = []
  private disposed = false
  private inputHeld = false
  // Output came since the leave-out last looked: what waits can only lose
  // more of its start once more has come behind it.
  private arrived = false
  private lastArrival = -Infinity
  // Since when the end left by a leave-out waits for what follows; -1 when
  // nothing waits so.
  private tailSince = -1
  private tailTimer: unknown = undefined

  private readonly limits: OutputFlowLimits
  private readonly now: () => number
  private readonly leaveOut: LeaveOut
  private readonly timers: PageTimers
  private readonly nextTask: (run: () => void) => void

  constructor(
    private readonly write: WidgetWrite,
    options: OutputFlowOptions = {},
  ) {
    this.limits = options.limits ?? flowTuning
    this.now = options.now ?? (() => performance.now())
    this.leaveOut = options.leaveOut ?? (() => 0)
    this.timers = options.timers ?? windowTimers
    this.nextTask = options.nextTask ?? ((run) => run())
  }

  // Characters given and not consumed yet, waiting here or in the widget.
  get backlog(): number {
    return this.queued + this.inWidget
  }

  // The backlog as milliseconds of the widget's parsing.
  get backlogMs(): number {
    return this.backlog / this.speed
  }

  // Output waits and none has come for `tailQuietMs`, the gap between
  // batches of a flood: what waits is the end of the output.
  get ending(): boolean {
    return this.backlog > 0 && this.now() - this.lastArrival >= this.limits.tailQuietMs
  }

  // Takes `data` for the widget. Returns a promise to hold the next batch
  // with, or undefined when more can come at once.
  push(data: string): Promise<void> | undefined {
    if (this.disposed || data.length === 0) return undefined
    this.queue.push(data)
    this.queued += data.length
    this.arrived = true
    this.lastArrival = this.now()
    if (this.idle) this.handOver()
    if (this.backlog <= this.highWater()) return undefined
    return new Promise<void>((resolve) => this.waiters.push(resolve))
  }

  // The widget has painted a frame: the next write's parsing starts after
  // it, so its time is not counted as parsing.
  noteFrame(): void {
    this.lastFrame = this.now()
  }

  // Keystrokes wait to be sent (true) or have gone (false). Meanwhile the
  // widget finishes the write it has and gets no new one.
  inputWaiting(waiting: boolean): void {
    this.inputHeld = waiting
    if (!waiting && this.idle) this.handOver()
  }

  // The widget is gone: nothing it was given will be reported any more, so
  // nobody may keep waiting for it.
  dispose(): void {
    this.disposed = true
    if (this.tailTimer !== undefined) this.timers.clearTimeout(this.tailTimer)
    this.tailTimer = undefined
    this.queue = []
    this.queued = 0
    this.inWidget = 0
    this.release()
  }

  // Nothing in the widget and no hand-over on its way: a write may go over.
  private get idle(): boolean {
    return this.inWidget === 0 && !this.nextDue && !this.disposed
  }

  // The size of the next write, in characters.
  private writeSize(): number {
    const { minWrite, maxWrite, writeMs } = this.limits
    return Math.min(maxWrite, Math.max(minWrite, Math.round(this.speed * writeMs)))
  }

  private handOver(): void {
    if (this.inputHeld) return
    if (this.arrived) {
      this.arrived = false
      const left = this.leaveOut(this.queue)
      this.queued -= left
      if (left > 0 && this.tailSince < 0) this.tailSince = this.now()
    }
    if (this.queue.length === 0 || this.tailWaits()) return
    const size = this.writeSize()
    let data: string
    if (this.queue[0].length > size) {
      // In pieces of about the same length, none much shorter than a
      // write: a short remainder would cost a task of its own.
      const first = this.queue[0]
      const cut = cutAt(first, Math.ceil(first.length / Math.ceil(first.length / size)))
      data = first.slice(0, cut)
      this.queue[0] = first.slice(cut)
    } else {
      let n = 1
      let length = this.queue[0].length
      while (n < this.queue.length && length + this.queue[n].length <= size) length += this.queue[n++].length
      const taken = this.queue.splice(0, n)
      data = n === 1 ? taken[0] : taken.join('')
    }
    const length = data.length
    this.queued -= length
    this.inWidget = length
    const handedAt = this.now()
    this.write(data, () => this.consumed(length, handedAt))
  }

  private consumed(length: number, handedAt: number): void {
    if (this.disposed) return
    this.inWidget = 0
    // From the hand-over, or from the frame painted since: the widget
    // parses a write after the frames that were due.
    // A slower write counts at once, so the next one is short enough; a
    // faster one raises the estimate by half at most, so one lucky write
    // does not make the next one long.
    const took = this.now() - Math.max(handedAt, this.lastFrame)
    if (length >= measuredWrite && took > 0) this.speed = Math.min(length / took, this.speed * 1.5)
    if (this.queue.length === 0) {
      if (this.backlog <= this.lowWater()) this.release()
      return
    }
    this.nextDue = true
    this.nextTask(() => {
      this.nextDue = false
      if (this.disposed) return
      this.handOver()
      if (this.backlog <= this.lowWater()) this.release()
    })
  }

  // Whether the end left by a leave-out still waits for what follows; when
  // it does, a timer comes back for it.
  private tailWaits(): boolean {
    if (this.tailSince < 0) return false
    const { tailWaitMs, tailQuietMs } = this.limits
    // Nothing can arrive while the widget parses, so the quiet time counts
    // from when the end began to wait at the earliest.
    const until = Math.min(this.tailSince + tailWaitMs, Math.max(this.lastArrival, this.tailSince) + tailQuietMs)
    const wait = until - this.now()
    if (wait <= 0) {
      this.tailSince = -1
      return false
    }
    if (this.tailTimer === undefined) {
      this.tailTimer = this.timers.setTimeout(() => {
        this.tailTimer = undefined
        if (this.idle) this.handOver()
      }, Math.ceil(wait))
    }
    return true
  }

  // The time bound never goes under two of the largest writes: the next
  // write is always waiting when one has been parsed, and a flood has
  // enough in hand for the lines it would only scroll out again to be left
  // out unparsed (leaveOut), which is what makes long floods cheap.
  private highWater(): number {
    const { highWater, maxWrite, holdMs } = this.limits
    return Math.min(highWater, Math.max(2 * maxWrite, this.speed * holdMs))
  }

  private lowWater(): number {
    const { lowWater, maxWrite, holdMs } = this.limits
    return Math.min(lowWater, Math.max(maxWrite, (this.speed * holdMs) / 2))
  }

  private release(): void {
    const waiters = this.waiters
    this.waiters = []
    for (const resolve of waiters) resolve()
  }
}
