import { describe, expect, it } from 'vitest'
import { classifyShortcut, type KeyLike } from './windowActions'
import { buildMenus, submenuAfterClick, submenuAfterHover, type MenuContext, type MenuEntry, type SubmenuState } from './titleBarMenus'

const closed: SubmenuState = { open: null, hoverOpened: null }

// A run of pointer steps on the File menu's submenu items.
function run(steps: ('hover-prefs' | 'click-prefs' | 'hover-new' | 'click-new')[]): SubmenuState {
  let state = closed
  for (const step of steps) {
    const [what, id] = step.split('-') as ['hover' | 'click', 'prefs' | 'new']
    const submenu = id === 'prefs' ? 'preferences' : 'new-session'
    state = what === 'hover' ? submenuAfterHover(state, submenu) : submenuAfterClick(state, submenu)
  }
  return state
}

describe('submenus of the title-bar menus', () => {
  it.each([
    // The click that ends the move onto the item keeps what hovering opened.
    [['hover-prefs', 'click-prefs'], 'preferences'],
    // A second click closes it, a third opens it again.
    [['hover-prefs', 'click-prefs', 'click-prefs'], null],
    [['hover-prefs', 'click-prefs', 'click-prefs', 'click-prefs'], 'preferences'],
    // Hovering it again while it is open changes nothing.
    [['hover-prefs', 'hover-prefs', 'click-prefs'], 'preferences'],
    // Hovering another item's group switches to that submenu.
    [['hover-new', 'hover-prefs'], 'preferences'],
    [['hover-new', 'click-new', 'hover-prefs', 'click-prefs'], 'preferences'],
    // A click without a hover before it (keyboard, touch) toggles.
    [['click-new'], 'new-session'],
    [['click-new', 'click-new'], null],
  ] as const)('%j leaves %s open', (steps, want) => {
    expect(run([...steps]).open).toBe(want)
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
