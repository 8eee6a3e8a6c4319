// The shell's actions and the ways in: back-end menu events, the window's
// keyboard shortcuts and the font-size steps they share.

export type ShellAction =
  | 'new-local'
  | 'new-ssh'
  | 'new-telnet'
  | 'new-serial'
  | 'close-tab'
  | 'open-settings'
  | 'exit'
  | 'toggle-bookmarks'
  | 'toggle-remote-files'
  | 'split-right'
  | 'split-down'
  | 'close-pane'
  | 'increase-font-size'
  | 'decrease-font-size'
  | 'reset-font-size'
  | 'toggle-fullscreen'
  | 'about'

// The fourteen menu events of the back end and the action each triggers.
export const menuEventActions: Readonly<Record<string, ShellAction>> = {
  'menu-new-local': 'new-local',
  'menu-new-ssh': 'new-ssh',
  'menu-new-telnet': 'new-telnet',
  'menu-new-serial': 'new-serial',
  'menu-close-tab': 'close-tab',
  'menu-open-settings': 'open-settings',
  'menu-toggle-bookmarks': 'toggle-bookmarks',
  'menu-toggle-remote-files': 'toggle-remote-files',
  'menu-split-right': 'split-right',
  'menu-split-down': 'split-down',
  'menu-close-pane': 'close-pane',
  'menu-increase-font-size': 'increase-font-size',
  'menu-decrease-font-size': 'decrease-font-size',
  'menu-reset-font-size': 'reset-font-size',
}

export interface KeyLike {
  key: string
  code?: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  shiftKey?: boolean
}

// The key that closes the active tab, as the File menu shows it. On macOS
// Cmd+W; elsewhere Ctrl+W belongs to the terminal (the shell's word erase),
// so it is Ctrl+Shift+W, the form terminal programs there use.
export const closeTabHint = (modifier: string) => (modifier === 'Cmd' ? 'Cmd+W' : 'Ctrl+Shift+W')

function isCloseTabKey(e: KeyLike, macos: boolean): boolean {
  if (e.altKey || !(e.code === 'KeyW' || e.key.toLowerCase() === 'w')) return false
  return macos ? e.metaKey && !e.ctrlKey && !e.shiftKey : e.ctrlKey && !!e.shiftKey && !e.metaKey
}

// The window-level shortcut a key press means, if any: the close-tab key
// above; Ctrl or Cmd without Alt with plus, minus or zero (main row or
// keypad); F11 with anything.
export function classifyShortcut(e: KeyLike, platform = ''): ShellAction | null {
  if (e.key === 'F11') return 'toggle-fullscreen'
  if (isCloseTabKey(e, platform === 'macos')) return 'close-tab'
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null
  if (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd') return 'increase-font-size'
  if (e.key === '-' || e.key === '_' || e.code === 'NumpadSubtract') return 'decrease-font-size'
  if (e.key === '0' || e.code === 'Numpad0') return 'reset-font-size'
  return null
}

export const minFontSize = 8
export const maxFontSize = 72
export const resetFontSize = 15

// The size after a step, or null when it would not change.
export function steppedFontSize(current: number, action: ShellAction): number | null {
  let next: number
  if (action === 'increase-font-size') next = current + 1
  else if (action === 'decrease-font-size') next = current - 1
  else if (action === 'reset-font-size') next = resetFontSize
  else return null
  next = Math.min(maxFontSize, Math.max(minFontSize, next))
  return next === current ? null : next
}
