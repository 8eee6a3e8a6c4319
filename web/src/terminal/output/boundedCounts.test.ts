// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { createCountBounds } from './boundedCounts'
import { state, write } from './widgetState.testing'

const size = { cols: 20, rows: 5 }
const through = (...writes: string[]) => {
  const bound = createCountBounds(() => size)
  return writes.map(bound).join('')
}

describe('counts on the way into the widget', () => {
  it.each<[string, string[], string]>([
    ['a repeat', ['A\x1b[999999999b'], 'A\x1b[119b'],
    ['a repeat keeps its remainder of a row', ['A\x1b[107b'], 'A\x1b[107b'],
    ['a repeat past a screenful', ['A\x1b[1007b'], 'A\x1b[107b'],
    ['scroll up and down', ['\x1b[999999999S\x1b[999999999T'], '\x1b[5S\x1b[5T'],
    ['insert and delete lines', ['\x1b[6L\x1b[2147483647M'], '\x1b[5L\x1b[5M'],
    ['tab stops both ways', ['\x1b[999999999I\x1b[21Z'], '\x1b[20I\x1b[20Z'],
    ['the 8-bit introducer', ['\x9b999999999S'], '\x9b5S'],
    ['a sequence split between writes', ['A\x1b', '[99', '9999999', 'b'], 'A\x1b[119b'],
    ['a number past the ceiling', [`\x1b[${'9'.repeat(60)}S`], '\x1b[5S'],
    ['leading zeros', ['\x1b[000000000000000000000000009S'], '\x1b[5S'],
    ['a DEL inside the number', ['\x1b[9\x7f99999999S'], '\x1b[\x7f5S'],
    ['a control between ESC and [', ['\x1b\n\x7f[999999999S'], '\x1b\n\x7f[5S'],
    ['a control inside the number', ['\x1b[99\r9999999L'], '\x1b[\r5L'],
    ['a control split from its ESC', ['x\x1b\r', '[999999999L'], 'x\r\x1b[5L'],
    ['a number without end', ['\x1b[', ...Array(300).fill('9'.repeat(10)), 'S'], '\x1b[5S'],
    ['a later parameter', ['\x1b[999999999;1S'], '\x1b[5;1S'],
    ['a sequence broken off by the next', ['\x1b[99\x1b[999999999S'], '\x1b[99\x1b[5S'],
    ['one after an OSC ended by ESC', ['\x1b]0;t\x1b[999999999S'], '\x1b]0;t\x1b[5S'],
  ])('cuts %s', (_what, writes, want) => {
    expect(through(...writes)).toBe(want)
  })

  it.each<[string, string]>([
    ['counts within the screen', 'x\x1b[3S\x1b[5L\x1b[S\x1b[0b\x1b[20I'],
    ['other finals', '\x1b[999999999m\x1b[999999999;999999999H\x1b[999999999X\x1b[999999999P\x1b[999999999@'],
    ['private prefixes', '\x1b[?999999999S\x1b[>999999999T'],
    ['intermediates', '\x1b[999999999 @\x1b[999999999\'}'],
    ['text after a charset designation', '\x1b([999999999S'],
    ['an OSC and plain text', '\x1b]2;999999999S\x07 999999999S é\u009c'],
    ['a long sequence of parameters', `\x1b[${'1;'.repeat(300)}m`],
  ])('leaves %s as they came', (_what, text) => {
    expect(through(text)).toBe(text)
  })

  it('holds no more than a bounded part of a sequence that never ends', () => {
    const bound = createCountBounds(() => size)
    let out = bound('\x1b[999999999')
    for (let i = 0; i < 1000; i++) out += bound(';1'.repeat(10))
    out += bound('S')
    expect(out.length).toBeGreaterThan(19_000)
    expect(out.startsWith('\x1b[512;')).toBe(true)
  })
})

// The widget fed a cut count and the same widget fed the count as it came
// (large, but small enough to run here) end alike on screen.
describe('what the widget shows', () => {
  const setup =
    '\x1b[3g\x1b[1;1H\x1b[5G\x1bH\x1b[12G\x1bH' +
    Array.from({ length: 8 }, (_, i) => `row ${i} ${'#'.repeat(i)}`).join('\r\n') +
    '\x1b[3;4H'
  it.each<[string, string, boolean]>([
    ['scroll up', '\x1b[4000S', true],
    ['scroll down in a region', '\x1b[2;4r\x1b[3;1H\x1b[4000T', true],
    ['insert lines', '\x1b[4000L', true],
    ['delete lines', '\x1b[4000M', true],
    ['tab forward', '\x1b[4000Ix', true],
    ['tab back', '\x1b[4000Zx', true],
    ['repeat with wrap', 'Q\x1b[4017b', false],
    ['repeat without wrap', '\x1b[?7lQ\x1b[4017bz', true],
  ])('%s', async (_what, text, wholeBuffer) => {
    const raw = new Terminal({ ...size, scrollback: 50, allowProposedApi: true })
    const cut = new Terminal({ ...size, scrollback: 50, allowProposedApi: true })
    await write(raw, setup + text)
    const bounded = createCountBounds(() => size)
    const sent = bounded(setup + text)
    expect(sent.length).toBeLessThan((setup + text).length + 1)
    expect(sent).not.toContain('4000')
    await write(cut, sent)
    const shown = (t: Terminal) => {
      const s = state(t)
      return wholeBuffer ? s : { ...s, rows: s.rows.slice(-size.rows), baseY: 0, viewportY: 0 }
    }
    expect(shown(cut)).toEqual(shown(raw))
    raw.dispose()
    cut.dispose()
  })
})
