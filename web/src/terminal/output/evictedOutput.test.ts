import { describe, expect, it } from 'vitest'
import { dropEvicted, evictedLength } from './evictedOutput'

const lines = (from: number, to: number, end = '\r\n') => {
  let s = ''
  for (let i = from; i < to; i++) s += `line ${i}${end}`
  return s
}

const coloured = (from: number, to: number) => {
  let s = ''
  for (let i = from; i < to; i++) s += `\x1b[3${i % 8}mINFO\x1b[0m line ${i}\r\n`
  return s
}

// The same text cut into pieces of varied size, as batches arrive.
function cut(text: string, sizes: number[]): string[] {
  const out: string[] = []
  let at = 0
  for (let i = 0; at < text.length; i++) {
    const n = sizes[i % sizes.length]
    out.push(text.slice(at, at + n))
    at += n
  }
  return out
}

describe('evictedLength', () => {
  const cases: { name: string; text: string; keep: number; left: string }[] = [
    { name: 'fewer line feeds than kept', text: lines(0, 9), keep: 10, left: lines(0, 9) },
    { name: 'exactly the lines kept', text: lines(0, 10), keep: 10, left: lines(0, 10) },
    { name: 'plain lines: the newest ones stay', text: lines(0, 100), keep: 10, left: lines(90, 100) },
    {
      name: 'a partial last line stays with the lines before it',
      text: lines(0, 100) + 'prompt$ ',
      keep: 10,
      left: lines(90, 100) + 'prompt$ ',
    },
    {
      name: 'nothing after a colour change goes without a reset after it',
      text: lines(0, 30) + '\x1b[31m' + lines(30, 100),
      keep: 10,
      left: '\x1b[31m' + lines(30, 100),
    },
    {
      name: 'colours changed, then reset: the lines from the reset on stay',
      text: lines(0, 30) + '\x1b[1;31m' + lines(30, 60) + '\x1b[0m' + lines(60, 100),
      keep: 10,
      left: '\x1b[0m' + lines(60, 100),
    },
    {
      name: 'coloured lines, each ending with a reset',
      text: coloured(0, 100),
      keep: 10,
      left: coloured(90, 100),
    },
    {
      name: 'a reset that sets colours too',
      text: lines(0, 30) + '\x1b[31m' + lines(30, 60) + '\x1b[;1;32m' + lines(60, 100),
      keep: 10,
      left: '\x1b[;1;32m' + lines(60, 100),
    },
    {
      name: 'a colour starting with 01 is no reset',
      text: lines(0, 30) + '\x1b[31m' + lines(30, 60) + '\x1b[01m' + lines(60, 100),
      keep: 10,
      left: '\x1b[31m' + lines(30, 60) + '\x1b[01m' + lines(60, 100),
    },
    { name: 'another sequence stops it', text: lines(0, 30) + '\x1b[2K' + lines(30, 100), keep: 10, left: '\x1b[2K' + lines(30, 100) },
    { name: 'a C1 control counts as one', text: lines(0, 30) + '\u009b1m' + lines(30, 100), keep: 10, left: '\u009b1m' + lines(30, 100) },
    { name: 'a bell counts as one', text: lines(0, 30) + '\x07' + lines(30, 100), keep: 10, left: '\x07' + lines(30, 100) },
    { name: 'a backspace counts as one', text: lines(0, 30) + 'x\b' + lines(30, 100), keep: 10, left: 'x\b' + lines(30, 100) },
    { name: 'tabs and wide characters are plain', text: lines(0, 50).replace(/ /g, '\t東京') + lines(50, 100), keep: 10, left: lines(90, 100) },
    { name: 'without a CR the column is not known: nothing goes', text: lines(0, 100, '\n'), keep: 10, left: lines(0, 100, '\n') },
    {
      name: 'a CR only among the lines kept is enough',
      text: lines(0, 100, '\n') + 'x\r' + lines(100, 110, '\n'),
      keep: 10,
      left: 'x\r' + lines(100, 110, '\n'),
    },
  ]
  for (const c of cases) {
    it(c.name, () => {
      const n = evictedLength([c.text], c.keep)
      expect(c.text.slice(n)).toBe(c.left)
    })
  }

  it('gives the same cut however plain text is split into chunks', () => {
    const text = lines(0, 40) + '\x1b[1m' + lines(40, 300) + 'tail'
    const whole = evictedLength([text], 25)
    expect(whole).toBeGreaterThan(0)
    for (const sizes of [[1], [7, 3], [64], [1000, 1], [text.length]]) expect(evictedLength(cut(text, sizes), 25)).toBe(whole)
  })

  it('gives the same cut when colour changes are cut between chunks', () => {
    const text = lines(0, 40) + coloured(40, 300) + 'tail'
    const whole = evictedLength([text], 25)
    expect(text.slice(whole)).toBe(coloured(275, 300) + 'tail')
    for (const sizes of [[1], [7, 3], [64], [1000, 1], [4096]]) expect(evictedLength(cut(text, sizes), 25)).toBe(whole)
  })

  it('dropEvicted takes whole chunks and the start of the next', () => {
    const text = lines(0, 100)
    const queue = cut(text, [33])
    const n = dropEvicted(queue, 10)
    expect(queue.join('')).toBe(lines(90, 100))
    expect(n).toBe(text.length - lines(90, 100).length)
  })
})
