// Keystrokes batched for a short while, so a burst of typing (or a paste
// that arrives in pieces) travels as one write command, in order. Pure: the
// timer and the sender are passed in.

export interface InputTimers {
  set(fn: () => void, ms: number): unknown
  clear(handle: unknown): void
}

const browserTimers: InputTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

export const inputBatchMs = 10

export class InputQueue {
  private buffer = ''
  private timer: unknown = null

  // `send` returns false when there is no session to send to: the text is
  // dropped then.
  constructor(
    private readonly send: (text: string) => boolean,
    private readonly timers: InputTimers = browserTimers,
  ) {}

  queue(text: string): void {
    this.buffer += text
    if (this.timer === null) this.timer = this.timers.set(() => this.flush(), inputBatchMs)
  }

  flush(): void {
    if (this.timer !== null) {
      this.timers.clear(this.timer)
      this.timer = null
    }
    const text = this.buffer
    this.buffer = ''
    if (text !== '') this.send(text)
  }
}
