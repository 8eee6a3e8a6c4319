// The output of the running session kept for "save log": the most recent
// lines only, so a session that runs for weeks cannot grow the page's memory
// without limit. Pure.

export interface OutputCaptureLimits {
  maxLines: number
  maxChars: number
}

// Room for the scrollback the user asked for (and the screen below it), with
// a floor so a scrollback of 0 still keeps a useful tail; lines are counted
// at up to 512 characters for the character bound.
export function captureLimitsFor(scrollback: number): OutputCaptureLimits {
  const maxLines = Math.max(1000, Math.floor(scrollback) + 500)
  return { maxLines, maxChars: Math.min(256 * 1024 * 1024, Math.max(1024 * 1024, maxLines * 512)) }
}

const countLines = (text: string) => {
  let n = 0
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n++
  return n
}

export class OutputCapture {
  private chunks: { text: string; lines: number }[] = []
  private head = 0 // chunks before it have been dropped
  private lines = 0
  private chars = 0

  constructor(private limits: OutputCaptureLimits) {}

  setLimits(limits: OutputCaptureLimits): void {
    this.limits = limits
    this.trim()
  }

  clear(): void {
    this.chunks = []
    this.head = 0
    this.lines = 0
    this.chars = 0
  }

  append(text: string): void {
    if (text.length === 0) return
    const lines = countLines(text)
    this.chunks.push({ text, lines })
    this.lines += lines
    this.chars += text.length
    this.trim()
  }

  // The newest output within the limits; when older output had to go, the
  // text starts at the beginning of a line.
  text(): string {
    const all = this.chunks.slice(this.head).map((c) => c.text).join('')
    const { maxLines, maxChars } = this.limits
    let start = 0
    if (all.length > maxChars) {
      const nl = all.indexOf('\n', all.length - maxChars - 1)
      start = nl === -1 ? all.length - maxChars : nl + 1
    }
    let seen = 0
    for (let nl = all.lastIndexOf('\n'); nl >= start; nl = nl === 0 ? -1 : all.lastIndexOf('\n', nl - 1)) {
      if (++seen > maxLines) {
        start = nl + 1
        break
      }
    }
    return start === 0 ? all : all.slice(start)
  }

  // Drops whole chunks from the front while the rest still holds the limits.
  private trim(): void {
    const { maxLines, maxChars } = this.limits
    while (this.chunks.length - this.head > 1) {
      const first = this.chunks[this.head]
      if (this.lines - first.lines < maxLines && this.chars - first.text.length < maxChars) break
      this.lines -= first.lines
      this.chars -= first.text.length
      this.head++
    }
    if (this.head > 1024 && this.head * 2 > this.chunks.length) {
      this.chunks = this.chunks.slice(this.head)
      this.head = 0
    }
  }
}
