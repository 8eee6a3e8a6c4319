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

// The text lives in one buffer of UTF-16 code units, rather than as the
// strings it came in: a string kept for the newest megabytes of output
// outlives the young generation of the page's garbage collector and dies
// old, and nothing collects the old generation once the page goes idle, so
// after a flood the page kept all it had grown to. Copied into the buffer,
// every output text dies young.
//
// Every character of a flood passes through here, so the copy is one tight
// loop of code units (in this web view it copies twice as fast as a loop
// writing bytes, four times as fast as TextEncoder.encodeInto), and line
// breaks are looked for only when the buffer is full: then the lines older
// than the newest maxLines are let go, and the buffer grows only when what
// is left fills more than half of it. After a flood it so holds about what
// a save gives, at most twice that or a quarter of a megabyte more, rather
// than the whole character bound.
export class OutputCapture {
  private units = new Uint16Array(0)
  private start = 0 // where the oldest kept unit is
  private end = 0 // where the next unit goes
  // Older output has been let go: what is kept starts after a line break,
  // or holds more than maxChars characters.
  private dropped = false

  constructor(private limits: OutputCaptureLimits) {}

  setLimits(limits: OutputCaptureLimits): void {
    const kept = this.text(false)
    this.limits = limits
    this.clear()
    this.append(kept)
  }

  clear(): void {
    this.units = new Uint16Array(0)
    this.start = 0
    this.end = 0
    this.dropped = false
  }

  append(text: string): void {
    if (text.length === 0) return
    const { maxChars } = this.limits
    if (text.length > maxChars) {
      // Only the newest maxChars characters of a long text can be kept.
      text = text.slice(text.length - maxChars)
      this.start = this.end = 0
      this.dropped = true
    }
    if (this.units.length - this.end < text.length) this.makeRoom(text.length)
    const u = this.units
    let at = this.end
    for (let i = 0; i < text.length; i++) u[at++] = text.charCodeAt(i)
    this.end = at
  }

  // The newest output within the limits; when older output had to go, the
  // text starts at the beginning of a line.
  text(limitLines = true): string {
    const all = decode(this.units.subarray(this.start, this.end))
    const { maxChars, maxLines } = this.limits
    let start = 0
    if (all.length > maxChars || (this.dropped && all.length === maxChars)) {
      // The newest maxChars characters, from the first line break among them.
      const nl = all.indexOf('\n', all.length - maxChars)
      start = nl === -1 ? all.length : nl + 1
    }
    if (limitLines) {
      let seen = 0
      for (let nl = all.lastIndexOf('\n'); nl >= start; nl = nl === 0 ? -1 : all.lastIndexOf('\n', nl - 1)) {
        if (++seen > maxLines) {
          start = nl + 1
          break
        }
      }
    }
    return start === 0 ? all : all.slice(start)
  }

  // The buffer has less room than `needed` units: lets go of the lines
  // before the newest maxLines and of the characters beyond the bound, then
  // moves what is kept to the front, growing the buffer when it would still
  // be more than half full.
  private makeRoom(needed: number): void {
    const { maxLines, maxChars } = this.limits
    const u = this.units
    // The (maxLines + 1)th newest line break: what is before it and it go.
    // A plain loop: a call of the typed array's own search per line costs
    // more than the units of a short line.
    let found = 0
    let at = this.end - 1
    for (; at >= this.start; at--) {
      if (u[at] === LF && ++found > maxLines) break
    }
    if (found > maxLines) {
      this.start = at + 1
      this.dropped = true
    }
    if (this.end - this.start > maxChars) {
      // Lines longer than the bound: the newest maxChars characters.
      this.start = this.end - maxChars
      this.dropped = true
    }
    const kept = this.end - this.start
    // Room for as much again as is kept, and never less than a quarter of a
    // megabyte, so the search for line breaks runs once every so many lines
    // of a flood of short ones (or of one endless line, kept at the bound);
    // within maxChars units unless the kept lines alone take half of that,
    // and room for what is to come whatever the bound.
    const cap = kept < maxChars / 2 ? maxChars : maxChars + minRoom
    const wanted = Math.max(kept + needed, Math.min(cap, kept + Math.max(kept, minRoom)))
    if (wanted > u.length) {
      const grown = new Uint16Array(wanted)
      grown.set(u.subarray(this.start, this.end))
      this.units = grown
    } else {
      u.copyWithin(0, this.start, this.end)
    }
    this.start = 0
    this.end = kept
  }
}

const LF = 0x0a
const minRoom = 256 * 1024
const utf16 = new TextDecoder('utf-16le')
// Lone surrogates (a pair split by the bound) come out as U+FFFD.
const decode = (units: Uint16Array) => (units.length === 0 ? '' : utf16.decode(units))
