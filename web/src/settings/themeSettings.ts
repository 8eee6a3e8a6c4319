// The page's settings record and everything derived from its colour theme:
// defaults, the normalisation every loaded, edited or saved record goes
// through, the terminal theme presets, and the interface palette (the
// "--app-" custom properties every component takes its colours from).
// Pure: no DOM here; applyUiPalette.ts puts a palette on the page.

export const themeColorKeys = [
  'background',
  'foreground',
  'cursor',
  'selectionBackground',
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const

export type ThemeColorKey = (typeof themeColorKeys)[number]
export type TerminalTheme = Record<ThemeColorKey, string>

export type UiThemeMode = 'follow-terminal' | 'light' | 'dark'
export type Appearance = 'light' | 'dark'

export interface WindowBounds {
  x: number
  y: number
  width: number
  height: number
}

export interface QuickButton {
  id: string
  label: string
  command: string
}

export interface SerialHistoryItem {
  id: string
  name: string
  portName: string
  baudRate: number
  dataBits: number
  stopBits: number
  parity: string
  flowControl: string
}

// The stored record's 19 fields in their stored order, then the page's own
// input history (dropped by the back end on save).
export interface Settings {
  fontSize: number
  fontFamily: string
  scrollback: number
  shellPath: string | null
  windowBounds: WindowBounds | null
  logSavePath: string
  logFileNameTemplate: string
  theme: TerminalTheme
  uiThemeMode: UiThemeMode
  ctrlCCopy: boolean
  ctrlVPaste: boolean
  middleClickPaste: boolean
  showInputBar: boolean
  quickButtons: QuickButton[]
  lastSerialConfig: SerialHistoryItem | null
  recentSerialConfigs: SerialHistoryItem[]
  restoreTabsOnStartup: boolean
  paneLayout: unknown
  workspaceState: unknown
  inputHistory: string[]
}

export interface ThemePreset {
  id: string
  label: string
  description: string
  theme: TerminalTheme
}

export interface RgbColor {
  r: number
  g: number
  b: number
}

export interface UiPalette {
  appearance: Appearance
  variables: Record<string, string>
}

export const minFontSize = 8
export const maxFontSize = 72
export const inputHistoryLimit = 100

// Twenty colours in themeColorKeys order.
function palette(colors: string): TerminalTheme {
  const list = colors.trim().split(/\s+/)
  if (list.length !== themeColorKeys.length) throw new Error('a palette needs twenty colours')
  return Object.fromEntries(themeColorKeys.map((key, i) => [key, list[i]])) as TerminalTheme
}

function preset(id: string, label: string, description: string, colors: string): ThemePreset {
  return { id, label, description, theme: palette(colors) }
}

export const terminalThemePresets: readonly ThemePreset[] = [
  preset(
    'velno-dark',
    'Velno Dark',
    'Default dark palette with softer ANSI colors for long terminal sessions.',
    `#000000 #dcdcdc #ffffff #264f78 #1f252d #c35b65 #7fb069 #d0b26f #6ca0d8 #a889d8 #5fb3b3 #dcdcdc
     #5c6370 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff`,
  ),
  preset(
    'nord-frost',
    'Nord Frost',
    'Cool, low-contrast palette with restrained reds and blues.',
    `#2e3440 #d8dee9 #eceff4 #434c5e #3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0
     #4c566a #d57780 #b1c89b #f0d399 #8baed0 #c19bb7 #8fbcbb #eceff4`,
  ),
  preset(
    'shanghai-night',
    'Shanghai Night',
    'Balanced deep charcoal with low-contrast amber and muted garden accents.',
    `#0d0d0d #d1c7bc #d4a76a #2a2826 #1a1a1a #b26354 #6a8f76 #b58e59 #5d7896 #9071a1 #4b8c88 #b5aca1
     #4a443d #c27c6e #82a68c #c4a376 #7a95b3 #a88bb8 #67aca8 #e8e1d7`,
  ),
  preset(
    'gruvbox-soft',
    'Gruvbox Soft',
    'Warm, low-glare palette that reduces harsh reds and bright whites.',
    `#32302f #ebdbb2 #fabd2f #504945 #3c3836 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984
     #7c6f64 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #fbf1c7`,
  ),
  preset(
    'shanghai-dawn',
    'Shanghai Dawn',
    'Warm paper-soft light palette inspired by classic parchment and muted ink.',
    `#f7f1e6 #3d3935 #bc8c5a #e5dccc #3d3935 #a65242 #597a63 #9e7441 #4a637d #7b5b8c #3e706d #d8cfc0
     #7d7469 #bf6b5b #70917a #b88d57 #63809c #9476a6 #578c89 #fff9f0`,
  ),
  preset(
    'paper-light',
    'Paper Light',
    'Clean light terminal palette with softened reds and calm contrast for daytime use.',
    `#f6f3ea #3a342c #7c5c2f #d9e5f5 #3b332b #c46a5a #6f8f5f #b08b45 #5a85b0 #9a6ba2 #4f8f93 #e9dfcf
     #75685a #d98272 #84a871 #c8a45f #6a98c9 #ae7fb6 #62a5aa #fffdf7`,
  ),
  preset(
    'canvas-office',
    'Canvas Office',
    'Bright neutral office palette with gentle blues and lower-saturation alerts.',
    `#f7f8fb #2b3441 #47658a #dbe7f5 #4a5563 #bb6d68 #6f9173 #b49658 #6287b5 #9074ad #5e96a1 #e9edf4
     #6c7888 #cf7f79 #82a684 #c7aa69 #7499c8 #a288bf #71aab3 #ffffff`,
  ),
  preset(
    'ledger-day',
    'Ledger Day',
    'Warm paper-like preset tuned for spreadsheets, logs, and bright office displays.',
    `#f4f0e8 #3a362f #7f6542 #d8e3f1 #4b4338 #be7263 #708b63 #b08a4c #5f84ae #936fa8 #5d9195 #e8dfd2
     #706557 #d38576 #86a177 #c79f5d #7298c2 #a784bb #70a5a9 #fffdf9`,
  ),
]

export const defaultTerminalTheme: TerminalTheme = { ...terminalThemePresets[0].theme }

// Interface palettes for the forced modes; they never colour the terminal.
export const lightUiPalette: TerminalTheme = palette(
  `#f5f7fb #243041 #5274a1 #dbe6f4 #4d5968 #b96b66 #678868 #a8884d #567fad #8a70af #4f8f98 #e8edf5
   #6d7987 #cc7d78 #7c9d7d #be9d60 #6a93c1 #9d84c1 #67a4ac #ffffff`,
)
export const darkUiPalette: TerminalTheme = palette(
  `#161b23 #d5dbe5 #8fb2d9 #2c3b52 #1b2230 #c06c76 #7daa78 #c5a364 #6d98cb #a687c7 #5fa8ad #dbe2eb
   #5f6978 #d9818a #95bd8d #dab779 #86b0e1 #bda0dd #76bcc0 #ffffff`,
)

// A stored theme of plain black and white gets the softer default text colour.
const plainThemeSignature = { background: '#000000', foreground: '#ffffff', cursor: '#ffffff' }

export const defaultSettings: Readonly<Settings> = Object.freeze({
  fontSize: 15,
  fontFamily: 'Consolas, "Courier New", monospace',
  scrollback: 10000,
  shellPath: null,
  windowBounds: null,
  logSavePath: '~/Velnorix/logs',
  logFileNameTemplate: '{session}_{timestamp}',
  theme: defaultTerminalTheme,
  uiThemeMode: 'follow-terminal',
  ctrlCCopy: true,
  ctrlVPaste: true,
  middleClickPaste: true,
  showInputBar: true,
  quickButtons: [],
  lastSerialConfig: null,
  recentSerialConfigs: [],
  restoreTabsOnStartup: false,
  paneLayout: null,
  workspaceState: null,
  inputHistory: [],
} as Settings)

// A fresh, independent record of the defaults.
export function createDefaultSettings(): Settings {
  return normalizeSettings(undefined)
}

export function normalizeUiThemeMode(mode: unknown): UiThemeMode {
  return mode === 'light' || mode === 'dark' || mode === 'follow-terminal' ? mode : 'follow-terminal'
}

export function cloneTheme(theme: TerminalTheme): TerminalTheme {
  return { ...theme }
}

export function findThemePresetById(id: string): ThemePreset | undefined {
  return terminalThemePresets.find((p) => p.id === id)
}

const sameColor = (a: unknown, b: unknown) =>
  (a === undefined && b === undefined) ||
  (typeof a === 'string' && typeof b === 'string' && a.trim().toLowerCase() === b.trim().toLowerCase())

export function matchThemePreset(theme: Partial<TerminalTheme> | null | undefined): ThemePreset | undefined {
  if (!theme) return undefined
  return terminalThemePresets.find((p) => themeColorKeys.every((key) => sameColor(p.theme[key], theme[key])))
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
const present = (v: unknown) => v !== undefined && v !== null

function normalizeTheme(stored: unknown): TerminalTheme {
  const theme = cloneTheme(defaultTerminalTheme)
  if (!isRecord(stored)) return theme
  Object.assign(theme, stored)
  const plain = Object.entries(plainThemeSignature).every(([key, value]) => sameColor(stored[key], value))
  if (plain) theme.foreground = '#dcdcdc'
  return theme
}

// A number field of the stored file is an unsigned integer there: a
// fractional value would make the whole save fail, so round it here.
function wholeNumber(value: unknown, fallback: number, min: number, max: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback
  const n = value
  return Math.min(max, Math.max(min, Math.round(n)))
}

const maxScrollback = 0xffffffff

export function normalizeSettings(stored: unknown): Settings {
  const source: Record<string, unknown> = isRecord(stored) ? stored : {}
  const pick = <K extends keyof Settings>(key: K): Settings[K] =>
    (present(source[key]) ? source[key] : structuredCloneDefault(key)) as Settings[K]
  const result = { ...structuredDefaults(), ...source } as Settings
  result.fontSize = wholeNumber(source.fontSize, defaultSettings.fontSize, minFontSize, maxFontSize)
  result.scrollback = wholeNumber(source.scrollback, defaultSettings.scrollback, 0, maxScrollback)
  result.theme = normalizeTheme(source.theme)
  result.uiThemeMode = normalizeUiThemeMode(source.uiThemeMode)
  result.quickButtons = pick('quickButtons')
  result.lastSerialConfig = pick('lastSerialConfig')
  result.recentSerialConfigs = pick('recentSerialConfigs')
  result.inputHistory = pick('inputHistory')
  result.restoreTabsOnStartup = pick('restoreTabsOnStartup')
  result.paneLayout = pick('paneLayout')
  result.workspaceState = pick('workspaceState')
  return result
}

// Defaults that callers may change without touching the shared record.
function structuredDefaults(): Settings {
  return { ...defaultSettings, theme: cloneTheme(defaultTerminalTheme), quickButtons: [], recentSerialConfigs: [], inputHistory: [] }
}

function structuredCloneDefault<K extends keyof Settings>(key: K): Settings[K] {
  return structuredDefaults()[key]
}

// --- Colours -----------------------------------------------------------------

export function clampChannel(value: number): number {
  return Math.min(255, Math.max(0, Math.floor(value + 0.5)))
}

// Reads a hexadecimal pair (or doubled digit): the digits up to the first
// character that is not one; none at all fails. Not parseInt, which would
// also take a sign, blanks or a "0x" and read "#-f0000" as red -15.
function hexChannel(digits: string): number | undefined {
  const m = /^[0-9a-f]+/i.exec(digits)
  return m ? parseInt(m[0], 16) : undefined
}

function parseHex(text: string): RgbColor | undefined {
  const t = text.trim()
  if (!t.startsWith('#')) return undefined
  const hex = t.slice(1)
  let parts: string[]
  if (hex.length === 3) parts = [...hex].map((d) => d + d)
  else if (hex.length === 6 || hex.length === 8) parts = [hex.slice(0, 2), hex.slice(2, 4), hex.slice(4, 6)]
  else return undefined
  const [r, g, b] = parts.map(hexChannel)
  if (r === undefined || g === undefined || b === undefined) return undefined
  return { r, g, b }
}

function parseRgbFunction(text: string): RgbColor | undefined {
  const m = /^rgba?\(([^)]+)\)$/i.exec(text.trim())
  if (!m) return undefined
  const parts = m[1].split(',').map((p) => p.trim())
  if (parts.length < 3) return undefined
  const channels = parts.slice(0, 3).map((p) => parseFloat(p))
  if (channels.some((c) => Number.isNaN(c))) return undefined
  const [r, g, b] = channels.map(clampChannel)
  return { r, g, b }
}

// The colour a text names, or undefined when parseColor would fall back.
export function readColor(text: unknown): RgbColor | undefined {
  const t = typeof text === 'string' ? text : ''
  return parseHex(t) ?? parseRgbFunction(t)
}

export function parseColor(text: unknown, fallback: string): RgbColor {
  const t = typeof text === 'string' ? text : ''
  return parseHex(t) ?? parseRgbFunction(t) ?? parseHex(fallback) ?? { r: 0, g: 0, b: 0 }
}

// The colour as "#rrggbb", the one form a colour picker takes.
export function formatHex(c: RgbColor): string {
  return '#' + [c.r, c.g, c.b].map((v) => v.toString(16).padStart(2, '0')).join('')
}

// What a colour picker shows for a theme colour's text: the colour the
// palette takes from it, so "#abc" or "rgb(...)" show as themselves and a
// text that is not a colour shows the default theme's colour in its place.
export function pickerColor(text: unknown, key: ThemeColorKey): string {
  return formatHex(parseColor(text, defaultTerminalTheme[key]))
}

export function mixColor(a: RgbColor, b: RgbColor, factor: number): RgbColor {
  const f = Math.min(1, Math.max(0, factor))
  return {
    r: clampChannel(a.r + (b.r - a.r) * f),
    g: clampChannel(a.g + (b.g - a.g) * f),
    b: clampChannel(a.b + (b.b - a.b) * f),
  }
}

export function formatRgb(c: RgbColor): string {
  return `rgb(${c.r}, ${c.g}, ${c.b})`
}

export function formatRgba(c: RgbColor, alpha: number): string {
  const a = Math.min(1, Math.max(0, alpha))
  return `rgba(${c.r}, ${c.g}, ${c.b}, ${a})`
}

export function relativeLuminance(c: RgbColor): number {
  const lin = (v: number) => {
    const x = v / 255
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
}

export function resolveAppearance(theme: Partial<TerminalTheme>, mode: UiThemeMode): Appearance {
  if (mode === 'light' || mode === 'dark') return mode
  const bg = parseColor(theme.background, defaultTerminalTheme.background)
  return relativeLuminance(bg) >= 0.45 ? 'light' : 'dark'
}

const white: RgbColor = { r: 255, g: 255, b: 255 }
const black: RgbColor = { r: 0, g: 0, b: 0 }

export function deriveUiPalette(theme: Partial<TerminalTheme>, mode: UiThemeMode = 'follow-terminal'): UiPalette {
  const source: Partial<TerminalTheme> = mode === 'light' ? lightUiPalette : mode === 'dark' ? darkUiPalette : theme
  const appearance = resolveAppearance(theme, mode)
  const light = appearance === 'light'
  const pick = (lightKey: ThemeColorKey, darkKey: ThemeColorKey, fallbackKey: ThemeColorKey) =>
    parseColor(source[light ? lightKey : darkKey], defaultTerminalTheme[fallbackKey])
  // One factor (or alpha) when light, another when dark.
  const by = (whenLight: number, whenDark: number) => (light ? whenLight : whenDark)

  const bg = pick('background', 'background', 'background')
  const fg = pick('foreground', 'foreground', 'foreground')
  const accent = pick('blue', 'brightBlue', 'brightBlue')
  const alt = pick('cyan', 'cyan', 'cyan')
  const danger = pick('red', 'brightRed', 'brightRed')
  const success = pick('green', 'brightGreen', 'brightGreen')
  const warning = pick('yellow', 'brightYellow', 'brightYellow')
  const selection = pick('selectionBackground', 'selectionBackground', 'selectionBackground')

  const s0 = mixColor(bg, fg, by(0.02, 0.04))
  const s1 = mixColor(bg, fg, by(0.05, 0.07))
  const s2 = mixColor(bg, fg, by(0.08, 0.1))
  const s3 = mixColor(bg, fg, by(0.12, 0.14))
  const s4 = mixColor(bg, fg, by(0.18, 0.2))
  const border = mixColor(fg, bg, by(0.72, 0.78))
  const borderStrong = mixColor(fg, bg, by(0.56, 0.62))
  const text2 = mixColor(fg, bg, 0.34)
  const textMuted = mixColor(fg, bg, 0.5)
  const textDim = mixColor(fg, bg, 0.64)
  const accentHover = light ? mixColor(accent, fg, 0.12) : mixColor(accent, white, 0.1)
  const accentContrast = light ? white : bg
  const successHover = light ? mixColor(success, fg, 0.08) : mixColor(success, white, 0.12)
  const dangerHover = light ? mixColor(danger, fg, 0.08) : mixColor(danger, white, 0.1)
  const panel = mixColor(bg, black, by(0.04, 0.24))
  const panelAlt = mixColor(bg, black, by(0.1, 0.42))
  const shade = light ? fg : black

  const rgb = formatRgb
  const rgba = (c: RgbColor, whenLight: number, whenDark: number) => formatRgba(c, by(whenLight, whenDark))

  const variables: Record<string, string> = {
    '--app-bg': rgb(bg),
    '--app-surface-0': rgb(s0),
    '--app-surface-1': rgb(s1),
    '--app-surface-2': rgb(s2),
    '--app-surface-3': rgb(s3),
    '--app-surface-4': rgb(s4),
    '--app-panel-bg': rgb(s1),
    '--app-panel-bg-strong': rgb(s2),
    '--app-panel-bg-subtle': rgb(s0),
    '--app-input-bg': rgb(s0),
    '--app-input-bg-focus': rgb(s1),
    '--app-overlay': rgba(shade, 0.2, 0.56),
    '--app-overlay-soft': rgba(shade, 0.1, 0.32),
    '--app-shadow': rgba(shade, 0.12, 0.38),
    '--app-shadow-strong': rgba(shade, 0.2, 0.58),
    '--app-border': rgb(border),
    '--app-border-strong': rgb(borderStrong),
    '--app-border-accent': rgb(accent),
    '--app-text': rgb(fg),
    '--app-text-secondary': rgb(text2),
    '--app-text-muted': rgb(textMuted),
    '--app-text-dim': rgb(textDim),
    '--app-accent': rgb(accent),
    '--app-accent-hover': rgb(accentHover),
    '--app-accent-soft': rgba(accent, 0.12, 0.16),
    '--app-accent-soft-strong': rgba(accent, 0.18, 0.24),
    '--app-accent-contrast': rgb(accentContrast),
    '--app-alt-accent': rgb(alt),
    '--app-success': rgb(success),
    '--app-success-hover': rgb(successHover),
    '--app-success-soft': rgba(success, 0.12, 0.18),
    '--app-warning': rgb(warning),
    '--app-warning-soft': rgba(warning, 0.13, 0.18),
    '--app-danger': rgb(danger),
    '--app-danger-hover': rgb(dangerHover),
    '--app-danger-soft': rgba(danger, 0.12, 0.16),
    '--app-danger-soft-strong': rgba(danger, 0.18, 0.24),
    '--app-selection': rgba(selection, 0.2, 0.24),
    '--app-hover': rgba(fg, 0.06, 0.08),
    '--app-hover-soft': rgba(fg, 0.035, 0.05),
    '--app-scrollbar-track': rgb(s0),
    '--app-scrollbar-thumb': rgb(border),
    '--app-scrollbar-thumb-hover': rgb(borderStrong),
    '--app-titlebar-bg': rgb(s1),
    '--app-titlebar-subtle': rgb(s0),
    '--app-tabbar-bg': rgb(s0),
    '--app-tab-bg': rgb(s2),
    '--app-tab-bg-hover': rgb(s3),
    '--app-tab-bg-active': rgb(s0),
    '--app-sidebar-bg': rgb(s1),
    '--app-menu-bg': rgb(s1),
    '--app-menu-hover': rgba(accent, 0.14, 0.22),
    '--app-menu-separator': rgb(border),
    '--app-terminal-panel': rgb(panel),
    '--app-terminal-panel-alt': rgb(panelAlt),
    '--app-terminal-gradient': `linear-gradient(180deg, ${rgb(s1)} 0%, ${rgb(s0)} 100%)`,
    '--app-terminal-glow': `radial-gradient(circle at top left, ${rgba(accent, 0.12, 0.18)} 0%, transparent 26%)`,
    '--app-status-pill-bg': rgba(accent, 0.14, 0.16),
    '--app-status-pill-fg': rgb(accent),
    '--app-dialog-bg': rgb(s1),
    '--app-dialog-bg-secondary': rgb(s2),
    '--app-dialog-fg': rgb(fg),
    '--app-dialog-fg-secondary': rgb(text2),
    '--app-dialog-fg-tertiary': rgb(textMuted),
    '--bg-dialog': rgb(s1),
    '--fg-dialog': rgb(fg),
    '--bg-secondary': rgb(s2),
    '--border-color': rgb(border),
    '--hover-bg': rgba(fg, 0.06, 0.08),
    '--btn-secondary-bg': rgb(s2),
    '--btn-secondary-hover': rgb(s3),
    '--btn-secondary-fg': rgb(fg),
    '--btn-border': rgb(borderStrong),
    '--btn-primary-bg': rgb(accent),
    '--btn-primary-hover': rgb(accentHover),
    '--btn-primary-border': rgb(accent),
    '--btn-primary-fg': rgb(accentContrast),
    '--fg-secondary': rgb(text2),
    '--fg-tertiary': rgb(textMuted),
    '--accent': rgb(accent),
    '--bg-hover': rgb(s3),
  }
  return { appearance, variables }
}

// The SSH reconnect choice travels with the settings' saved connections.
export { normalizeReconnectType, isAutoReconnectType } from '../tabs/tabSession'
export type { ReconnectType } from '../tabs/tabSession'
