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
// first home and ends at a later home where the colour state is the same;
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
}

// Where a scan may start again: at a home, with the colours as a key (see
// colourKey).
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

// The colour state after an SGR's parameters, as a key: two positions with
// the same key have the same colours. 'R' starts the key after a reset
// (every colour and attribute set to its default), 'S' before any reset,
// relative to the state the text starts in. null when a parameter is not
// understood.
function colourKey(key: string, params: string): string | null {
  const list = params.split(';')
  if (list.length > maxParams) return null
  const values: number[] = []
  for (const p of list) {
    if (p.length > 5) return null
    values.push(p === '' ? 0 : Number(p))
  }
  for (let i = 0; i < values.length; i++) {
    const p = values[i]
    if (p === 0) {
      key = 'R'
    } else if (p === 38 || p === 48 || p === 58) {
      const space = values[i + 1]
      const extent = space === 5 ? 2 : space === 2 ? 4 : -1
      if (extent === -1 || i + extent >= values.length) return null
      key += `;${values.slice(i, i + extent + 1).join(':')}`
      i += extent
    } else {
      key += `;${p}`
    }
  }
  return key
}

// Scans `text` from its start, the cursor at `start`, or from a home an
// earlier scan found; see above.
export function scanFrames(text: string, start: ScreenStart, from?: Home): FrameScan {
  const { cols, rows } = start
  let x = from ? 0 : start.x
  let y = from ? 0 : start.y
  let colours = from ? from.colours : start.resetColours ? 'R' : 'S'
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
    const params = text.slice(i + 2, end)
    switch (text[end]) {
      case 'm': {
        const key = colourKey(colours, params)
        if (key === null) break scan
        colours = key
        break
      }
      case 'H':
      case 'f': {
        const list = params.split(';')
        if (list.length > 2 || list.some((p) => p.length > 5)) break scan
        const row = Math.min(Math.max((Number(list[0]) || 1) - 1, 0), rows - 1)
        const col = list.length === 2 ? Math.min(Math.max((Number(list[1]) || 1) - 1, 0), cols - 1) : 0
        moveTo(col, row)
        if (row === 0 && col === 0) {
          homes.push(i)
          homeKeys.push(colours)
        }
        break
      }
      case 'K': {
        if (x >= cols) break scan
        if (params === '' || params === '0') {
          touchCells(i, y)
          if (x === 0) {
            touchFlag(i, y)
            lastRewrite[y] = i
          } else if (pass === y) {
            lastRewrite[y] = i
          }
        } else if (params === '2') {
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
