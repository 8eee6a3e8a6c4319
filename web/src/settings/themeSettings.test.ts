import { describe, expect, it } from 'vitest'
import {
  darkUiPalette,
  defaultSettings,
  defaultTerminalTheme,
  deriveUiPalette,
  findThemePresetById,
  formatRgba,
  lightUiPalette,
  matchThemePreset,
  mixColor,
  normalizeSettings,
  normalizeUiThemeMode,
  parseColor,
  pickerColor,
  relativeLuminance,
  resolveAppearance,
  terminalThemePresets,
  themeColorKeys,
  type TerminalTheme,
} from './themeSettings'

const preset = (id: string) => findThemePresetById(id)!.theme

describe('parseColor', () => {
  it.each([
    ['#abc', { r: 170, g: 187, b: 204 }],
    ['  #264F78 ', { r: 38, g: 79, b: 120 }],
    ['#11223344', { r: 17, g: 34, b: 51 }],
    ['rgba(300, -5, 12.4, 0.5)', { r: 255, g: 0, b: 12 }],
    ['RGB( 1 ,2, 3 )', { r: 1, g: 2, b: 3 }],
    ['rgb(12.5px, 0, 0)', { r: 13, g: 0, b: 0 }],
    // Failures fall back to the fallback colour.
    ['rgb(1,2)', { r: 1, g: 1, b: 1 }],
    ['blue', { r: 1, g: 1, b: 1 }],
    ['#zz1122', { r: 1, g: 1, b: 1 }],
    ['#12345', { r: 1, g: 1, b: 1 }],
    ['rgb(a, 1, 2)', { r: 1, g: 1, b: 1 }],
    ['rgb()', { r: 1, g: 1, b: 1 }],
    // A pair is read up to its first character that is not a hexadecimal
    // digit, and must start with one: no sign, blank or "0x" prefix.
    ['#-f0000', { r: 1, g: 1, b: 1 }],
    ['#+f+f+f', { r: 1, g: 1, b: 1 }],
    ['# 1 2 3', { r: 1, g: 1, b: 1 }],
    ['#0x1122', { r: 0, g: 17, b: 34 }],
    ['#1g2h3i', { r: 1, g: 2, b: 3 }],
  ])('%s', (text, want) => {
    expect(parseColor(text, '#010101')).toEqual(want)
  })

  it('never gives a channel outside 0..255', () => {
    for (const text of ['#-f-f-f', '#-1-2-3-4', '#-ff', '#fff', '#ffffffff']) {
      for (const v of Object.values(parseColor(text, '#-f-f-f'))) expect(v >= 0 && v <= 255, `${text}: ${v}`).toBe(true)
    }
  })

  it('gives black when the fallback does not parse either', () => {
    expect(parseColor('nope', 'also nope')).toEqual({ r: 0, g: 0, b: 0 })
    expect(parseColor(undefined, 'x')).toEqual({ r: 0, g: 0, b: 0 })
  })
})

describe('colour helpers', () => {
  it.each([
    [0.5, { r: 128, g: 128, b: 128 }],
    [-1, { r: 0, g: 0, b: 0 }],
    [7, { r: 255, g: 255, b: 255 }],
  ])('mixColor black to white by %s', (factor, want) => {
    expect(mixColor({ r: 0, g: 0, b: 0 }, { r: 255, g: 255, b: 255 }, factor)).toEqual(want)
  })

  it.each([
    [0.56, 'rgba(1, 2, 3, 0.56)'],
    [0.035, 'rgba(1, 2, 3, 0.035)'],
    [1, 'rgba(1, 2, 3, 1)'],
    [3, 'rgba(1, 2, 3, 1)'],
    [-1, 'rgba(1, 2, 3, 0)'],
  ])('formatRgba with alpha %s', (alpha, want) => {
    expect(formatRgba({ r: 1, g: 2, b: 3 }, alpha)).toBe(want)
  })

  it('relative luminance spans 0 to 1 and every preset sits clearly on its side', () => {
    expect(relativeLuminance({ r: 0, g: 0, b: 0 })).toBe(0)
    expect(relativeLuminance({ r: 255, g: 255, b: 255 })).toBeCloseTo(1, 10)
    for (const p of terminalThemePresets) {
      const l = relativeLuminance(parseColor(p.theme.background, '#000000'))
      expect(l < 0.04 || l > 0.87, p.id).toBe(true)
    }
  })
})

describe('presets', () => {
  it('has eight presets with twenty lower-case hexadecimal colours each, velno-dark first', () => {
    expect(terminalThemePresets.map((p) => p.id)).toEqual([
      'velno-dark', 'nord-frost', 'shanghai-night', 'gruvbox-soft',
      'shanghai-dawn', 'paper-light', 'canvas-office', 'ledger-day',
    ])
    for (const p of terminalThemePresets) {
      expect(Object.keys(p.theme)).toEqual([...themeColorKeys])
      for (const key of themeColorKeys) expect(p.theme[key]).toMatch(/^#[0-9a-f]{6}$/)
    }
    expect(defaultTerminalTheme).toEqual(preset('velno-dark'))
    expect(findThemePresetById('ledger-day')!.label).toBe('Ledger Day')
    expect(findThemePresetById('nope')).toBeUndefined()
  })

  it('matches a preset written in upper case, and nothing when one colour differs', () => {
    const upper = Object.fromEntries(Object.entries(preset('nord-frost')).map(([k, v]) => [k, ` ${v.toUpperCase()} `]))
    expect(matchThemePreset(upper as TerminalTheme)?.id).toBe('nord-frost')
    expect(matchThemePreset({ ...preset('nord-frost'), red: '#bf616b' })).toBeUndefined()
  })
})

describe('normalizeSettings', () => {
  it('fills every field from the defaults when nothing is stored', () => {
    for (const stored of [undefined, null, 'junk', []]) {
      const s = normalizeSettings(stored)
      expect(s).toEqual(defaultSettings)
      expect(s.theme).not.toBe(defaultTerminalTheme)
    }
  })

  it.each([
    [4, 8],
    [200, 72],
    [null, 15],
    [undefined, 15],
    [Number.NaN, 15],
    ['20', 15],
    [14.6, 15],
    [12.4, 12],
    [72.4, 72],
  ])('fontSize %s loads as %s', (stored, want) => {
    expect(normalizeSettings({ fontSize: stored }).fontSize).toBe(want)
  })

  it.each([
    [5000.7, 5001],
    [-3, 0],
    [0, 0],
    [null, 10000],
    [Number.POSITIVE_INFINITY, 10000],
  ])('scrollback %s becomes the whole number %s', (stored, want) => {
    expect(normalizeSettings({ scrollback: stored }).scrollback).toBe(want)
  })

  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['follow-terminal', 'follow-terminal'],
    ['Dark', 'follow-terminal'],
    [42, 'follow-terminal'],
  ])('uiThemeMode %s loads as %s', (stored, want) => {
    expect(normalizeSettings({ uiThemeMode: stored }).uiThemeMode).toBe(want)
    expect(normalizeUiThemeMode(stored)).toBe(want)
  })

  it('softens a plain black-and-white theme and fills missing colours from the default', () => {
    const s = normalizeSettings({ theme: { background: ' #000000', foreground: '#FFFFFF ', cursor: '#ffffff' } })
    expect(s.theme).toEqual({ ...defaultTerminalTheme, background: ' #000000', foreground: '#dcdcdc', cursor: '#ffffff' })
  })

  it('keeps stored fields, and takes defaults for null lists and layouts', () => {
    const s = normalizeSettings({
      fontFamily: 'Mono',
      quickButtons: null,
      inputHistory: ['ls'],
      workspaceState: { version: 1 },
      restoreTabsOnStartup: null,
      shellPath: '/bin/zsh',
    })
    expect(s.fontFamily).toBe('Mono')
    expect(s.quickButtons).toEqual([])
    expect(s.inputHistory).toEqual(['ls'])
    expect(s.workspaceState).toEqual({ version: 1 })
    expect(s.restoreTabsOnStartup).toBe(false)
    expect(s.shellPath).toBe('/bin/zsh')
  })

  it('gives each record lists of its own', () => {
    const a = normalizeSettings({})
    a.quickButtons.push({ id: '1', label: 'x', command: 'y' })
    expect(normalizeSettings({}).quickButtons).toEqual([])
    expect(defaultSettings.quickButtons).toEqual([])
  })
})

describe('deriveUiPalette', () => {
  it('derives 81 properties in table order, starting and ending as listed', () => {
    const names = Object.keys(deriveUiPalette(defaultTerminalTheme).variables)
    expect(names).toHaveLength(81)
    expect(names[0]).toBe('--app-bg')
    expect(names[58]).toBe('--app-status-pill-fg')
    expect(names[59]).toBe('--app-dialog-bg')
    expect(names[80]).toBe('--bg-hover')
  })

  it.each([
    ['velno-dark', 'follow-terminal', 'dark', {
      '--app-bg': 'rgb(0, 0, 0)',
      '--app-surface-0': 'rgb(9, 9, 9)',
      '--app-border': 'rgb(48, 48, 48)',
      '--app-accent': 'rgb(97, 175, 239)',
      '--app-accent-hover': 'rgb(113, 183, 241)',
      '--app-accent-contrast': 'rgb(0, 0, 0)',
      '--app-overlay': 'rgba(0, 0, 0, 0.56)',
      '--app-hover-soft': 'rgba(220, 220, 220, 0.05)',
      '--app-terminal-gradient': 'linear-gradient(180deg, rgb(15, 15, 15) 0%, rgb(9, 9, 9) 100%)',
    }],
    ['paper-light', 'follow-terminal', 'light', {
      '--app-bg': 'rgb(246, 243, 234)',
      '--app-surface-0': 'rgb(242, 239, 230)',
      '--app-accent': 'rgb(90, 133, 176)',
      '--app-accent-hover': 'rgb(86, 123, 160)',
      '--app-accent-contrast': 'rgb(255, 255, 255)',
      '--app-overlay': 'rgba(58, 52, 44, 0.2)',
    }],
    ['velno-dark', 'light', 'light', { '--app-bg': 'rgb(245, 247, 251)' }],
    ['paper-light', 'dark', 'dark', {
      '--app-bg': 'rgb(22, 27, 35)',
      '--app-accent-contrast': 'rgb(22, 27, 35)',
    }],
  ] as const)('%s in mode %s is %s', (id, mode, appearance, some) => {
    const palette = deriveUiPalette(preset(id), mode)
    expect(palette.appearance).toBe(appearance)
    expect(palette.variables).toMatchObject(some)
  })

  it('forced modes take every colour from their own palette', () => {
    expect(deriveUiPalette(preset('gruvbox-soft'), 'dark')).toEqual(deriveUiPalette(darkUiPalette, 'dark'))
    expect(deriveUiPalette(preset('nord-frost'), 'light')).toEqual(deriveUiPalette(lightUiPalette, 'light'))
  })

  it('an unreadable colour takes the default colour in its place', () => {
    const broken = { ...preset('velno-dark'), brightBlue: 'not a colour' }
    expect(deriveUiPalette(broken)).toEqual(deriveUiPalette(preset('velno-dark')))
    expect(Object.values(deriveUiPalette({}).variables).every((v) => !v.includes('NaN'))).toBe(true)
  })

  it('resolveAppearance follows the background unless a mode is forced', () => {
    expect(resolveAppearance(preset('ledger-day'), 'follow-terminal')).toBe('light')
    expect(resolveAppearance(preset('ledger-day'), 'dark')).toBe('dark')
    expect(resolveAppearance({ background: 'junk' }, 'follow-terminal')).toBe('dark')
  })
})

describe('pickerColor', () => {
  // A colour picker takes only "#rrggbb": it shows the colour the palette
  // makes of the text, and for a text that is no colour the default theme's.
  it.each([
    ['#abc', 'red', '#aabbcc'],
    ['#264F78', 'red', '#264f78'],
    ['#11223344', 'red', '#112233'],
    ['rgb(1, 2, 3)', 'red', '#010203'],
    ['rgba(300, -5, 12.4, 0.5)', 'red', '#ff000c'],
    ['blue', 'red', defaultTerminalTheme.red],
    ['#-f0000', 'green', defaultTerminalTheme.green],
    ['', 'background', defaultTerminalTheme.background],
  ] as const)('%s as %s', (text, key, want) => {
    expect(pickerColor(text, key)).toBe(want)
  })
})
