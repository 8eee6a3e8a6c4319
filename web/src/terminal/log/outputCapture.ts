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

// The text lives in one ring of UTF-16 code units that grows up to the
// character bound and is then overwritten in place, rather than as the
// strings it came in: a string kept for the newest megabytes of output
// outlives the young generation of the page's garbage collector and dies
// old, and nothing collects the old generation once the page goes idle, so
// after a flood the page kept all it had grown to. Copied into the ring,
// every output text dies young.
export class OutputCapture {
  private ring = new Uint16Array(0)
  private start = 0 // where the oldest kept character is
  private length = 0 // characters kept
  private dropped = false // older output has been overwritten

  constructor(private limits: OutputCaptureLimits) {}

  setLimits(limits: OutputCaptureLimits): void {
    const kept = this.text(false)
    this.limits = limits
    this.clear()
    this.append(kept)
  }

  clear(): void {
    this.ring = new Uint16Array(0)
    this.start = 0
    this.length = 0
    this.dropped = false
  }

  append(text: string): void {
    if (text.length === 0) return
    const { maxChars } = this.limits
    // Only the newest maxChars characters of a long text can be kept.
    const from = Math.max(0, text.length - maxChars)
    if (from > 0) this.dropped = true
    const n = text.length - from
    this.reserve(Math.min(maxChars, this.length + n))
    const cap = this.ring.length
    let at = (this.start + this.length) % cap
    for (let i = from; i < text.length; i++) {
      this.ring[at] = text.charCodeAt(i)
      if (++at === cap) at = 0
    }
    const total = this.length + n
    if (total > cap) {
      this.dropped = true
      this.start = (this.start + total - cap) % cap
      this.length = cap
    } else {
      this.length = total
    }
  }

  // The newest output within the limits; when older output had to go, the
  // text starts at the beginning of a line.
  text(limitLines = true): string {
    const first = Math.min(this.length, this.ring.length - this.start)
    let units = this.ring.subarray(this.start, this.start + first)
    if (first < this.length) {
      // Decoded in one piece: the ring's end may split a surrogate pair.
      units = new Uint16Array(this.length)
      units.set(this.ring.subarray(this.start, this.start + first), 0)
      units.set(this.ring.subarray(0, this.length - first), first)
    }
    const all = decode(units)
    let start = 0
    if (this.dropped) {
      const nl = all.indexOf('\n')
      start = nl === -1 ? all.length : nl + 1
    }
    if (limitLines) {
      let seen = 0
      for (let nl = all.lastIndexOf('\n'); nl >= start; nl = nl === 0 ? -1 : all.lastIndexOf('\n', nl - 1)) {
        if (++seen > this.limits.maxLines) {
          start = nl + 1
          break
        }
      }
    }
    return start === 0 ? all : all.slice(start)
  }

  // Room for `size` characters, in order from index 0: the ring doubles as
  // it fills, up to the bound.
  private reserve(size: number): void {
    if (size <= this.ring.length) return
    const cap = Math.min(this.limits.maxChars, Math.max(size, this.ring.length * 2, 4096))
    const grown = new Uint16Array(cap)
    const first = Math.min(this.length, this.ring.length - this.start)
    grown.set(this.ring.subarray(this.start, this.start + first), 0)
    grown.set(this.ring.subarray(0, this.length - first), first)
    this.ring = grown
    this.start = 0
  }
}

const utf16 = new TextDecoder('utf-16le')
// Lone surrogates (a pair split by the bound) come out as U+FFFD.
const decode = (units: Uint16Array) => (units.length === 0 ? '' : utf16.decode(units))
