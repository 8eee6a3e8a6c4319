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
//   - what is left out is plain text: printable characters, tabs, CR and
//     LF, which move the cursor and fill cells but change no mode, colour,
//     character set, tab stop or title; it ends at a line feed;
//   - what follows holds a CR (from there on the cursor's column is the
//     same either way) and after it at least `keep` line feeds, twice the
//     rows more than the scrollback: the rows the cursor may first have to
//     go down, then enough scrolls to trim every row written before;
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
const notPlain = /[^\t\n\r\x20-\x7e\u00a0-\uffff]/

// The queue read as one text without joining it: positions count from the
// start of its first chunk.
class Texts {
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

  // The first position before `end` that is not plain text, or `end`.
  firstNotPlain(end: number): number {
    for (let c = 0; c < this.chunks.length && this.starts[c] < end; c++) {
      const at = this.chunks[c].search(notPlain)
      if (at !== -1) return Math.min(end, this.starts[c] + at)
    }
    return end
  }
}

// How many characters at the start of the queue can be left out so that
// what follows still holds a CR and, after it, `keep` line feeds.
export function evictedLength(queue: readonly string[], keep: number): number {
  if (keep < 1) return 0
  const texts = new Texts(queue)
  // The first of the line feeds kept, and the last CR before it.
  const kept = texts.lastBefore('\n', texts.length, keep - 1)
  if (kept === -1) return 0
  const cr = texts.lastBefore('\r', kept)
  if (cr === -1) return 0
  // Plain text only, ended by a line feed, before that CR.
  const lineFeed = texts.lastBefore('\n', texts.firstNotPlain(cr))
  return lineFeed + 1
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
