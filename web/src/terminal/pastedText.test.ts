import { describe, expect, it } from 'vitest'
import { pasteInto, pastedText } from './pastedText'

describe('a pasted text', () => {
  it.each<[string, string, string]>([
    ['its own end marker', 'echo harmless\x1b[201~; touch pwned\n', 'echo harmless[201~; touch pwned\n'],
    ['a start marker', '\x1b[200~x', '[200~x'],
    ['arrow keys and Alt keys', 'a\x1b[Ab\x1bOBc\x1bd', 'a[AbOBcd'],
    ['^C, ^U, ^A, ^D, Backspace and DEL', 'a\x03b\x15c\x01d\x04e\x08f\x7fg', 'abcdefg'],
    ['NUL, FF, VT, SUB', 'a\x00b\x0cc\x0bd\x1ae', 'abcde'],
    ['tab and every line end', 'if x\r\n\tthen y\rfi\n', 'if x\r\n\tthen y\rfi\n'],
    ['text beyond ASCII and C1 codes', 'é\u009b201~ \u202e', 'é\u009b201~ \u202e'],
  ])('loses the keys in %s', (_what, text, want) => {
    expect(pastedText(text)).toBe(want)
  })

  it('reaches the widget without them, and not at all when nothing is left', () => {
    const pasted: string[] = []
    const widget = { paste: (text: string) => pasted.push(text) }
    pasteInto(widget, 'ls\x1b[201~\x03')
    pasteInto(widget, '\x1b\x03')
    expect(pasted).toEqual(['ls[201~'])
  })
})
