// Output flow control between the bridge and one terminal widget.
//
// The widget parses what it is given in slices between frames and calls
// back as each write has been consumed. Output is handed over at once, and
// the bridge is told to hold the next batch only while more than `highWater`
// characters wait inside the widget; the hold ends when the backlog falls to
// `lowWater`. So delivery of the next batch overlaps the widget's parsing
// (no stall per batch), the page stays responsive under a flood, and the
// back end's own brake pauses the session's reader while the page is busy.
//
// Pure: the widget's write is passed in.

export interface OutputFlowLimits {
  highWater: number
  lowWater: number
}

// The low mark leaves the widget a few hundred milliseconds of work when the
// bridge lets batches come again, more than their trip from the back end
// takes on a busy machine, so the widget does not run dry between batches.
// The bridge may still deliver the batches already on their way beyond the
// high mark: a few, so memory stays bounded.
export const defaultOutputFlowLimits: OutputFlowLimits = {
  highWater: 2 * 1024 * 1024,
  lowWater: 1024 * 1024,
}

export type WidgetWrite = (data: string, consumed: () => void) => void

export class OutputFlow {
  private pending = 0
  private waiters: (() => void)[] = []
  private disposed = false

  constructor(
    private readonly write: WidgetWrite,
    private readonly limits: OutputFlowLimits = defaultOutputFlowLimits,
  ) {}

  // Characters handed to the widget and not consumed yet.
  get backlog(): number {
    return this.pending
  }

  // Hands `data` to the widget. Returns a promise to hold the next batch
  // with, or undefined when the widget can take more at once.
  push(data: string): Promise<void> | undefined {
    if (this.disposed || data.length === 0) return undefined
    const size = data.length
    this.pending += size
    this.write(data, () => this.consumed(size))
    if (this.pending <= this.limits.highWater) return undefined
    return new Promise<void>((resolve) => this.waiters.push(resolve))
  }

  // The widget is gone: nothing it was given will be reported any more, so
  // nobody may keep waiting for it.
  dispose(): void {
    this.disposed = true
    this.pending = 0
    this.release()
  }

  private consumed(size: number): void {
    if (this.disposed) return
    this.pending = Math.max(0, this.pending - size)
    if (this.pending <= this.limits.lowWater) this.release()
  }

  private release(): void {
    const waiters = this.waiters
    this.waiters = []
    for (const resolve of waiters) resolve()
  }
}
