// Output a terminal would only scroll out of reach again.
//
// A flood of lines costs the widget its time per line, not per byte: every
// line feed at the bottom scrolls its buffer and recycles the oldest row,
// a few microseconds each in this web view. Yet of the lines waiting, only
// the newest `scrollback + rows` can still be on the screen or in the
// scrollback once all of them are in; the older ones are scrolled off and
// trimmed away before anyone could see them. So when the output waiting is
// long enough, its start is left out, under conditions that make the end
// state the same as if it had all been parsed:
//   - what is left out is plain text (printable characters, tabs, CR and
//     LF, which move the cursor and fill cells but change no mode,
//     character set, tab stop or title) and colour changes (SGR); it ends
//     at a line feed;
//   - what follows holds a CR (from there on the cursor's column is the
//     same either way), and, when colours were changed in what is left
//     out, an SGR that starts with a reset (from there on the colours are
//     the same either way), and after both at least `keep` line feeds,
//     twice the rows more than the scrollback: the rows the cursor may
//     first have to go down, then enough scrolls to trim every row
//     written before;
//   - the widget is in a state where line feeds scroll whole rows into the
//     scrollback (checked by the caller: normal buffer, full-screen scroll
//     region, parser between sequences, viewport at the bottom, nothing
//     selected).
// The bytes still reach the session's log and the captured output, which
// take them before this point.
//
// Pure: works on the queue of texts that wait for the widget.

// Characters that change nothing but the cells and the cursor's place.
// C1 controls (U+0080 to U+009F) and DEL are controls to the widget.
const notPlain = /[^\t\n\r\x20-\x7e\u00a0-\uffff]/g
// A colour change (SGR), and one that starts by resetting every colour
// and attribute, so that the state after it does not depend on the state
// before it.
const colours = /\x1b\[[0-9;:]*m/y
const reset = /\x1b\[0?(?:;[0-9;:]*)?m/y
// Longer ones are not looked for across the end of a chunk.
const longestSequence = 64

// The queue read as one text without joining it: positions count from the
// start of its first chunk.
class QueueText {
  private readonly starts: number[] = []
  readonly length: number

  constructor(private readonly chunks: readonly string[]) {
    let at = 0
    for (const text of chunks) {
      this.starts.push(at)
      at += text.length
    }
    this.length = at
  }

  // The last position before `end` holding `char`, or -1; the `skip`
  // earlier ones are passed over first (skip 0: the last one).
  lastBefore(char: string, end: number, skip = 0): number {
    for (let c = this.chunks.length - 1; c >= 0; c--) {
      const start = this.starts[c]
      if (start >= end) continue
      const text = this.chunks[c]
      let at = text.lastIndexOf(char, end - start - 1)
      while (at !== -1) {
        if (skip-- === 0) return start + at
        at = at === 0 ? -1 : text.lastIndexOf(char, at - 1)
      }
    }
    return -1
  }

  // Where a reset of the colours last starts before `end`, or -1.
  lastResetBefore(end: number): number {
    for (let c = this.chunks.length - 1; c >= 0; c--) {
      const start = this.starts[c]
      if (start >= end) continue
      const text = this.chunks[c]
      for (let at = text.lastIndexOf('\x1b', end - start - 1); at !== -1; at = at === 0 ? -1 : text.lastIndexOf('\x1b', at - 1)) {
        if (this.matchesAt(reset, c, at) !== -1) return start + at
      }
    }
    return -1
  }

  // Before `end`: the first position that is neither plain text nor a
  // colour change (or `end`), and where the first colour change is (or
  // -1). A colour change may run on into the next chunks.
  firstOther(end: number): { other: number; firstColours: number } {
    let firstColours = -1
    let from = 0 // where to go on in the next chunk
    for (let c = 0; c < this.chunks.length && this.starts[c] < end; c++) {
      const text = this.chunks[c]
      notPlain.lastIndex = from
      from = 0
      // test() rather than exec(): no match array per colour change.
      while (notPlain.test(text)) {
        const index = notPlain.lastIndex - 1
        const at = this.starts[c] + index
        if (at >= end) return { other: end, firstColours }
        const past = this.matchesAt(colours, c, index)
        if (past === -1) return { other: at, firstColours }
        if (firstColours === -1) firstColours = at
        if (past > text.length) {
          // Chunks the change covers whole are passed over.
          from = past - text.length
          while (c + 1 < this.chunks.length && from > this.chunks[c + 1].length) from -= this.chunks[++c].length
          break
        }
        notPlain.lastIndex = past
      }
    }
    return { other: end, firstColours }
  }

  // Where a sequence matching `pattern` (sticky) at `at` of chunk `c`
  // ends, possibly beyond the chunk's end; -1 when none starts there.
  matchesAt(pattern: RegExp, c: number, at: number): number {
    const text = this.chunks[c]
    pattern.lastIndex = at
    if (pattern.test(text)) return pattern.lastIndex
    if (text.length - at > longestSequence) return -1
    let joined = text.slice(at)
    for (let n = c + 1; n < this.chunks.length && joined.length < longestSequence; n++) joined += this.chunks[n].slice(0, longestSequence)
    pattern.lastIndex = 0
    if (!pattern.test(joined) || pattern.lastIndex <= text.length - at) return -1
    return at + pattern.lastIndex
  }
}

// How many characters at the start of the queue can be left out (see
// above).
export function evictedLength(queue: readonly string[], keep: number): number {
  if (keep < 1) return 0
  const texts = new QueueText(queue)
  if (texts.length <= keep) return 0
  // The first of the line feeds kept, and the last CR before it.
  const kept = texts.lastBefore('\n', texts.length, keep - 1)
  if (kept === -1) return 0
  const cr = texts.lastBefore('\r', kept)
  if (cr === -1) return 0
  // Plain text and colours only, ended by a line feed, before that CR.
  const { other, firstColours } = texts.firstOther(cr)
  let end = other
  if (firstColours !== -1 && firstColours < end) {
    // Colours were changed: up to a reset that the kept part begins
    // with, or else only the plain text before the first change.
    const reset = texts.lastResetBefore(kept)
    end = Math.min(end, reset === -1 ? firstColours : reset)
  }
  return texts.lastBefore('\n', end) + 1
}

// Leaves out the start of the queue that `evictedLength` allows; returns
// how many characters went.
export function dropEvicted(queue: string[], keep: number): number {
  const total = evictedLength(queue, keep)
  let n = total
  while (n > 0) {
    if (queue[0].length <= n) {
      n -= queue[0].length
      queue.shift()
    } else {
      queue[0] = queue[0].slice(n)
      n = 0
    }
  }
  return total
}
