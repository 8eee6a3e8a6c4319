// Counts the screen cannot show, cut to what it can, on the way into the
// widget. Pure.
//
// A few control sequences make the widget repeat one step as many times as
// their count says, and it takes counts up to 2^31 - 1: "A" ESC [999999999b
// (repeat the last character) builds a text of a billion characters first,
// and scrolling, inserting or deleting lines, or moving over tab stops a
// billion times holds the page's main thread (every tab) for seconds to
// minutes. Past the screen's size none of them changes anything more on
// the screen, so such a count is cut to that size here:
//   SU S, SD T, IL L, DL M     lines           the screen's rows
//   CHT I, CBT Z               tab stops       its columns
//   REP b                      characters      its cells, and the
//                                              remainder of a row
// Every other sequence, and every count within the bound, passes as it
// came. The widget's parser hooks cannot do this: a hook sees a copy of the
// parameters and can only take a sequence whole or leave it to the widget,
// and a shorter sequence written from a hook would be parsed after the rest
// of the write it came in.
//
// The stream is scanned as the widget's parser reads it, a sequence split
// between writes included: ESC [ or the 8-bit CSI starts a sequence from
// any state, ESC, CAN, SUB and the other 8-bit controls break one off, the
// other C0 controls inside one act at once, and only a sequence with no
// private prefix and no intermediate, ending in one of the finals above, is
// a candidate.

export interface ScreenSize {
  cols: number
  rows: number
}

const lines = (n: number, s: ScreenSize) => Math.min(n, s.rows)
const tabStops = (n: number, s: ScreenSize) => Math.min(n, s.cols)
// Past a screenful each further row's worth of characters scrolls one
// more line alike: the count keeps its remainder, so the cursor ends in
// the column it would have.
const cells = (n: number, s: ScreenSize) => {
  const screen = s.cols * s.rows
  return n <= screen ? n : screen + ((n - screen) % s.cols)
}
const cutFor: Record<string, (n: number, size: ScreenSize) => number> = {
  S: lines,
  T: lines,
  L: lines,
  M: lines,
  I: tabStops,
  Z: tabStops,
  b: cells,
}

// The widget's own ceiling on a parameter.
const maxParam = 0x7fffffff
// A sequence split between writes is held back until its final character;
// past this many characters it goes on as it came, with a first parameter
// beyond this cut to it, since no final takes such a count.
const maxHeld = 512

const screen = (s: ScreenSize): ScreenSize => ({ cols: Math.max(1, s.cols), rows: Math.max(1, s.rows) })

const ESC = 0x1b

// Executed where they stand inside a sequence (DEL is ignored there).
const actsInside = (c: number) => (c < 0x20 && c !== ESC && c !== 0x18 && c !== 0x1a) || c === 0x7f
const isDigit = (c: number) => c >= 0x30 && c <= 0x39

// What follows an introducer at `start`: the sequence's parts, or where
// the text ran out before its final character.
interface Scanned {
  // Where the first parameter's digits start and end, and its value.
  digitsFrom: number
  digitsTo: number
  value: number
  hasDigits: boolean
  // Where to look on from: after the final, or where a sequence that is no
  // candidate (a private prefix, an intermediate, broken off) stopped.
  next: number
  final: string | null
  // The text ran out: inside the introducer, the first parameter or the rest.
  open: 'introducer' | 'first' | 'rest' | null
}

// One record, filled afresh by every scan: a flood has a sequence every
// few dozen characters.
const r: Scanned = { digitsFrom: 0, digitsTo: 0, value: 0, hasDigits: false, next: 0, final: null, open: null }

function scan(text: string, start: number): Scanned {
  const n = text.length
  r.digitsFrom = r.digitsTo = r.value = 0
  r.hasDigits = false
  r.next = start + 1
  r.final = null
  r.open = null
  let j = start + 1
  if (text.charCodeAt(start) === ESC) {
    while (j < n && actsInside(text.charCodeAt(j))) j++
    if (j >= n) {
      r.open = 'introducer'
      return r
    }
    if (text.charCodeAt(j) !== 0x5b) {
      r.next = j
      return r
    }
    j++
  }
  r.digitsFrom = j
  for (; j < n; j++) {
    const c = text.charCodeAt(j)
    if (isDigit(c)) {
      r.value = Math.min(r.value * 10 + (c - 0x30), maxParam)
      r.hasDigits = true
    } else if (!actsInside(c)) break
  }
  r.digitsTo = j
  if (j >= n) {
    r.open = 'first'
    return r
  }
  for (; j < n; j++) {
    const c = text.charCodeAt(j)
    if (c >= 0x40 && c <= 0x7e) {
      r.next = j + 1
      r.final = text[j]
      return r
    }
    // Parameters and sub-parameters go on; anything else (a private
    // prefix, an intermediate, a break) makes it no candidate.
    if (!(isDigit(c) || c === 0x3a || c === 0x3b || actsInside(c))) {
      r.next = j
      return r
    }
  }
  r.open = 'rest'
  return r
}

// The controls inside the first parameter's digits, which act where they
// stand: before the number that replaces them, they act the same.
const controlsIn = (text: string, from: number, to: number) => text.slice(from, to).replace(/[0-9]/g, '')

export function createCountBounds(size: () => ScreenSize): (text: string) => string {
  let carry = ''
  return (chunk) => {
    const text = carry + chunk
    carry = ''
    if (text.indexOf('\x1b') < 0 && text.indexOf('\x9b') < 0) return text
    const out: string[] = []
    let from = 0
    let at = 0
    // The next 8-bit CSI, looked for again only once passed: most text has none.
    let csi8 = text.indexOf('\x9b')
    for (;;) {
      if (csi8 >= 0 && csi8 < at) csi8 = text.indexOf('\x9b', at)
      const esc = text.indexOf('\x1b', at)
      const start = esc < 0 ? csi8 : csi8 < 0 ? esc : Math.min(esc, csi8)
      if (start < 0) break
      const s = scan(text, start)
      if (s.open === 'introducer') {
        // ESC with only controls after it so far: they act now, ESC waits.
        out.push(text.slice(from, start), text.slice(start + 1))
        carry = '\x1b'
        return out.join('')
      }
      if (s.open !== null) {
        out.push(text.slice(from, start))
        const held = text.slice(start)
        if (held.length <= maxHeld) carry = held
        else if (s.open === 'first') {
          // A number without end is held as its value.
          out.push(controlsIn(text, s.digitsFrom, s.digitsTo))
          carry = text.slice(start, s.digitsFrom) + String(s.value)
        } else {
          out.push(text.slice(start, s.digitsFrom), controlsIn(text, s.digitsFrom, s.digitsTo))
          out.push(s.hasDigits ? String(Math.min(s.value, maxHeld)) : '', text.slice(s.digitsTo))
        }
        return out.join('')
      }
      const cut = s.final !== null && s.hasDigits ? cutFor[s.final] : undefined
      if (cut) {
        const to = cut(s.value, screen(size()))
        if (to !== s.value || s.digitsTo - s.digitsFrom > 10) {
          out.push(text.slice(from, s.digitsFrom), controlsIn(text, s.digitsFrom, s.digitsTo), String(to))
          from = s.digitsTo
        }
      }
      at = s.next
    }
    out.push(text.slice(from))
    return out.join('')
  }
}

// The widget's writer with counts cut on the way.
export function boundCounts<Consumed>(
  write: (data: string, consumed: Consumed) => void,
  size: () => ScreenSize,
): (data: string, consumed: Consumed) => void {
  const bound = createCountBounds(size)
  return (data, consumed) => write(bound(data), consumed)
}
