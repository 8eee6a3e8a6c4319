import { describe, expect, it } from 'vitest'
import { widgetFontFamily } from './terminalFont'
import { defaultSettings } from '../settings/themeSettings'

describe('widgetFontFamily', () => {
  it.each([
    ['the default on Linux', defaultSettings.fontFamily, 'linux', 'monospace'],
    ['the default, spaced otherwise', '  Consolas,  "Courier New", monospace ', 'linux', 'monospace'],
    ['the default on Windows', defaultSettings.fontFamily, 'windows', defaultSettings.fontFamily],
    ['the default before the system is known', defaultSettings.fontFamily, 'unknown', defaultSettings.fontFamily],
    ['a family the user chose', '"Courier New", monospace', 'linux', '"Courier New", monospace'],
    ['a family without a generic one, monospace behind it', ' "Fira Code",  Menlo ', 'linux', '"Fira Code", Menlo, monospace'],
    ['the same elsewhere', 'Fira Code', 'windows', 'Fira Code, monospace'],
    ['a generic family in any case ends the stack as it is', 'Hack, MONOSPACE', 'linux', 'Hack, MONOSPACE'],
    ['a blank field on Linux', '   ', 'linux', 'monospace'],
    ['a blank field elsewhere', '', 'windows', defaultSettings.fontFamily],
  ])('%s', (_name, family, os, expected) => {
    expect(widgetFontFamily(family, os)).toBe(expected)
  })
})
