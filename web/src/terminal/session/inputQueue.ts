// Keystrokes batched for a short while, so a burst of typing (or a paste
// that arrives in pieces) travels as one write command, in order. Text that
// may not wait (now()) goes at once, behind what waits. Pure: the
// timer and the sender are passed in; `waiting` hears when text starts to
// wait for the timer (true) and when it has gone (false), so the terminal
// can keep its main thread free for the send meanwhile.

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
    private readonly waiting: (waiting: boolean) => void = () => {},
  ) {}

  queue(text: string): void {
    this.buffer += text
    if (this.timer !== null) return
    this.timer = this.timers.set(() => this.flush(), inputBatchMs)
    this.waiting(true)
  }

  // Sends `text` at once, in one write with the keystrokes still waiting
  // before it.
  now(text: string): void {
    const waited = this.timer !== null
    if (waited) this.timers.clear(this.timer)
    this.timer = null
    const all = this.buffer + text
    this.buffer = ''
    try {
      if (all !== '') this.send(all)
    } finally {
      if (waited) this.waiting(false)
    }
  }

  flush(): void {
    if (this.timer !== null) this.now('')
  }
}
