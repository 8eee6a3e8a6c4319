// @vitest-environment happy-dom
// One row per private hook of widgetInsides.ts, run against the xterm.js
// pinned in package.json: a row fails when its hook would no longer attach,
// or would no longer mean what the output road takes it to mean.
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { describeInsides, openInsides, reportInsidesOnce, type WidgetInsides } from './widgetInsides'

const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve))
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

function opened() {
  const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true })
  term.open(document.createElement('div'))
  return { term, insides: openInsides(term) }
}

// Where the parser stands after `data`, and the frame state then.
async function parserAfter(data: string) {
  const { term, insides } = opened()
  await written(term, data)
  const p = insides.parser!
  const f = p.frames!
  const got = {
    region: [p.scrollTop(), p.scrollBottom()],
    place: p.place(),
    midCharacter: p.midCharacter(),
    paused: p.paused(),
    collected: f.collected(),
    charsetChosen: f.charsetChosen(),
    hyperlinkOpen: f.hyperlinkOpen(),
    resetColours: f.resetColours(),
  }
  term.dispose()
  return got
}

const plain = { region: [0, 9], place: 'ground', midCharacter: false, paused: false, collected: false, charsetChosen: false, hyperlinkOpen: false, resetColours: true }

const rows: { hook: string; check: () => Promise<void> }[] = [
  {
    hook: 'rows: every frame goes through the diverted painting, and back once restored',
    async check() {
      const { term, insides } = opened()
      expect(insides.rows).not.toBeNull()
      const frames: [number, number][] = []
      const restore = insides.rows!.divert((start, end) => frames.push([start, end]))
      term.refresh(0, 9)
      await nextFrame()
      expect(frames).toEqual([[0, 9]])
      restore()
      term.refresh(2, 3)
      await nextFrame()
      expect(frames).toEqual([[0, 9]])
      term.dispose()
    },
  },
  {
    hook: 'selection: a scroll of the buffer asks for a redraw without a selection, a selection for one with its ends',
    async check() {
      const { term, insides } = opened()
      expect(insides.selection).not.toBeNull()
      const asked: string[] = []
      const restore = insides.selection!.divert((start, end) => asked.push(start && end ? `${start}-${end}` : 'none'))
      await written(term, 'line\r\n'.repeat(15))
      await nextFrame()
      expect(asked).toEqual(['none'])
      term.select(0, 2, 6)
      await nextFrame()
      expect(asked.at(-1)).toBe('0,2-6,2')
      restore()
      const count = asked.length
      term.clearSelection()
      await written(term, 'line\r\n'.repeat(5))
      await nextFrame()
      expect(asked.length).toBe(count)
      term.dispose()
    },
  },
  {
    hook: 'writeBuffer: a write parses where it is handed over, and the buffer holds it at the offset',
    async check() {
      const { term, insides } = opened()
      const buffer = insides.writeBuffer!
      expect(buffer).not.toBeNull()
      await written(term, '')
      let seen: [string, number] | null = null
      buffer.parseNextAtOnce()
      term.write('at once', () => (seen = [buffer.held()[buffer.offset()], buffer.offset()]))
      expect(seen).toEqual(['at once', 0])
      expect(term.buffer.active.getLine(0)!.translateToString(true)).toBe('at once')
      term.dispose()
    },
  },
  {
    hook: 'userInput: fires for what the person gives, not for the widget\'s own answers',
    async check() {
      const { term, insides } = opened()
      expect(insides.userInput).not.toBeNull()
      const heard: string[] = []
      let fromUser = false
      const input = insides.userInput!(() => (fromUser = true))
      const data = term.onData((d) => {
        heard.push(`${fromUser} ${JSON.stringify(d)}`)
        fromUser = false
      })
      term.input('x')
      await written(term, '\x1b[6n')
      expect(heard).toEqual(['true "x"', 'false "\\u001b[1;1R"'])
      input.dispose()
      data.dispose()
      term.dispose()
    },
  },
]

// [what was written, how the parser's door reads then]
const parserRows: [string, string, Partial<typeof plain>][] = [
  ['plain text', 'abc', {}],
  ['after ESC', 'a\x1b', { place: 'escape' }],
  ['after ESC [', '\x1b[', { place: 'csi' }],
  ['among a CSI\'s parameters', '\x1b[3', { place: 'colours' }],
  ['a prefix collected', '\x1b[?', { place: 'colours', collected: true }],
  ['inside a string command', '\x1b]0;title', { place: 'elsewhere' }],
  ['half a surrogate pair', 'a\ud83d', { midCharacter: true }],
  ['a scroll region', '\x1b[2;4r', { region: [1, 3] }],
  // What was collected stays until the next sequence begins.
  ['a character set chosen', '\x1b(0', { charsetChosen: true, collected: true }],
  // The hyperlink marks the attributes extended, so they are not a reset's.
  ['a hyperlink open', '\x1b]8;;http://example.com\x07', { hyperlinkOpen: true, resetColours: false }],
  ['a colour set', '\x1b[31m', { resetColours: false }],
  ['a background set', '\x1b[44m', { resetColours: false }],
  ['an underline colour set', '\x1b[58;5;3m', { resetColours: false }],
  ['an underline set', '\x1b[4m', { resetColours: false }],
  ['colours reset again', '\x1b[1;31;4m\x1b[0m', {}],
]

describe('the widget\'s private hooks against the pinned xterm.js', () => {
  it.each(rows)('$hook', async ({ check }) => check())

  it.each(parserRows)('parser: %s', async (_what, data, differs) => {
    expect(await parserAfter(data)).toEqual({ ...plain, ...differs })
  })

  it('all attach, and the start report says so once', () => {
    const { term, insides } = opened()
    expect(describeInsides(insides).missing).toEqual([])
    const lines: string[] = []
    const log = { info: (s: string) => lines.push(`info ${s}`), warn: (s: string) => lines.push(`warn ${s}`) }
    reportInsidesOnce(insides, log)
    reportInsidesOnce(insides, log)
    expect(lines).toEqual(['info velnorix: terminal widget hooks attached: frame pacing, selection redraws, parsed writes freed, typed input told from answers, output left out, frames left out'])
    term.dispose()
  })

  it('a widget of another shape opens no door, and each user keeps the public behaviour', () => {
    const none: WidgetInsides = openInsides({ rows: 24, refresh: () => {} })
    expect(none).toEqual({ rows: null, selection: null, writeBuffer: null, userInput: null, parser: null })
    expect(describeInsides(none).attached).toEqual([])
  })
})
