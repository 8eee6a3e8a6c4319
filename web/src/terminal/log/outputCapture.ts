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

// The text lives in one ring of code units that grows as output comes and
// is then overwritten in place, rather than as the strings it came in: a
// string kept for the newest megabytes of output outlives the young
// generation of the page's garbage collector and dies old, and nothing
// collects the old generation once the page goes idle, so after a flood the
// page kept all it had grown to. Copied into the ring, every output text
// dies young.
//
// The ring holds only what a save would give: lines older than the newest
// maxLines are let go as they scroll past, not kept up to the character
// bound, so a tab whose scrollback is full of short lines holds those lines
// and no more. It holds a byte per character until a character beyond
// Latin-1 comes (most terminal output never has one), two from then on.
export class OutputCapture {
  private ring: Uint8Array | Uint16Array = new Uint8Array(0)
  private start = 0 // where the oldest kept character is
  private length = 0 // characters kept
  private total = 0 // characters appended since the last clear
  // Where the kept line breaks are in the stream (positions since the last
  // clear), oldest first, in a ring of their own.
  private breaks = new Float64Array(0)
  private firstBreak = 0
  private breakCount = 0
  // Older output was let go in the middle of a line: what follows up to the
  // next line break is let go too.
  private skipping = false

  constructor(private limits: OutputCaptureLimits) {}

  setLimits(limits: OutputCaptureLimits): void {
    const kept = this.text()
    this.limits = limits
    this.clear()
    this.append(kept)
  }

  clear(): void {
    this.ring = new Uint8Array(0)
    this.start = 0
    this.length = 0
    this.total = 0
    this.breaks = new Float64Array(0)
    this.firstBreak = 0
    this.breakCount = 0
    this.skipping = false
  }

  // Keeps the newest maxLines lines, and once more than maxChars characters
  // have come, only what follows the first line break among the newest
  // maxChars of them: the text starts at the beginning of a line.
  append(text: string): void {
    if (text.length === 0) return
    const { maxChars, maxLines } = this.limits
    // Only the newest maxChars characters of a long text can be kept.
    let from = 0
    if (text.length > maxChars) {
      from = text.length - maxChars
      this.total += from
      this.dropKept()
      this.skipping = true
    }
    for (let i = from; i < text.length; i++) {
      const unit = text.charCodeAt(i)
      const at = this.total++
      if (this.skipping) {
        if (unit === LF) this.skipping = false
        continue
      }
      if (this.total > maxChars && this.length + 1 >= maxChars) {
        // Too much for the bound: the text now starts after the first line
        // break among the newest maxChars characters.
        const oldest = this.total - maxChars
        while (this.breakCount > 0 && this.breakAt(0) < oldest) this.shiftBreak()
        if (this.breakCount > 0) {
          this.dropTo(this.shiftBreak() + 1, at)
        } else {
          this.dropKept()
          if (unit !== LF) this.skipping = true
          continue
        }
      }
      this.put(unit)
      if (unit === LF) {
        this.pushBreak(at)
        if (this.breakCount > maxLines) this.dropTo(this.shiftBreak() + 1, at + 1)
      }
    }
  }

  // The kept output: the newest lines within the limits, from the start of
  // a line once older output had to go.
  text(): string {
    if (this.length === 0) return ''
    const first = Math.min(this.length, this.ring.length - this.start)
    const units = new Uint16Array(this.length)
    units.set(this.ring.subarray(this.start, this.start + first), 0)
    units.set(this.ring.subarray(0, this.length - first), first)
    return decode(units)
  }

  private put(unit: number): void {
    if (unit > 0xff && this.ring instanceof Uint8Array) this.regrow(this.ring.length, Uint16Array)
    if (this.length === this.ring.length) this.regrow(Math.max(this.length * 2, 4096), this.ring.constructor as RingType)
    let at = this.start + this.length
    if (at >= this.ring.length) at -= this.ring.length
    this.ring[at] = unit
    this.length++
  }

  // The kept characters, in order from index 0, in a ring of `size` (never
  // above the bound) and of the given width.
  private regrow(size: number, type: RingType): void {
    const cap = Math.max(this.length, Math.min(this.limits.maxChars, size))
    const grown = new type(cap)
    const first = Math.min(this.length, this.ring.length - this.start)
    grown.set(this.ring.subarray(this.start, this.start + first), 0)
    grown.set(this.ring.subarray(0, this.length - first), first)
    this.ring = grown
    this.start = 0
  }

  // Lets go of everything before stream position `position`, the kept
  // characters ending before position `end`.
  private dropTo(position: number, end: number): void {
    const n = this.length - (end - position)
    this.start = (this.start + n) % Math.max(1, this.ring.length)
    this.length -= n
  }

  private dropKept(): void {
    this.start = 0
    this.length = 0
    this.firstBreak = 0
    this.breakCount = 0
  }

  private breakAt(k: number): number {
    return this.breaks[(this.firstBreak + k) % this.breaks.length]
  }

  private shiftBreak(): number {
    const position = this.breakAt(0)
    this.firstBreak = (this.firstBreak + 1) % this.breaks.length
    this.breakCount--
    return position
  }

  private pushBreak(position: number): void {
    if (this.breakCount === this.breaks.length) {
      const grown = new Float64Array(Math.min(this.limits.maxLines + 1, Math.max(64, this.breaks.length * 2)))
      for (let k = 0; k < this.breakCount; k++) grown[k] = this.breakAt(k)
      this.breaks = grown
      this.firstBreak = 0
    }
    this.breaks[(this.firstBreak + this.breakCount) % this.breaks.length] = position
    this.breakCount++
  }
}

type RingType = typeof Uint8Array | typeof Uint16Array

const LF = 0x0a
const utf16 = new TextDecoder('utf-16le')
// Lone surrogates (a pair split by the bound) come out as U+FFFD.
const decode = (units: Uint16Array) => (units.length === 0 ? '' : utf16.decode(units))
