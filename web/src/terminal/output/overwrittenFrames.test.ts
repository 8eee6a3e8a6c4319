// @vitest-environment happy-dom
import type { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { scanFrames } from './overwrittenFrames'
import { leaveOutAlike } from './widgetState.testing'

const size = { cols: 30, rows: 6, scrollback: 20 }

// A frame as a full-screen program sends it: home, every row in colours,
// reset and erased to its end, rows joined by CR LF, the last one without.
function frame(n: number, rowText = (r: number) => `${n}:${r} \x1b[3${(n + r) % 8}m${'ab'.repeat(1 + ((n * 7 + r) % 9))}`) {
  const rows: string[] = []
  for (let r = 0; r < size.rows; r++) rows.push(`${rowText(r)}\x1b[0m\x1b[K`)
  return '\x1b[H' + rows.join('\r\n')
}
const frames = (from: number, to: number, f = frame) => {
  let s = ''
  for (let n = from; n < to; n++) s += f(n)
  return s
}

// The widget's leave-out against the queue parsed whole: they must end
// alike, also in the colours and the cursor the text leaves behind.
async function compare(setup: string, queue: string[], prepare?: (t: Terminal) => void) {
  const { kept, dropped } = await leaveOutAlike(size, setup, queue, 'Z\x1b[K\r\n', prepare)
  expect(kept.join('').length).toBe(queue.join('').length - dropped)
  return dropped
}

// The frames split into pieces at every few characters, as the output
// arrives.
const pieces = (s: string, n: number) => {
  const out: string[] = []
  for (let i = 0; i < s.length; i += n) out.push(s.slice(i, i + n))
  return out
}

// Inside the text of a row, not of a sequence.
const midRow = frame(0).indexOf('abab') + 3

describe('leaving out frames a later frame paints over', () => {
  const leftOut: { name: string; setup: string; queue: string[] }[] = [
    { name: 'whole frames', setup: '', queue: [frames(0, 12)] },
    { name: 'the queue starting mid-row', setup: frame(0).slice(0, midRow), queue: [frame(0).slice(midRow) + frames(1, 9)] },
    { name: 'frames arriving in pieces', setup: '', queue: pieces(frames(0, 10), 97) },
    { name: 'the last frame cut short', setup: '', queue: [frames(0, 8) + frame(8).slice(0, 40)] },
    { name: 'a sequence cut at the end of the queue', setup: '', queue: [frames(0, 8) + '\x1b[3'] },
    { name: 'other output after the frames', setup: '', queue: [frames(0, 8) + '\x1b[?25l\x1b[2J\x1b[10;3Hdone\x1b7'] },
    { name: 'in the alternate screen', setup: '\x1b[?1049h', queue: [frames(0, 8)] },
    {
      name: 'rows placed by cursor addressing, empty rows and whole-row erases',
      setup: '',
      queue: [
        frames(0, 8, (n) => {
          let s = '\x1b[H'
          for (let r = 0; r < size.rows; r++) {
            s += `\x1b[${r + 1};1H`
            s += r === 2 ? '\x1b[K' : r === 4 ? `${n}\x1b[2K` : `\x1b[1;4${r}m${n}-${r}\x1b[38;5;${n}m#\x1b[48;2;1;${n};3mx\x1b[m\x1b[K`
          }
          return s
        }),
      ],
    },
    { name: 'colours left set at every home', setup: '', queue: [frames(0, 8, (n) => frame(n) + '\x1b[1;35m')] },
    // The first frame clears the wrapped flag of a row by a line feed;
    // the later frames reach it by cursor addressing only, so the first
    // frame must stay.
    {
      name: 'a wrapped flag only the first frame clears',
      setup: '\x1b[2;1H' + 'w'.repeat(size.cols + 3),
      queue: [
        frame(0) +
          frames(1, 8, (n) => {
            let s = '\x1b[H'
            for (let r = 0; r < size.rows; r++) s += `\x1b[${r + 1};1H${n}-${r}\x1b[K`
            return s
          }),
      ],
    },
    { name: 'after an ESC', setup: 'x\x1b', queue: ['[31m' + frames(0, 8)] },
    { name: 'after ESC [', setup: 'x\x1b[', queue: ['0m' + frames(0, 8)] },
    { name: 'inside the parameters of a colour change', setup: 'x\x1b[1;3', queue: ['1m' + frames(0, 8)] },
    { name: 'a home half received', setup: 'x\x1b[', queue: ['H' + frames(0, 8)] },
    { name: 'a screen of wide characters and wrapped rows below', setup: '東京'.repeat(40), queue: [frames(0, 8)] },
  ]
  for (const c of leftOut) {
    it(`ends as if parsed whole: ${c.name}`, async () => {
      expect(await compare(c.setup, c.queue)).toBeGreaterThan(0)
    })
  }

  // The frame after the first one fails the rule; from there on every
  // frame does, so nothing may be left out.
  const broken: { name: string; bad: (n: number) => string }[] = [
    { name: 'a frame that misses one row', bad: (n) => frame(n).replace(/\r\n[^\r]*\r\n/, '\r\n\x1b[1B\r\n') },
    { name: 'a frame that leaves the end of a row', bad: (n) => frame(n).replace(/\x1b\[0m\x1b\[K/, '\x1b[0m') },
    { name: 'a row started past column 0', bad: (n) => frame(n).replace('\x1b[H', '\x1b[H\x1b[1;2H') },
    { name: 'a frame that scrolls', bad: (n) => frame(n).replace('\x1b[H', `\x1b[H\x1b[${size.rows};1H\n`) },
    { name: 'a wide character', bad: (n) => frame(n).replace('ab', '東') },
    { name: 'a row that runs past the last column', bad: (n) => frame(n).replace('ab', 'x'.repeat(size.cols)) },
    { name: 'an unknown escape sequence', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[0m\x1b[?25l') },
    { name: 'a bell', bad: (n) => frame(n).replace('ab', 'a\x07b') },
    { name: 'insert mode set inside', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[0m\x1b[4h') },
    { name: 'origin mode set inside', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[0m\x1b[?6h') },
    { name: 'a scroll region set inside', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[0m\x1b[2;4r') },
    { name: 'the cursor saved and restored', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[0m\x1b7\x1b[5;5Hq\x1b8') },
    { name: 'a switch to the alternate screen', bad: (n) => frame(n).replace('\x1b[H', '\x1b[H\x1b[?1049h') },
    { name: 'a colour change with a parameter of unknown extent', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[0;38;5m') },
    { name: 'a colour change with sub-parameters', bad: (n) => frame(n).replace('\x1b[0m', '\x1b[4:3m\x1b[0m') },
  ]
  for (const c of broken) {
    it(`leaves nothing out: ${c.name}`, async () => {
      expect(await compare('', [frame(0) + frames(1, 8, c.bad)])).toBe(0)
    })
  }

  const kept: { name: string; setup: string; queue: string[]; prepare?: (t: Terminal) => void }[] = [
    // The colours at each home differ, so the part left out would leave
    // the next frame's first cells in other colours.
    { name: 'colours that differ at the homes', setup: '', queue: [frames(0, 8, (n) => frame(n) + `\x1b[4${n % 8}m`)] },
    { name: 'a sequence other than a colour change half received', setup: '\x1b[3', queue: ['1H' + frames(0, 8)] },
    { name: 'a private sequence half received', setup: '\x1b[?2', queue: ['5l' + frames(0, 8)] },
    { name: 'a string command half received', setup: '\x1b]0;ti', queue: ['tle\x07' + frames(0, 8)] },
    { name: 'with insert mode on', setup: '\x1b[4h', queue: [frames(0, 8)] },
    { name: 'with origin mode on', setup: '\x1b[?6h', queue: [frames(0, 8)] },
    { name: 'inside a scroll region', setup: '\x1b[2;5r', queue: [frames(0, 8)] },
    { name: 'with a hyperlink open', setup: '\x1b]8;;https://example.org/\x07', queue: [frames(0, 8)] },
    { name: 'with another character set', setup: '\x1b(0', queue: [frames(0, 8)] },
  ]
  for (const c of kept) {
    it(`leaves nothing out ${c.name}`, async () => {
      expect(await compare(c.setup, c.queue, c.prepare)).toBe(0)
    })
  }

  it('leaves out all but the frames it needs to rewrite the screen', () => {
    const text = frames(0, 10)
    const scan = scanFrames(text, { ...size, x: 0, y: 0, resetColours: true })
    expect(scan.overwritten).toEqual({ from: 0, to: text.lastIndexOf('\x1b[H') })
  })

  it('stops at the first line feed that would scroll', () => {
    const text = '1\r\n2\r\n3\r\n' + frames(0, 4)
    expect(scanFrames(text, { ...size, x: 0, y: size.rows - 2 })).toEqual({ stopped: 5, overwritten: null })
  })
})
