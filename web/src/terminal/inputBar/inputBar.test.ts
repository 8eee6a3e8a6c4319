import { describe, expect, it } from 'vitest'
import {
  buttonsToSave,
  deleteButton,
  draggedHeight,
  idleHistory,
  linesEndedAsEnter,
  moveButton,
  navigateHistory,
  quickButtonText,
  textToSend,
  type HistoryState,
} from './inputBar'

describe('sending', () => {
  it.each<[string, string | null]>([
    ['ls', 'ls\n'],
    ['ls\n', 'ls\n'],
    ['a\nb', 'a\nb\n'],
    ['   ', null],
    ['', null],
  ])('%j sends %j', (text, want) => {
    expect(textToSend(text)).toBe(want)
  })
})

describe('line ends on the way to the session', () => {
  it.each<[string, string]>([
    ['df -h /\n', 'df -h /\r'],
    ['df -h /', 'df -h /\r'],
    ['a\nb\n', 'a\rb\r'],
    ['a\r\nb', 'a\rb\r'],
    ['a\r', 'a\r'],
    ['\n', '\r'],
    ['ls #\x01touch pwned; ', 'ls #touch pwned; \r'],
  ])('%j goes as %j', (text, want) => {
    expect(linesEndedAsEnter(text)).toBe(want)
  })

  it('sends what a quick button or the field emits with Enter for each line', () => {
    expect(linesEndedAsEnter(textToSend('uptime\nwho')!)).toBe('uptime\rwho\r')
  })
})

describe('history', () => {
  const history = ['C', 'B', 'A']
  const walk = (steps: ('back' | 'forward')[], start: HistoryState = idleHistory('T'), list = history) =>
    steps.map((d) => (start = navigateHistory(start, list, d)).text)

  it.each<[string, ('back' | 'forward')[], string[]]>([
    ['back to the oldest and no further', ['back', 'back', 'back', 'back'], ['C', 'B', 'A', 'A']],
    ['forward to the typed text', ['back', 'back', 'back', 'forward', 'forward', 'forward'], ['C', 'B', 'A', 'B', 'C', 'T']],
    ['forward while not navigating does nothing', ['forward'], ['T']],
    ['past the typed text does nothing', ['back', 'forward', 'forward'], ['C', 'T', 'T']],
  ])('%s', (_name, steps, want) => {
    expect(walk(steps)).toEqual(want)
  })

  it('does nothing with an empty history', () => {
    expect(navigateHistory(idleHistory('T'), [], 'back')).toEqual(idleHistory('T'))
  })

  it('starts again from the newest after typing ended navigation', () => {
    let s = navigateHistory(navigateHistory(idleHistory('T'), history, 'back'), history, 'back')
    s = idleHistory(s.text + 'x')
    expect(navigateHistory(s, history, 'forward')).toEqual(s)
    expect(navigateHistory(s, history, 'back')).toEqual({ text: 'C', index: 0, saved: 'Bx' })
  })
})

describe('quick buttons', () => {
  const btn = (id: string, label = id, command = `cmd-${id}`) => ({ id, label, command })

  it('shows the trimmed label or the first 20 characters of the command', () => {
    expect(quickButtonText(btn('a', '  Go  '))).toBe('Go')
    expect(quickButtonText(btn('a', ' ', '123456789012345678901234567890'))).toBe('12345678901234567890')
  })

  it.each<[number, -1 | 1, string[]]>([
    [0, -1, ['a', 'b', 'c']],
    [0, 1, ['b', 'a', 'c']],
    [2, -1, ['a', 'c', 'b']],
    [2, 1, ['a', 'b', 'c']],
  ])('moves %i by %i', (index, by, want) => {
    expect(moveButton([btn('a'), btn('b'), btn('c')], index, by).map((b) => b.id)).toEqual(want)
  })

  it.each<[string, string | null, string | null]>([
    ['b', 'b', 'c'],
    ['c', 'c', 'b'],
    ['a', 'c', 'c'],
  ])('deleting %s with %s selected selects %s', (id, selected, want) => {
    expect(deleteButton([btn('a'), btn('b'), btn('c')], id, selected).selected).toBe(want)
  })

  it('selects nothing once the last button is gone', () => {
    expect(deleteButton([btn('a')], 'a', 'a')).toEqual({ list: [], selected: null })
  })

  it('saves only buttons with a label or a command, unchanged', () => {
    expect(buttonsToSave([btn('a', '', ''), btn('b', ' x ', ''), btn('c', ' ', ' ')]).map((b) => [b.id, b.label])).toEqual([['b', ' x ']])
  })

  it('collapses the field below 28 px', () => {
    expect([draggedHeight(90, -62), draggedHeight(90, -63), draggedHeight(90, -200), draggedHeight(90, 50)]).toEqual([28, 0, 0, 140])
  })
})
