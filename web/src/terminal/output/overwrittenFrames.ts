// Screens a terminal would only paint over again.
//
// A full-screen program redraws by sending the cursor home and writing
// every row again. Under a flood of such frames the widget parses each of
// them, about as dearly as any text, though a frame that a later one has
// completely painted over leaves nothing behind. So when output waits, a
// run of whole frames may be left out: from one home to a later one, when
// what follows the later home provably rewrites everything the left-out
// part touched, so that the end state is the same as if it had all been
// parsed. That holds only for a small set of operations simulated here
// exactly, from the widget's cursor at the start of the queue:
//   - printable ASCII (one cell each), never reaching the last column (so
//     no line ever wraps or waits to wrap);
//   - colour changes (SGR) with parameters whose extent is known (simple
//     ones, 38/48/58 with ;5;n or ;2;r;g;b), so that where the colours are
//     reset, and so which states are equal, is known;
//   - CR, LF that never scrolls (it clears the wrapped flag of the row it
//     moves to), cursor positioning (CUP), erase in line (EL 0 and 2).
// Anything else ends the simulation there. The part left out starts at the
// first home (or the second, when the colours at the first one differ from
// those at the later ones) and ends at a later home where the colour state
// is the same;
// every row it touched must, after that, be rewritten whole (from column 0,
// by printing and then erasing to the end of the row: every cell is then
// set without regard to what it held before, even half a wide character)
// and every wrapped flag it cleared must be cleared again. The cursor is
// sent home at both ends, so it follows the same path afterwards either
// way. The modes, the scroll region, the character set and the parser's
// state are the caller's to check (widgetEviction.ts): nothing here changes
// them.
//
// Pure: works on the text waiting for the widget.

export interface ScreenStart {
  readonly cols: number
  readonly rows: number
  // The cursor where the text starts; x may be `cols` (waiting to wrap).
  readonly x: number
  readonly y: number
  // Whether the colours where the text starts are those a reset sets.
  readonly resetColours?: boolean
  // Where the parser stands, when not between sequences: just after an
  // ESC, after ESC [, or among the parameters of a CSI without a prefix
  // (taken only when it turns out to be a colour change, whose colours are
  // then unknown until a reset).
  readonly sequence?: 'escape' | 'csi' | 'colours'
}

// Where a scan may start again: at a home, with the colours there as a key
// (see below).
interface Home {
  at: number
  colours: string
}

export interface Overwritten {
  // The characters [from, to) may be left out.
  from: number
  to: number
}

// Where the simulation stopped (the first position it did not take), and
// the part that may be left out, if any; when there is none, the second
// home, from which a later start may find some (the colours at the first
// home may differ from those at all the others).
export interface FrameScan {
  stopped: number
  overwritten: Overwritten | null
  secondHome?: Home
}

const ESC = 0x1b
const CR = 0x0d
const LF = 0x0a
// Beyond this many parameters the widget's parser drops the rest.
const maxParams = 32

// The colour state is kept as a key: two positions with the same key have
// the same colours. It is a base, 'R' after a reset (every colour and
// attribute set to its default), 'S' before any reset (relative to the
// state the text starts in), 'U' after a colour change whose parameters
// are not known, followed by the parameters of every colour change since.

// The parameters of an SGR in text[from, end), digits and semicolons:
// where those after its last reset start (end when none follow it), -1
// when it resets nothing, -2 when a parameter's extent is not known.
function sgrReset(text: string, from: number, end: number): number {
  let count = 0
  let reset = -1
  let at = from
  // 38, 48 and 58 take ;5;n or ;2;r;g;b: the values still to pass over.
  let extended = 0
  let space = false
  while (at <= end) {
    let value = 0
    let digits = 0
    while (at < end) {
      const c = text.charCodeAt(at)
      if (c === 0x3b) break
      value = value * 10 + (c - 0x30)
      digits++
      at++
    }
    if (digits > 5 || ++count > maxParams) return -2
    if (space) {
      space = false
      if (value === 5) extended = 1
      else if (value === 2) extended = 3
      else return -2
    } else if (extended > 0) {
      extended--
    } else if (value === 38 || value === 48 || value === 58) {
      space = true
    } else if (value === 0) {
      reset = at + 1 > end ? end : at + 1
    }
    at++
  }
  if (space || extended > 0) return -2
  return reset
}

// The value of a CUP parameter in text[from, end) (0 when empty).
function number(text: string, from: number, end: number): number {
  let value = 0
  for (let at = from; at < end; at++) value = value * 10 + (text.charCodeAt(at) - 0x30)
  return value
}

// Scans `text` from its start, the cursor at `start`, or from a home an
// earlier scan found; see above.
export function scanFrames(text: string, start: ScreenStart, from?: Home): FrameScan {
  // What the parser has taken of a sequence is scanned as if it were there.
  const lead = from ? '' : start.sequence === 'escape' ? '\x1b' : start.sequence === 'csi' ? '\x1b[' : ''
  const scan = scanWithParsedLead(lead + text, start, lead.length, from)
  if (!lead) return scan
  const back = (n: number) => n - lead.length
  return {
    stopped: Math.max(0, back(scan.stopped)),
    overwritten: scan.overwritten && { from: back(scan.overwritten.from), to: back(scan.overwritten.to) },
    secondHome: scan.secondHome && { at: back(scan.secondHome.at), colours: scan.secondHome.colours },
  }
}

// The scan of a text whose first `parsedLead` characters the parser has taken
// already: no home is taken from there.
function scanWithParsedLead(text: string, start: ScreenStart, parsedLead: number, from?: Home): FrameScan {
  const { cols, rows } = start
  let x = from ? 0 : start.x
  let y = from ? 0 : start.y
  let base = from ? from.colours : start.resetColours ? 'R' : 'S'
  // The colour changes since the base, as [start, end) of their
  // parameters; the key is built only at homes.
  const changes: number[] = []
  const colours = () => {
    let key = base
    for (let k = 0; k < changes.length; k += 2) key += `|${text.slice(changes[k], changes[k + 1])}`
    return key
  }
  // A row being written from column 0 by prints alone: its row, or -1;
  // it covers columns 0 to x - 1 of that row.
  let pass = -1
  // Positions of each home and the colour key there.
  const homes: number[] = []
  const homeKeys: string[] = []
  // Per row, from the first home on: the first touch of its cells and of
  // its wrapped flag, the last rewrite of the whole row and the last time
  // its flag was cleared.
  const firstCells = new Array<number>(rows).fill(Infinity)
  const firstFlag = new Array<number>(rows).fill(Infinity)
  const lastRewrite = new Array<number>(rows).fill(-1)
  const lastFlag = new Array<number>(rows).fill(-1)
  const tracking = () => homes.length > 0
  const touchCells = (at: number, row: number) => {
    if (tracking() && firstCells[row] === Infinity) firstCells[row] = at
  }
  const touchFlag = (at: number, row: number) => {
    if (tracking() && firstFlag[row] === Infinity) firstFlag[row] = at
    lastFlag[row] = at
  }
  const moveTo = (col: number, row: number) => {
    x = col
    y = row
    pass = col === 0 ? row : -1
  }

  let i = from ? from.at : 0
  if (!from && start.sequence === 'colours') {
    const sgr = /^[0-9;:]*m/.exec(text)
    if (!sgr) return { stopped: 0, overwritten: null }
    base = 'U'
    i = sgr[0].length
  }
  scan: while (i < text.length) {
    const c = text.charCodeAt(i)
    if (c >= 0x20 && c < 0x7f) {
      let end = i + 1
      while (end < text.length) {
        const d = text.charCodeAt(end)
        if (d < 0x20 || d >= 0x7f) break
        end++
      }
      // The last column is never written: no wrap, no pending wrap.
      if (x + (end - i) > cols - 1) break
      // A pass from column 0 goes on: only prints have moved the cursor
      // since it began.
      touchCells(i, y)
      x += end - i
      i = end
      continue
    }
    if (c === CR) {
      moveTo(0, y)
      i++
      continue
    }
    if (c === LF) {
      // At the bottom it would scroll (the caller checks that the scroll
      // region is the whole screen).
      if (y >= rows - 1 || x >= cols) break
      touchFlag(i, y + 1)
      if (x === 0) moveTo(0, y + 1)
      else {
        y++
        pass = -1
      }
      i++
      continue
    }
    if (c !== ESC || text.charCodeAt(i + 1) !== 0x5b /* [ */) break
    let end = i + 2
    while (end < text.length) {
      const d = text.charCodeAt(end)
      if (!((d >= 0x30 && d <= 0x39) || d === 0x3b)) break
      end++
    }
    if (end >= text.length) break // the sequence goes on beyond what waits
    const first = i + 2
    const length = end - first
    switch (text.charCodeAt(end)) {
      case 0x6d /* m */: {
        const reset = sgrReset(text, first, end)
        if (reset === -2) break scan
        if (reset !== -1) {
          base = 'R'
          changes.length = 0
          if (reset < end) changes.push(reset, end)
        } else {
          changes.push(first, end)
        }
        break
      }
      case 0x48 /* H */:
      case 0x66 /* f */: {
        // Row and column: one semicolon at most.
        let split = end
        let semicolons = 0
        for (let at = first; at < end; at++) {
          if (text.charCodeAt(at) === 0x3b && semicolons++ === 0) split = at
        }
        if (semicolons > 1 || split - first > 5 || end - split > 6) break scan
        const row = Math.min(Math.max((number(text, first, split) || 1) - 1, 0), rows - 1)
        const col = split < end ? Math.min(Math.max((number(text, split + 1, end) || 1) - 1, 0), cols - 1) : 0
        moveTo(col, row)
        if (row === 0 && col === 0 && i >= parsedLead) {
          homes.push(i)
          homeKeys.push(colours())
        }
        break
      }
      case 0x4b /* K */: {
        if (x >= cols) break scan
        const mode = length === 0 ? 0x30 : length === 1 ? text.charCodeAt(first) : -1
        if (mode === 0x30) {
          touchCells(i, y)
          if (x === 0) {
            touchFlag(i, y)
            lastRewrite[y] = i
          } else if (pass === y) {
            lastRewrite[y] = i
          }
        } else if (mode === 0x32) {
          touchCells(i, y)
          touchFlag(i, y)
          lastRewrite[y] = i
        } else {
          break scan
        }
        break
      }
      default:
        break scan
    }
    i = end + 1
  }

  // The latest home that may end the part left out.
  for (let j = homes.length - 1; j >= 1; j--) {
    const to = homes[j]
    if (homeKeys[j] !== homeKeys[0]) continue
    let covered = true
    for (let r = 0; r < rows && covered; r++) {
      covered = (firstCells[r] >= to || lastRewrite[r] >= to) && (firstFlag[r] >= to || lastFlag[r] >= to)
    }
    if (covered) return { stopped: i, overwritten: { from: homes[0], to } }
  }
  const second = homes.length > 2 ? { at: homes[1], colours: homeKeys[1] } : undefined
  return { stopped: i, overwritten: null, secondHome: second }
}

// The scan from the start, and if it finds nothing, from the second home.
function scanTwice(text: string, start: ScreenStart): FrameScan {
  const scan = scanFrames(text, start)
  if (scan.overwritten || !scan.secondHome) return scan
  return { ...scanFrames(text, start, scan.secondHome), stopped: scan.stopped }
}

// Leaves out of the queue the frames that `scanFrames` finds painted over;
// returns how many characters went. The first text is scanned alone first:
// most output stops the scan early (a line feed at the bottom, any other
// escape sequence), and then the rest is not joined to look further.
export function dropOverwritten(queue: string[], start: ScreenStart): number {
  if (queue.length === 0) return 0
  let text = queue[0]
  let scan = scanTwice(text, start)
  // Near the end of the first text the scan may have stopped only because
  // the text ends there.
  if (queue.length > 1 && scan.stopped >= text.length - 64) {
    text = queue.join('')
    scan = scanTwice(text, start)
    if (!scan.overwritten) return 0
    queue.length = 0
    queue.push(text)
  }
  const cut = scan.overwritten
  if (!cut) return 0
  queue[0] = text.slice(0, cut.from)
  queue.splice(1, 0, text.slice(cut.to))
  if (queue[0] === '') queue.shift()
  return cut.to - cut.from
}
