// @vitest-environment happy-dom
// The dialogs' keyboard rules, on the mounted components: where the focus
// is after each open and close (every dialog opened twice), what Escape
// and Enter do, what a click beside a dialog's box does, the title bar's
// submenus under the pointer, and context menus near the window's edge.
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import AboutDialog from '../app/AboutDialog.vue'
import BookmarkEditor from '../connections/BookmarkEditor.vue'
import BookmarkSidebar from '../connections/BookmarkSidebar.vue'
import ConnectDialog from '../connections/ConnectDialog.vue'
import NewSessionChooser from '../connections/NewSessionChooser.vue'
import SessionPrompts from '../terminal/session/SessionPrompts.vue'
import SettingsDialog from '../settings/SettingsDialog.vue'
import TabContextMenu from '../tabs/TabContextMenu.vue'
import TitleBar from '../app/TitleBar.vue'
import { invoke } from '../backend/bridge'
import type { SavedConnection } from '../connections/connectionTabs'
import { openModalDialogCount, setFocusReturnTarget } from './dialogFocus'
import { createDefaultSettings } from '../settings/themeSettings'
import type { MenuContext, SubmenuId } from '../app/titleBarMenus'

vi.mock('../backend/bridge', () => {
  const refuse = () => Promise.reject(new Error('no back end in this test'))
  return { invoke: vi.fn(refuse), listen: vi.fn(refuse), startDragging: refuse, isMaximized: refuse, maximize: refuse, unmaximize: refuse, minimize: refuse, close: refuse }
})

// Stands in for the active terminal's input element.
let terminal: HTMLTextAreaElement
const wrappers: VueWrapper<any>[] = []

beforeEach(() => {
  terminal = document.createElement('textarea')
  terminal.className = 'xterm-helper-textarea'
  document.body.appendChild(terminal)
  setFocusReturnTarget(() => terminal.focus())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount()
  setFocusReturnTarget(null)
  terminal.remove()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

// The components' own prop and event types do not matter to these tests.
type AnyWrapper = VueWrapper<any>
function open(component: any, props: Record<string, unknown> = {}): AnyWrapper {
  const w: AnyWrapper = mount(component, { props, attachTo: document.body })
  wrappers.push(w)
  return w
}

async function close(w: AnyWrapper) {
  wrappers.splice(wrappers.indexOf(w), 1)
  w.unmount()
  // The focus goes back after the removal and the next render.
  await nextTick()
  await nextTick()
}

// Escape as the window gets it, with the focus wherever it is.
function pressEscape(target: Element = document.activeElement ?? document.body) {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
  target.dispatchEvent(event)
  return event
}

const active = () => document.activeElement

const bookmark: SavedConnection = {
  id: 'b1',
  name: 'Build box',
  protocol: 'ssh',
  host: '10.0.0.5',
  port: 22,
  user: 'ops',
  authType: 'password',
  createdAt: 1,
} as SavedConnection

// The modal dialogs, how each is opened, and what its Cancel emits.
const modals = [
  { name: 'connect', component: ConnectDialog, props: {}, cancel: 'cancel', focused: 'input[name="host"]' },
  { name: 'settings', component: SettingsDialog, props: { initial: createDefaultSettings() }, cancel: 'cancel', focused: '.settings-dialog' },
  { name: 'about', component: AboutDialog, props: {}, cancel: 'close', focused: '.about-ok-btn' },
  { name: 'bookmark editor', component: BookmarkEditor, props: { connection: bookmark }, cancel: 'cancel', focused: 'input[name="name"]' },
  { name: 'new-session chooser', component: NewSessionChooser, props: {}, cancel: 'close', focused: '.newtab-option-btn' },
] as const

describe.each(modals)('the $name dialog', ({ component, props, cancel, focused }) => {
  it('takes the focus each time it opens and gives it back to the terminal each time it closes', async () => {
    for (let round = 1; round <= 2; round++) {
      terminal.focus()
      const w = open(component, props)
      await nextTick()
      expect(active(), `open ${round}`).toBe(w.find(focused).element)
      await close(w)
      expect(active(), `closed ${round}`).toBe(terminal)
    }
  })

  it('cancels on Escape, wherever the focus is, and only once', async () => {
    for (let round = 1; round <= 2; round++) {
      const w = open(component, props)
      await nextTick()
      const event = pressEscape(round === 1 ? active()! : document.body)
      expect(w.emitted(cancel), `round ${round}`).toHaveLength(1)
      // The terminal and the window's shortcuts do not see it as well.
      expect(event.defaultPrevented).toBe(true)
      await close(w)
    }
    expect(openModalDialogCount()).toBe(0)
    // With no dialog left, Escape is the terminal's again.
    expect(pressEscape(terminal).defaultPrevented).toBe(false)
  })
})

describe.each(modals)('the $name dialog under the pointer', ({ component, props, cancel }) => {
  it('cancels on a click beside its box and not on one inside it', async () => {
    const w = open(component, props)
    await nextTick()
    const box = w.find('[role="dialog"]')
    await box.trigger('click')
    expect(w.emitted(cancel)).toBeUndefined()
    await box.element.parentElement!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(w.emitted(cancel)).toHaveLength(1)
  })
})

describe('dialogs over dialogs', () => {
  it('sends Escape to the topmost one and keeps the focus inside the one below after it closes', async () => {
    const settings = open(SettingsDialog, { initial: createDefaultSettings() })
    const editor = open(BookmarkEditor, { connection: bookmark })
    await nextTick()
    pressEscape()
    expect(editor.emitted('cancel')).toHaveLength(1)
    expect(settings.emitted('cancel')).toBeUndefined()
    await close(editor)
    expect(active()).toBe(settings.find('.settings-dialog').element)
  })
})

describe('the connect dialog', () => {
  it('focuses the first field of the form on Serial, which has no Host', async () => {
    const w = open(ConnectDialog, { initialProtocol: 'serial' })
    await nextTick()
    expect(active()).toBe(w.find('select[name="preset"]').element)
  })
})

describe('Enter in the bookmark editor', () => {
  const enter = async (w: AnyWrapper, selector: string) => {
    await w.find(selector).trigger('keydown', { key: 'Enter' })
  }

  it('saves from a field as Save does, with the edit in it', async () => {
    const w = open(BookmarkEditor, { connection: bookmark })
    await w.find('input[name="name"]').setValue('  Renamed  ')
    await enter(w, 'input[name="name"]')
    expect(w.emitted('save')).toHaveLength(1)
    expect((w.emitted('save')![0][0] as SavedConnection).name).toBe('Renamed')
    await enter(w, 'select[name="reconnectType"]')
    expect(w.emitted('save')).toHaveLength(2)
  })

  it('checks the record as Save does', async () => {
    const w = open(BookmarkEditor, { connection: bookmark })
    await w.find('input[name="host"]').setValue('  ')
    await enter(w, 'input[name="host"]')
    expect(w.emitted('save')).toBeUndefined()
    expect(w.find('.bookmark-editor-error').text()).toBe('Host cannot be empty.')
  })

  it('leaves a line break in the key text and Enter on a button to the browser', async () => {
    const w = open(BookmarkEditor, { connection: { ...bookmark, authType: 'key' } })
    await enter(w, 'textarea[name="privateKey"]')
    await enter(w, '.bookmark-editor-close')
    expect(w.emitted('save')).toBeUndefined()
  })
})

describe('session prompts', () => {
  const base = {
    retryOpen: false,
    retryUser: 'ops',
    retryHost: 'box',
    mfaOpen: false,
    mfaRequest: null,
    sessionChoice: null,
    reconnectBarOpen: false,
    retryPassword: '',
    mfaAnswers: [],
    chosenSession: '',
  }
  const notice = { id: 's1', name: 'Password expired', instruction: 'Your password has expired.\nChange it at the next login.', prompts: [] }

  it.each([
    ['password', 'Authentication Failed', 'Could not connect to ops@box. Incorrect password, please try again.', 'Enter password'],
    ['passphrase-missing', 'Key Passphrase Required', 'The private key for ops@box is encrypted. Enter its passphrase to connect.', 'Enter key passphrase'],
    ['passphrase-wrong', 'Key Passphrase Required', 'The passphrase does not open the private key for ops@box. Please try again.', 'Enter key passphrase'],
  ] as const)('the retry for %s says what it wants', async (retryReason, title, desc, placeholder) => {
    const w = open(SessionPrompts, { ...base, retryOpen: true, retryReason })
    await nextTick()
    expect(w.find('.password-retry-title').text()).toBe(title)
    expect(w.find('.password-retry-desc').text()).toBe(desc)
    expect(w.find('.password-retry-input').attributes('placeholder')).toBe(placeholder)
  })

  it('shows a request without questions as its title, instruction and buttons, with Verify focused', async () => {
    const w = open(SessionPrompts, { ...base, mfaOpen: true, mfaRequest: notice })
    await nextTick()
    expect(w.find('.password-retry-title').text()).toBe('Password expired')
    expect(w.find('.password-retry-desc').text()).toBe('Your password has expired.\nChange it at the next login.')
    expect(w.findAll('input')).toHaveLength(0)
    expect(w.findAll('.password-retry-btn').map((b) => b.text())).toEqual(['Cancel', 'Verify'])
    expect(active()).toBe(w.find('.password-retry-btn.retry').element)
    await w.find('form').trigger('submit')
    expect(w.emitted('mfaVerify')).toHaveLength(1)
  })

  it.each([
    ['the password retry', { retryOpen: true }, 'retryCancel'],
    ['the keyboard-interactive form', { mfaOpen: true, mfaRequest: { ...notice, prompts: [{ text: 'Code:', echo: true }] } }, 'mfaCancel'],
  ])('cancels %s on Escape in its field', async (_what, state, event) => {
    const w = open(SessionPrompts, { ...base, ...state })
    await nextTick()
    expect(active()?.tagName).toBe('INPUT')
    const escape = pressEscape()
    expect(w.emitted(event)).toHaveLength(1)
    // Not passed on to the terminal as an ESC.
    expect(escape.defaultPrevented).toBe(true)
  })

  it('leaves Escape alone in the session choice, which has no cancel', async () => {
    const w = open(SessionPrompts, { ...base, sessionChoice: { id: 'c1', tool: 'tmux', sessions: ['vn-a'] } })
    await nextTick()
    pressEscape()
    expect(w.emitted('sessionChoice')).toBeUndefined()
  })

  it('asks for the focus back when a prompt that held it closes, each time', async () => {
    const w = open(SessionPrompts, { ...base })
    for (let round = 1; round <= 2; round++) {
      await w.setProps({ retryOpen: true })
      expect(active()?.classList.contains('password-retry-input')).toBe(true)
      await w.setProps({ retryOpen: false })
      await nextTick()
      expect(w.emitted('closed'), `round ${round}`).toHaveLength(round)
    }
  })
})

describe('title-bar submenus under the pointer', () => {
  const context: MenuContext = {
    modifier: 'Ctrl',
    hasActiveTab: true,
    activeTabIsSsh: false,
    paneCount: 1,
    bookmarksOpen: false,
    remoteFilesOpen: false,
    isFullscreen: false,
  }

  // The bar with its two models kept by the test, as App keeps them.
  async function fileMenu() {
    const w = open(TitleBar, { platform: 'linux', openMenu: 'file', openSubmenu: null, menuContext: context })
    const follow = async () => {
      for (const [name, prop] of [['update:openMenu', 'openMenu'], ['update:openSubmenu', 'openSubmenu']] as const) {
        const events = w.emitted(name) ?? []
        if (events.length) await w.setProps({ [prop]: events[events.length - 1][0] })
      }
    }
    return { w, follow }
  }
  const submenuGroup = (w: AnyWrapper, label: string) =>
    w.findAll('.titlebar-submenu-group').find((g) => g.find('.titlebar-menu-item--submenu').text().startsWith(label))!

  it('keeps "Preferences ›" open through the click that follows the hover, and its item works', async () => {
    const { w, follow } = await fileMenu()
    const prefs = submenuGroup(w, 'Preferences')
    await prefs.trigger('pointerenter')
    await follow()
    expect(w.props('openSubmenu') as SubmenuId).toBe('preferences')
    await prefs.find('.titlebar-menu-item--submenu').trigger('click')
    await follow()
    expect(w.props('openSubmenu')).toBe('preferences')
    await w.find('.titlebar-menu-submenu .titlebar-menu-item').trigger('click')
    expect(w.emitted('action')).toEqual([['open-settings']])
    // A second click on the item closes the submenu.
    await prefs.find('.titlebar-menu-item--submenu').trigger('click')
    await follow()
    expect(w.props('openSubmenu')).toBe(null)
  })
})

describe('the colour pickers of the settings dialog', () => {
  it('show the colour the palette takes from each text, not black', async () => {
    const initial = createDefaultSettings()
    initial.theme = { ...initial.theme, red: '#abc', green: 'rgb(1, 2, 3)', blue: 'no colour', cyan: '#-f0000' }
    const w = open(SettingsDialog, { initial })
    const picker = (key: string) => (w.find(`.settings-theme-entry[data-color="${key}"] input[type="color"]`).element as HTMLInputElement).value
    expect([picker('red'), picker('green'), picker('blue'), picker('cyan')]).toEqual([
      '#aabbcc',
      '#010203',
      createDefaultSettings().theme.blue,
      createDefaultSettings().theme.cyan,
    ])
    // The text field keeps what was typed.
    expect((w.find('.settings-theme-entry[data-color="blue"] input[type="text"]').element as HTMLInputElement).value).toBe('no colour')
  })
})

describe('colour texts typed in the theme editor', () => {
  it('refuses a text that names no colour, with a message, and saves the last valid colour', async () => {
    const initial = createDefaultSettings()
    const w = open(SettingsDialog, { initial })
    const entry = (key: string) => w.find(`.settings-theme-entry[data-color="${key}"]`)
    const typeIn = async (key: string, text: string) => {
      await entry(key).find('input[type="text"]').setValue(text)
    }
    const saved = async () => {
      await w.find('.settings-btn-save').trigger('click')
      const all = w.emitted('save') as unknown[][]
      return (all.at(-1)![0] as ReturnType<typeof createDefaultSettings>).theme
    }
    for (const bad of ['notacolor', '#12', 'rgb(1,2)', '']) {
      await typeIn('background', bad)
      expect(entry('background').find('[role="alert"]').text()).toContain('Not a color')
      expect((entry('background').find('input[type="text"]').element as HTMLInputElement).value).toBe(bad)
      expect((await saved()).background).toBe(initial.theme.background)
    }
    // The preview keeps painting the last valid colour.
    expect(w.find('.settings-theme-preview').attributes('style')).not.toContain('notacolor')
    for (const good of ['#123456', 'rgb(10, 20, 30)', '#abc']) {
      await typeIn('background', good)
      expect(entry('background').find('[role="alert"]').exists()).toBe(false)
      expect((await saved()).background).toBe(good)
    }
    // A preset puts valid colours everywhere and drops what was refused.
    await typeIn('foreground', 'nope')
    await w.find('.settings-theme-preset-row button').trigger('click')
    expect(w.findAll('.settings-theme-color-error')).toHaveLength(0)
  })
})

describe('the bookmark context menu near the window edge', () => {
  it('is moved inside the window', async () => {
    vi.mocked(invoke).mockImplementationOnce(() => Promise.resolve([bookmark]))
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(140)
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(70)
    const w = open(BookmarkSidebar)
    await vi.waitFor(() => expect(w.find('.bookmark-item').exists()).toBe(true))
    for (const [x, y] of [[window.innerWidth - 2, window.innerHeight - 2], [30, 40]]) {
      await w.find('.bookmark-item').trigger('contextmenu', { clientX: x, clientY: y })
      await nextTick()
      const style = (w.find('.bookmark-context-menu').element as HTMLElement).style
      const [left, top] = [parseFloat(style.left), parseFloat(style.top)]
      expect(left + 140, `opened at ${x}`).toBeLessThanOrEqual(window.innerWidth)
      expect(top + 70, `opened at ${y}`).toBeLessThanOrEqual(window.innerHeight)
      if (x === 30) expect([left, top]).toEqual([30, 40])
    }
  })
})

describe('the tab context menu near the window edge', () => {
  it('is moved inside the window, also when reopened at another pointer', async () => {
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(160)
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(180)
    const w = open(TabContextMenu, { x: window.innerWidth - 5, y: window.innerHeight - 5, paneCount: 1 })
    await nextTick()
    const box = () => {
      const style = (w.find('.tab-context-menu').element as HTMLElement).style
      return { left: parseFloat(style.left), top: parseFloat(style.top) }
    }
    expect(box().left + 160).toBeLessThanOrEqual(window.innerWidth)
    expect(box().top + 180).toBeLessThanOrEqual(window.innerHeight)
    await w.setProps({ x: 20, y: 30 })
    await nextTick()
    expect(box()).toEqual({ left: 20, top: 30 })
  })
})
