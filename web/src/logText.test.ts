import { describe, expect, it } from 'vitest'
import { createLogCleaner, stripAnsiSequences } from './logText'

describe('stripAnsiSequences', () => {
  it.each([
    ['plain', 'plain'],
    ['\x1b[31mred\x1b[0m', 'red'],
    ['\x1b[1;32;40mx\x1b[K\x1b[2J\x1b[?25l\x1b[?2004h', 'x'],
    ['title\x1b]0;user@host: ~\x07 done', 'title done'],
    ['\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\', 'link'],
    // The character-set designations and other two- and three-byte forms.
    ['\x1b(Bcharset\x1b)0\x1b(0x\x1b(B', 'charsetx'],
    ['\x1b#8\x1b%G\x1b=\x1b>\x1b7\x1b8\x1bM', ''],
    // Control sequences with intermediates or private markers.
    ['\x1b[>4;1m\x1b[2 q\x1b[!p\x1b[=5u\x1b[>c', ''],
    ['\x1bP1$r0m\x1b\\after', 'after'],
    ['\x1b_apc\x1b\\\x1b^pm\x1b\\', ''],
    ['a\r\nb\rc\n', 'a\nb\nc\n'],
    ['bell\x07 back\b\x7f shift\x0e\x0f', 'bell back shift'],
    ['tab\tkept', 'tab\tkept'],
    ['cut \x1b[3', 'cut [3'],
    ['ünïcødé 😀', 'ünïcødé 😀'],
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
    [['\x1b', '(Bx'], 'x'],
    [['a\x1b]0;ti', 'tle\x07b'], 'ab'],
    [['line\r', '\nnext\r', 'x'], 'line\nnext\nx'],
    [['\x1bP', 'q#0\x1b\\z'], 'z'],
  ])('joins sequences split over chunks: %j', (chunks, want) => {
    expect(run(chunks)).toBe(want)
  })

  it('does not hold back an endless sequence', () => {
    const clean = createLogCleaner()
    const out = clean('\x1b]0;' + 'x'.repeat(10000))
    expect(out).toBe(']0;' + 'x'.repeat(10000))
  })
})
