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
// A sequence is held back whole until its final character; past this many
// characters after its first parameter (the widget keeps at most 32
// parameters and ignores the rest) it goes on as it came, with a first
// parameter beyond this cut to it, since no final takes such a count.
const maxHeld = 512

const ESC = 0x1b
const CSI8 = 0x9b

const enum State {
  Ground,
  Escape,
  // After ESC [ or CSI, no prefix or intermediate yet.
  Sequence,
  // The rest of a sequence that is no candidate: passed as it comes.
  Passing,
}

const screen = (s: ScreenSize): ScreenSize => ({ cols: Math.max(1, s.cols), rows: Math.max(1, s.rows) })

const isBreak = (c: number) => c === ESC || c === 0x18 || c === 0x1a || (c >= 0x80 && c <= 0x9f)

export function createCountBounds(size: () => ScreenSize): (text: string) => string {
  let state = State.Ground
  let intro = ''
  let first = 0
  let firstDigits = false
  let firstEnded = false
  let rest = ''

  const startSequence = (introducer: string) => {
    state = State.Sequence
    intro = introducer
    first = 0
    firstDigits = false
    firstEnded = false
    rest = ''
  }
  const held = (firstValue = first) => intro + (firstDigits ? String(firstValue) : '') + rest

  return (text) => {
    if (state === State.Ground && text.indexOf('\x1b') < 0 && text.indexOf('\x9b') < 0) return text
    const out: string[] = []
    let from = 0
    for (let at = 0; at < text.length; at++) {
      const c = text.charCodeAt(at)
      switch (state) {
        case State.Ground:
          if (c === ESC || c === CSI8) {
            out.push(text.slice(from, at))
            from = at + 1
            if (c === ESC) state = State.Escape
            else startSequence('\x9b')
          }
          break
        case State.Escape:
          from = at + 1
          if (c === 0x5b) startSequence('\x1b[')
          else if (c === ESC) out.push('\x1b')
          else if (c === 0x7f) {
            // Ignored by the parser, as is the gap it leaves.
          } else if (c < 0x20 && !isBreak(c)) out.push(text[at])
          else if (c === CSI8) {
            out.push('\x1b')
            startSequence('\x9b')
          } else {
            out.push('\x1b', text[at])
            state = State.Ground
          }
          break
        case State.Sequence:
          from = at + 1
          if (c >= 0x30 && c <= 0x39 && !firstEnded) {
            first = Math.min(first * 10 + (c - 0x30), maxParam)
            firstDigits = true
          } else if (c === 0x7f) {
            // Ignored by the parser, in the middle of a number too.
          } else if (c === 0x3a || c === 0x3b || (c >= 0x30 && c <= 0x39)) {
            firstEnded = true
            rest += text[at]
            if (rest.length > maxHeld) {
              out.push(held(Math.min(first, maxHeld)))
              state = State.Passing
            }
          } else if (c >= 0x40 && c <= 0x7e) {
            const cut = cutFor[text[at]]
            out.push(held(cut ? cut(first, screen(size())) : first), text[at])
            state = State.Ground
          } else if (c < 0x20 && !isBreak(c)) {
            // Acts where it stands; the sequence has done nothing yet.
            out.push(text[at])
          } else if (isBreak(c) || c >= 0xa0) {
            // Broken off: the character starts afresh.
            out.push(held())
            state = State.Ground
            from = at
            at--
          } else {
            // A private prefix, an intermediate, or a prefix out of place.
            out.push(held(), text[at])
            state = State.Passing
          }
          break
        case State.Passing:
          if (c >= 0x40 && c <= 0x7e) state = State.Ground
          else if (isBreak(c)) {
            out.push(text.slice(from, at))
            from = at
            state = State.Ground
            at--
          }
          break
      }
    }
    if (state === State.Ground || state === State.Passing) out.push(text.slice(from))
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
