import { describe, expect, it } from 'vitest'
import { withInputHistoryEntry, serialHistoryItem, withRecentSerialConfig } from '../settings/recentLists'
import type { SerialSessionConfig, TabSession } from '../tabs/tabSession'
import { classifyShortcut, type KeyLike, menuEventActions, steppedFontSize } from './windowActions'
import { counterAfter } from '../tabs/tabIds'
import { defaultTabTitle, natoSuffixWords, remoteSessionName, uniqueTabTitle } from '../tabs/tabTitles'
import { buildMenus, type MenuContext, type MenuEntry } from './titleBarMenus'

const ssh: TabSession = { protocol: 'ssh', sshConfig: { host: 'example.org', port: 22, user: 'ann' } }

describe('tab titles', () => {
  it.each([
    [ssh, 'ann@example.org'],
    [{ protocol: 'telnet', telnetConfig: { host: 'h', port: 2323 } }, 'telnet://h:2323'],
    [{ protocol: 'serial', serialConfig: { portName: 'COM3', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }, 'COM3 @ 115200'],
    [{ protocol: 'local' }, 'Local Shell'],
  ] as [TabSession, string][])('default title of %j is %s', (session, title) => {
    expect(defaultTabTitle(session)).toBe(title)
  })

  const T = 'ann@example.org'
  const allWords = natoSuffixWords.map((w) => `A \u2013 ${w}`)
  it.each([
    ['a fresh name', 'db', T, [], 'db'],
    ['blank wanted name takes the fallback', '   ', T, [], T],
    ['second of a kind', '', T, [T], `${T} \u2013 alpha`],
    ['third of a kind', '', T, [T, `${T} \u2013 alpha`], `${T} \u2013 bravo`],
    ['a closed alpha is used again', '', T, [T, `${T} \u2013 bravo`], `${T} \u2013 alpha`],
    ['the stem matters, not the suffix', '', T, [`${T} \u2013 alpha`], `${T} \u2013 bravo`],
    ['suffix words compare without case', '', 'A', ['A', 'A \u2013 ALPHA'], 'A \u2013 bravo'],
    ['stems compare with case', '', 'A', ['a'], 'A'],
    ['a hyphen is not the separator', '', 'A', ['A - alpha'], 'A'],
    ['all 26 words and 1 taken gives 2', '', 'A', ['A', 'A \u2013 1', ...allWords], 'A \u2013 2'],
    ['a wanted name is trimmed', '  web  ', T, ['web'], 'web \u2013 alpha'],
  ])('%s', (_name, wanted, fallback, open, expected) => {
    expect(uniqueTabTitle(wanted, fallback, open)).toBe(expected)
  })

  it.each([
    ['My Server!', 'My-Server'],
    ['  --a  b__c--  ', 'a-b__c'],
    ['日本', 'session'],
    ['   ', 'session'],
    ['prod/db #2', 'prod-db-2'],
  ])('remote session name of %j is %s', (title, expected) => {
    expect(remoteSessionName(title)).toBe(expected)
  })
})

describe('tab counter after start-up', () => {
  it.each([
    ['a fresh start', ['tab-0'], 1],
    ['restored tab-3 and tab-7', ['tab-3', 'tab-7'], 8],
    ['restored tab-x only', ['tab-x'], 1],
    ['leading digits only', ['tab-12abc'], 13],
    ['other prefixes are ignored', ['pane-40', 'tab-2'], 3],
  ])('%s', (_name, ids, expected) => {
    expect(counterAfter(1, ids.map((id) => ({ id })))).toBe(expected)
  })

  it('never lowers the counter', () => {
    expect(counterAfter(9, [{ id: 'tab-2' }])).toBe(9)
  })
})

describe('recent serial configurations', () => {
  const com = (portName: string, baudRate = 115200): SerialSessionConfig => ({ portName, baudRate, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' })

  it.each([
    [{ ...com('COM3'), parity: 'none' }, 'COM3 \u00b7 115200 8N1'],
    [{ ...com('ttyS0', 9600), dataBits: 7, parity: 'even', stopBits: 2 }, 'ttyS0 \u00b7 9600 7E2'],
    [{ ...com('x', 1), parity: 'odd' }, 'x \u00b7 1 8O1'],
  ] as [SerialSessionConfig, string][])('names %j %s', (config, name) => {
    expect(serialHistoryItem(config, 'id').name).toBe(name)
  })

  it('keeps one entry per configuration, newest first, and at most eight', () => {
    let list = [serialHistoryItem(com('COM1'), 'a'), serialHistoryItem(com('COM2'), 'b')]
    list = withRecentSerialConfig(list, serialHistoryItem(com('COM2'), 'c'))
    expect(list.map((i) => i.id)).toEqual(['c', 'a'])
    for (let n = 3; n <= 10; n++) list = withRecentSerialConfig(list, serialHistoryItem(com(`COM${n}`), `n${n}`))
    expect(list.map((i) => i.portName)).toEqual(['COM10', 'COM9', 'COM8', 'COM7', 'COM6', 'COM5', 'COM4', 'COM3'])
  })
})

describe('input history', () => {
  it.each([
    ['records trimmed text first', ['pwd'], ' ls ', 100, ['ls', 'pwd']],
    ['moves a repeated entry to the front', ['pwd', 'ls'], 'ls', 100, ['ls', 'pwd']],
    ['cuts to the limit', ['a', 'b', 'c'], 'd', 3, ['d', 'a', 'b']],
    ['records nothing for blanks', ['a'], '  \t', 100, null],
  ])('%s', (_name, list, text, limit, expected) => {
    expect(withInputHistoryEntry(list, text, limit)).toEqual(expected)
  })
})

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

describe('title bar menus', () => {
  const context: MenuContext = {
    modifier: 'Ctrl',
    hasActiveTab: false,
    activeTabIsSsh: false,
    paneCount: 1,
    bookmarksOpen: false,
    remoteFilesOpen: false,
    isFullscreen: false,
  }
  const flat = (entries: MenuEntry[]): MenuEntry[] => entries.flatMap((e) => (e.kind === 'submenu' ? [e, ...flat(e.items)] : [e]))
  const find = (c: MenuContext, label: string) => {
    for (const menu of buildMenus(c)) for (const e of flat(menu.entries)) if (e.kind === 'item' && e.label === label) return e
    return undefined
  }

  it.each([
    ['Close Tab', {}, false],
    ['Close Tab', { hasActiveTab: true }, true],
    ['Close Pane', {}, false],
    ['Close Pane', { paneCount: 2 }, true],
    ['Show Remote Files', {}, false],
    ['Show Remote Files', { activeTabIsSsh: true }, true],
    ['Split Right', {}, true],
  ])('%s with %j is enabled: %s', (label, extra, enabled) => {
    expect(find({ ...context, ...extra }, label)?.enabled).toBe(enabled)
  })

  it('names the toggles after their state and shows the modifier in hints', () => {
    const c = { ...context, bookmarksOpen: true, remoteFilesOpen: true, isFullscreen: true, modifier: 'Cmd' }
    expect(find(c, 'Hide Bookmarks')).toBeDefined()
    expect(find(c, 'Hide Remote Files')).toBeDefined()
    expect(find(c, 'Exit Full Screen')?.hint).toBe('F11')
    expect(find(c, 'Close Tab')?.hint).toBe('Cmd+W')
    expect(find(c, 'Increase Terminal Font Size')?.hint).toBe('Cmd++')
    expect(buildMenus(c).map((m) => m.label)).toEqual([' File ', ' View ', ' Help '])
  })

  // A hint such as "Ctrl+Shift+W" or "Ctrl++" as the key press that types
  // it on a US keyboard.
  function pressOf(hint: string): KeyLike {
    const parts = hint.endsWith('++') ? [...hint.slice(0, -2).split('+'), '+'] : hint.split('+')
    const key = parts[parts.length - 1]
    const mods = new Set(parts.slice(0, -1))
    const letter = /^[A-Z]$/i.test(key)
    return {
      key: letter ? (mods.has('Shift') ? key.toUpperCase() : key.toLowerCase()) : key,
      code: letter ? `Key${key.toUpperCase()}` : undefined,
      ctrlKey: mods.has('Ctrl'),
      metaKey: mods.has('Cmd'),
      altKey: mods.has('Alt'),
      shiftKey: mods.has('Shift') || key === '+',
    }
  }

  // Alt+F4 is the window manager's; every other hint is a key the window
  // itself handles, and it does what the item does.
  it.each([
    ['linux', 'Ctrl'],
    ['windows', 'Ctrl'],
    ['macos', 'Cmd'],
  ])('every shown key works on %s', (platform, modifier) => {
    const hinted = buildMenus({ ...context, modifier, hasActiveTab: true })
      .flatMap((m) => flat(m.entries))
      .filter((e): e is Extract<MenuEntry, { kind: 'item' }> => e.kind === 'item' && !!e.hint && e.hint !== 'Alt+F4')
    expect(hinted.map((e) => e.action)).toContain('close-tab')
    for (const e of hinted) expect([e.hint, classifyShortcut(pressOf(e.hint!), platform)]).toEqual([e.hint, e.action])
  })

  it.each([
    ['linux', { key: 'w', code: 'KeyW', ctrlKey: true }, null],
    ['linux', { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true }, 'close-tab'],
    ['linux', { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true, altKey: true }, null],
    ['macos', { key: 'w', code: 'KeyW', metaKey: true }, 'close-tab'],
    ['macos', { key: 'w', code: 'KeyW', ctrlKey: true }, null],
  ])('on %s, %j closes the tab: %s', (platform, mods, expected) => {
    expect(classifyShortcut({ ctrlKey: false, metaKey: false, altKey: false, ...mods }, platform)).toBe(expected)
  })
})
