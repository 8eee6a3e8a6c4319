import { describe, expect, it } from 'vitest'
import { createLogCleaner, stripAnsiSequences } from './logText'

describe('stripAnsiSequences', () => {
  it.each([
    ['plain', 'plain'],
    ['\x1b[31mred\x1b[0m', 'red'],
    ['\x1b[1;32;40mx\x1b[K\x1b[2J\x1b[?25l\x1b[?2004h\x1b[3~', 'x'],
    ['title\x1b]0;user@host: ~\x07 done', 'title done'],
    ['\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\', 'link'],
    // Two-character escapes go whole, also when a character set is named:
    // only ESC and the one character after it.
    ['\x1b=\x1b>\x1b7\x1b8\x1bMkeypad', 'keypad'],
    ['\x1b(Bx', 'Bx'],
    // A control sequence with other characters than digits, ";" and "?"
    // is not one of those removed; its ESC [ stays with it.
    ['\x1b[>4;1mk', '\x1b[>4;1mk'],
    ['cut \x1b[3', 'cut \x1b[3'],
    ['unended \x1b]0;title', 'unended \x1b]0;title'],
    ['a\r\nb\rc\n', 'a\nb\nc\n'],
    // What the screen shows depends on these: they stay.
    ['ab\bc', 'ab\bc'],
    ['bell\x07 del\x7f shift\x0e\x0f nul\x00 ff\x0c', 'bell\x07 del\x7f shift\x0e\x0f nul\x00 ff\x0c'],
    ['tab\tkept', 'tab\tkept'],
    ['ünïcødé 😀 \x1b😀', 'ünïcødé 😀 '],
    // A readline correction: "helo", backspace over "o", then "lo".
    ['echo helo\b\x1b[Klo', 'echo helo\blo'],
  ])('%j', (input, want) => {
    expect(stripAnsiSequences(input)).toBe(want)
  })
})

describe('createLogCleaner', () => {
  const run = (chunks: string[]) => {
    const clean = createLogCleaner()
    return chunks.map(clean).join('')
  }

  it.each([
    [['red \x1b[3', '1mtext\x1b[0m'], 'red text'],
    [['\x1b', '=x'], 'x'],
    [['\x1b', '[0mx'], 'x'],
    [['a\x1b]0;ti', 'tle\x07b'], 'ab'],
    [['a\x1b]8;;http://x\x1b', '\\link'], 'alink'],
    [['line\r', '\nnext\r', 'x'], 'line\nnext\nx'],
    [['ab\b', 'c\b\x1b[', 'K'], 'ab\bc\b'],
  ])('joins sequences split over chunks: %j', (chunks, want) => {
    expect(run(chunks)).toBe(want)
  })

  it('gives every chunk split at any point the text of the whole', () => {
    const whole = 'x\x1b]0;t\x1b\\y\x1b[1;31mz\x1b[0m\r\n\x1b7ab\bc\x07\r'
    const want = stripAnsiSequences(whole.slice(0, -1)) + '\n'
    for (let i = 0; i <= whole.length; i++) {
      for (let j = i; j <= whole.length; j++) {
        const clean = createLogCleaner()
        const got = clean(whole.slice(0, i)) + clean(whole.slice(i, j)) + clean(whole.slice(j)) + clean('\n')
        expect(got, `split at ${i} and ${j}`).toBe(want)
      }
    }
  })

  it('does not hold back an endless sequence', () => {
    const clean = createLogCleaner()
    const out = clean('\x1b]0;' + 'x'.repeat(10000))
    expect(out).toBe('\x1b]0;' + 'x'.repeat(10000))
  })
})
