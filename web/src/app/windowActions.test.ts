import { describe, expect, it } from 'vitest'
import { classifyShortcut, menuEventActions, steppedFontSize } from './windowActions'

describe('window shortcuts', () => {
  const key = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}, code?: string) => ({
    key,
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    ...mods,
  })
  it.each([
    [key('=', { ctrlKey: true }), 'increase-font-size'],
    [key('+', { ctrlKey: true }), 'increase-font-size'],
    [key('+', { metaKey: true }, 'NumpadAdd'), 'increase-font-size'],
    [key('+', { ctrlKey: true, altKey: true }), null],
    [key('-', { ctrlKey: true }), 'decrease-font-size'],
    [key('_', { ctrlKey: true }), 'decrease-font-size'],
    [key('-', { ctrlKey: true }, 'NumpadSubtract'), 'decrease-font-size'],
    [key('0', { ctrlKey: true }), 'reset-font-size'],
    [key('Insert', { ctrlKey: true }, 'Numpad0'), 'reset-font-size'],
    [key('='), null],
    [key('F11'), 'toggle-fullscreen'],
    [key('F11', { ctrlKey: true, altKey: true }), 'toggle-fullscreen'],
    [key('w', { ctrlKey: true }), null],
  ])('%j means %s', (event, expected) => {
    expect(classifyShortcut(event)).toBe(expected)
  })

  it.each([
    [15, 'increase-font-size', 16],
    [72, 'increase-font-size', null],
    [8, 'decrease-font-size', null],
    [9, 'decrease-font-size', 8],
    [15, 'reset-font-size', null],
    [20, 'reset-font-size', 15],
    [80, 'decrease-font-size', 72],
  ] as const)('%s after %s is %s', (size, action, expected) => {
    expect(steppedFontSize(size, action)).toBe(expected)
  })

  it('maps the fourteen menu events', () => {
    expect(Object.keys(menuEventActions)).toHaveLength(14)
    expect(menuEventActions['menu-close-pane']).toBe('close-pane')
  })
})
