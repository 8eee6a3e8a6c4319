// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { leaveOutFor } from './widgetEviction'
import { leaveOutAlike, write } from './widgetState.testing'

const seq = (from: number, to: number, end = '\r\n') => {
  let s = ''
  for (let i = from; i < to; i++) s += `${i}${end}`
  return s
}

const logLines = (from: number, to: number) => {
  let s = ''
  for (let i = from; i < to; i++) s += `12:00:${i} \x1b[3${i % 8}m\x1b[1mWARN\x1b[0m item ${i} \x1b[2mdim\x1b[m\r\n`
  return s
}

const words = ['naïve', '東京', 'e\u0301', 'status:', '→', '\tok', 'x'.repeat(37)]
const prose = (n: number) => {
  let s = ''
  for (let i = 0; i < n; i++) s += `${words[i % words.length]} ${i} ${words[(i * 3) % words.length]}\r\n`
  return s
}

// The widget's leave-out against the queue parsed whole, then text and an
// erase in whatever colours each one is left in: they must end alike.
const compare = async (setup: string, queue: string[], options: { scrollback: number; rows: number; cols: number }) =>
  (await leaveOutAlike(options, setup, queue, 'Z\x1b[K')).dropped

const small = { scrollback: 40, rows: 6, cols: 20 }

describe('leaving out output the terminal would scroll away', () => {
  const leftOut: { name: string; setup: string; queue: string[] }[] = [
    { name: 'numbers after a prompt', setup: '$ seq 1 500\r\n', queue: [seq(1, 300), seq(300, 501) + '$ '] },
    { name: 'lines that wrap, wide and combining characters', setup: '\x1b[32mgreen$ \x1b[0m', queue: [prose(150), prose(90)] },
    { name: 'a colour set before stays set', setup: '\x1b[1;33m', queue: [seq(1, 400), '\x1b[0mdone\r\n'] },
    { name: 'from a cursor left mid-row and past the last column', setup: 'x'.repeat(20), queue: [seq(1, 200)] },
    { name: 'a colour change inside the flood', setup: '', queue: [seq(1, 100) + '\x1b[31m' + seq(100, 300)] },
    { name: 'coloured lines ending in resets', setup: '\x1b[44m', queue: [logLines(0, 150), logLines(150, 300)] },
    {
      name: 'colours, underline and inverse, then a reset that sets a colour',
      setup: '',
      queue: [seq(1, 100) + '\x1b[4;7;38;5;202;48;2;1;2;3m' + seq(100, 200) + '\x1b[0;35m' + seq(200, 300)],
    },
    { name: 'colours never reset', setup: '', queue: [seq(1, 100) + '\x1b[1;31m' + seq(100, 300)] },
    { name: 'a partial line at the end', setup: 'a\r\nb', queue: [seq(1, 200) + 'partial'] },
  ]
  for (const c of leftOut) {
    it(`ends as if parsed whole: ${c.name}`, async () => {
      expect(await compare(c.setup, c.queue, small)).toBeGreaterThan(0)
    })
  }

  const kept: { name: string; setup: string; queue: string[] }[] = [
    { name: 'in the alternate screen', setup: '\x1b[?1049h', queue: [seq(1, 300)] },
    { name: 'inside a scroll region', setup: '\x1b[2;4r\x1b[3;1H', queue: [seq(1, 300)] },
    { name: 'while a sequence is half received', setup: '\x1b[3', queue: ['1m' + seq(1, 300)] },
    { name: 'while a string command is open', setup: '\x1b]0;title', queue: [seq(1, 300)] },
    { name: 'in insert mode', setup: 'abc\x1b[4h\x1b[1G', queue: [seq(1, 300)] },
    { name: 'with line feeds only (no CR)', setup: 'abc', queue: [seq(1, 300, '\n')] },
  ]
  for (const c of kept) {
    it(`leaves nothing out ${c.name}`, async () => {
      expect(await compare(c.setup, c.queue, small)).toBe(0)
    })
  }

  it('leaves nothing out while the view is scrolled up', async () => {
    const t = new Terminal({ ...small, allowProposedApi: true })
    await write(t, seq(1, 100))
    t.scrollLines(-5)
    const queue = [seq(100, 400)]
    expect(leaveOutFor(t)!(queue)).toBe(0)
    t.dispose()
  })
})
