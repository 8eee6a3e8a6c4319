// A tab's session log on its way to the file. Every append costs the back
// end an invocation and a file opened and closed, so under a flood one per
// batch of output would make the log the slowest part of the path. Cleaned
// text is gathered here instead and goes out as one append once `delayMs`
// have passed since the first text of the batch, or at once when the batch
// has reached `maxChars`. Texts keep their order and every character; the
// owner flushes when the log stops (a new run, the tab closed), and each
// batch names the file it was gathered for.
//
// Pure: the append and the timer are passed in.

import { windowTimers, type PageTimers } from '../../app/pageTimers'
export interface LogBatchLimits {
  delayMs: number
  maxChars: number
}

export const defaultLogBatchLimits: LogBatchLimits = {
  delayMs: 100,
  maxChars: 256 * 1024,
}

export type LogTimers = PageTimers

export type LogAppend = (path: string, content: string) => void

export class LogBatcher {
  private path: string | null = null
  private texts: string[] = []
  private chars = 0
  private timer: unknown = undefined

  constructor(
    private readonly append: LogAppend,
    private readonly limits: LogBatchLimits = defaultLogBatchLimits,
    private readonly timers: LogTimers = windowTimers,
  ) {}

  // Takes `content` for the file at `path`. Text gathered for another file
  // goes out first, so no text ever lands in the wrong file.
  add(path: string, content: string): void {
    if (content.length === 0) return
    if (this.path !== null && this.path !== path) this.flush()
    this.path = path
    this.texts.push(content)
    this.chars += content.length
    if (this.chars >= this.limits.maxChars) this.flush()
    else if (this.timer === undefined) this.timer = this.timers.setTimeout(() => this.onTimer(), this.limits.delayMs)
  }

  // Sends what has been gathered now.
  flush(): void {
    if (this.timer !== undefined) {
      this.timers.clearTimeout(this.timer)
      this.timer = undefined
    }
    const path = this.path
    if (path === null || this.texts.length === 0) return
    const content = this.texts.length === 1 ? this.texts[0] : this.texts.join('')
    this.texts = []
    this.chars = 0
    this.append(path, content)
  }

  private onTimer(): void {
    this.timer = undefined
    this.flush()
  }
}
