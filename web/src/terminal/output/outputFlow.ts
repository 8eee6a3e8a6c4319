// Output flow control between the bridge and one terminal widget.
//
// The widget parses each write whole, in a task of its own, and paints a
// frame between tasks; it calls back as each write has been consumed. A
// frame costs as much as parsing several hundred kilobytes, so a flood
// handed over in the pieces it arrives in spends most of its time painting
// frames nobody can read. Output therefore waits here while the widget is
// busy and goes over in one write at a time: everything that waited,
// joined, up to what the widget parses in about `writeMs` at the speed
// measured on the last writes (`minWrite` to `maxWrite` characters); a
// longer text is cut, after a line feed where one is near the cut. A write
// that finds the widget idle goes over at once, so an echo is never
// delayed.
//
// The widget parses a write in one task of the page's main thread, and a
// key pressed meanwhile waits for that task to end: in the web process,
// where the key event comes in, and again in the input batch's timer,
// which sends it. So a text that arrived whole is still handed over in
// writes of that size, and while keystrokes wait to be sent no new write
// goes over (inputWaiting): an interrupt typed into a flood leaves when
// its batch is due, not after the writes that came due meanwhile.
//
// The bridge is told to hold the next batch only while more than
// `highWater` characters wait (here and inside the widget), or more than
// the widget parses in `holdMs` at the measured speed, whichever is less;
// the hold ends when the backlog falls to `lowWater` (or half the time
// bound). What waits on the page is so bounded by time as well as by size:
// on slow output (many short lines) a byte bound alone lets seconds of
// work pile up, which a Ctrl+C then has to wait for. The floors under the
// time bound are two of the largest writes (and one for the release): a
// flood needs that much in hand for the lines it would only scroll out of
// the scrollback again to be left out unparsed (leaveOut), and with them
// left out what waits costs little to get through. So delivery of the next batch
// overlaps the widget's parsing (no stall per batch), the page stays
// responsive under a flood, and the back end's own brake, which measures
// the page's speed by when batches are let go, pauses the session's reader
// while the page is busy.
//
// While a flood is being left out, the end that is left after a leave-out
// waits a little for what follows it (`tailWaitMs` at most, and only while
// more keeps coming within `tailQuietMs`): the next arrival usually brings
// enough lines, or frames, to leave that end out as well. Handed over at
// once, it would be parsed only for the next end to scroll it away, and
// the widget would spend the whole flood parsing ends nobody sees, a key
// pressed meanwhile waiting behind each of them. The screen of a flood
// shows a frame every 100 ms at most anyway (leftOutPacing.ts); when the
// output stops, the end goes over once `tailQuietMs` has passed with
// nothing new.
//
// Once the widget has consumed a write, the next goes over through
// `nextTask`: in the page, a task of its own, so that a key event that came
// in meanwhile is handled first and its hold (inputWaiting) applies to the
// next write, rather than finding a write handed over already and waiting
// for its parse (see widgetWrites.ts, which has the widget parse a write
// where it is handed over). By default the next write goes over at once.
//
// Pure: the widget's write, the clock and the timers are passed in; the
// owner reports each frame the widget paints through noteFrame().

import { windowTimers, type PageTimers } from '../../app/pageTimers'

export interface OutputFlowLimits {
  highWater: number
  lowWater: number
  minWrite: number
  maxWrite: number
  writeMs: number
  holdMs: number
  tailWaitMs: number
  tailQuietMs: number
}

// The low mark leaves the widget some tens of milliseconds of work when the
// bridge lets batches come again, more than their trip from the back end
// takes on a busy machine, so the widget does not run dry between batches;
// the high mark is what a Ctrl+C in a flood waits for on the page.
// The bridge may still deliver the batches already on their way beyond the
// high mark: a few, so memory stays bounded. A write of `writeMs` and the
// frame after it keep the page's main thread well under 100 ms at a time,
// even when the speed drops to a third between two writes; the largest
// write is half the low mark, so the next one is already waiting when it
// has been parsed.
export const defaultOutputFlowLimits: OutputFlowLimits = {
  highWater: 2 * 1024 * 1024,
  lowWater: 1024 * 1024,
  minWrite: 16 * 1024,
  maxWrite: 512 * 1024,
  writeMs: 20,
  holdMs: 100,
  tailWaitMs: 100,
  tailQuietMs: 3,
}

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

// Writes shorter than this say little about the widget's speed.
const measuredWrite = 16 * 1024
// Characters per millisecond assumed before a write has been measured: a
// slow machine's speed, so the first writes of a flood stay short.
const initialSpeed = 10_000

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
    this.limits = options.limits ?? defaultOutputFlowLimits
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
