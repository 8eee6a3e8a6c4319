// The title bar's File, View and Help menus as data: labels, hints, whether
// each item is enabled and the shell action it triggers.
import { closeTabHint, type ShellAction } from './windowActions'

export type MenuId = 'file' | 'view' | 'help'
export type SubmenuId = 'new-session' | 'preferences'

export type MenuEntry =
  | { kind: 'item'; label: string; hint?: string; enabled: boolean; action: ShellAction }
  | { kind: 'submenu'; id: SubmenuId; label: string; items: MenuEntry[] }
  | { kind: 'separator' }

export interface Menu {
  id: MenuId
  label: string
  entries: MenuEntry[]
}

export interface MenuContext {
  modifier: string
  hasActiveTab: boolean
  activeTabIsSsh: boolean
  paneCount: number
  bookmarksOpen: boolean
  remoteFilesOpen: boolean
  isFullscreen: boolean
}

const item = (label: string, action: ShellAction, enabled = true, hint?: string): MenuEntry =>
  hint === undefined ? { kind: 'item', label, enabled, action } : { kind: 'item', label, enabled, action, hint }
const separator: MenuEntry = { kind: 'separator' }

export function buildMenus(c: MenuContext): Menu[] {
  return [
    {
      id: 'file',
      label: ' File ',
      entries: [
        {
          kind: 'submenu',
          id: 'new-session',
          label: 'New Session',
          items: [item('Local Shell', 'new-local'), item('SSH', 'new-ssh'), item('Telnet', 'new-telnet'), item('Serial', 'new-serial')],
        },
        item('Close Tab', 'close-tab', c.hasActiveTab, closeTabHint(c.modifier)),
        separator,
        { kind: 'submenu', id: 'preferences', label: 'Preferences', items: [item('Settings', 'open-settings')] },
        separator,
        item('Exit', 'exit', true, 'Alt+F4'),
      ],
    },
    {
      id: 'view',
      label: ' View ',
      entries: [
        item(c.bookmarksOpen ? 'Hide Bookmarks' : 'Show Bookmarks', 'toggle-bookmarks'),
        item(c.remoteFilesOpen ? 'Hide Remote Files' : 'Show Remote Files', 'toggle-remote-files', c.activeTabIsSsh),
        separator,
        item('Split Right', 'split-right'),
        item('Split Down', 'split-down'),
        item('Close Pane', 'close-pane', c.paneCount > 1),
        separator,
        item('Increase Terminal Font Size', 'increase-font-size', true, `${c.modifier}++`),
        item('Decrease Terminal Font Size', 'decrease-font-size', true, `${c.modifier}+-`),
        item('Reset Terminal Font Size', 'reset-font-size', true, `${c.modifier}+0`),
        separator,
        item(c.isFullscreen ? 'Exit Full Screen' : 'Full Screen', 'toggle-fullscreen', true, 'F11'),
      ],
    },
    { id: 'help', label: ' Help ', entries: [item('About Velnorix', 'about')] },
  ]
}

// How a submenu answers the pointer. Entering its item opens it; a click on
// the item toggles it, except the click that ends the move that just opened
// it: the pointer has to cross the item to click it, so without this every
// click on "Preferences ›" would close what hovering had opened a moment
// before. `hoverOpened` is the submenu that hovering opened and no click
// has touched since.
export interface SubmenuState {
  open: SubmenuId | null
  hoverOpened: SubmenuId | null
}

export function submenuAfterHover(state: SubmenuState, id: SubmenuId): SubmenuState {
  return state.open === id ? state : { open: id, hoverOpened: id }
}

export function submenuAfterClick(state: SubmenuState, id: SubmenuId): SubmenuState {
  if (state.open === id && state.hoverOpened === id) return { open: id, hoverOpened: null }
  return { open: state.open === id ? null : id, hoverOpened: null }
}
